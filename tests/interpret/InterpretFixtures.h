// Inputs for the interpretation tests: ten fingers of the same counts and self-naming
// language texts ("T1036 %f") that show in the report where each line came from.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>

#include "core/TextFile.h"
#include "interpret/Interpretation.h"

namespace tessa::test {

// "T<id>" for every text; the formats take the value type their line passes; the
// intelligence texts hold a name and a short name ("N3\nS3").
inline TextSource SelfNamingTexts(QMap<int, QString> overrides = {})
{
    return [overrides](int id, int part) {
        QString text = QStringLiteral("T%1").arg(id);
        switch (id) {
        case 1028: case 1036: case 1037: case 1066:
            text += QStringLiteral(" %f");
            break;
        case 1033: case 1034: case 1035: case 1056: case 1057: case 1058: case 1059: case 1060:
        case 1061: case 1062: case 1063: case 1067: case 1068: case 1069:
            text += QStringLiteral(" %i");
            break;
        default:
            if (id >= 1202 && id <= 1210)
                text = QStringLiteral("N%1\nS%1").arg(id - 1202);
        }
        if (overrides.contains(id))
            text = overrides[id];
        return part < 0 ? text : GetField(text, QStringLiteral("\n"), part);
    };
}

// Types of fingers 0 to 9 from "LL LL WR A LR LR WL WR A LL"; every finger with the same
// branches, endings and spacing.
inline InterpretInput MakeInput(const QString& types, int branches = 20, int endings = 30, double spacing = 0.42)
{
    InterpretInput in;
    const QStringList list = types.split(QLatin1Char(' '));
    for (int i = 0; i < 10; ++i) {
        in.types[i] = i < list.size() ? list[i] : QString();
        in.branches[i] = branches;
        in.endings[i] = endings;
        in.spacing[i] = spacing;
        in.spacingSum += spacing;
    }
    in.SumHands();
    in.text = SelfNamingTexts();
    return in;
}

}  // namespace tessa::test
