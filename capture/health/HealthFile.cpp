/*
 * Builds the health file's text from the estimates and writes it whole. WriteHealthFile separates
 * three outcomes: a file that was written, one that could not be made, and one whose write failed.
 * SaveHealthFile turns each failure into a message for the operator.
 */
#include "health/HealthFile.h"

#include "core/AtomicFile.h"
#include "core/CNumber.h"
#include "core/MessageBox.h"
#include "core/TextFile.h"

namespace tessa {

QString HealthText(const HealthEstimates& estimates)
{
    QString text;
    // Estimates come in pairs, A then S, so pair i reads entries 2i and 2i+1; twenty estimates
    // give ten pairs, A0 S0 up to A9 S9.
    for (int i = 0; i < kHealthEstimateCount / 2; ++i) {
        text += FormatC("Pulse A%i=%0.2f\n", i, static_cast<double>(estimates[2 * i]));
        text += FormatC("Pulse S%i=%0.2f\n", i, static_cast<double>(estimates[2 * i + 1]));
    }
    const HealthResult result = EvaluateEstimates(estimates);
    text += QStringLiteral("Total:\n");
    text += FormatC("Pulse=%0.2f\n", static_cast<double>(result.pulse));
    // "%%" prints a literal percent sign; this last line ends without a newline.
    text += FormatC("Health=%0.1f%%", static_cast<double>(result.health));
    return text;
}

HealthFileResult WriteHealthFile(const QString& path, const QString& text, QString* reason)
{
    bool opened = false;
    const bool written = WriteFileWhole(
        path,
        [&](QIODevice& out) {
            // Set only when WriteFileWhole runs the writer, so a failure with opened still false
            // means the file was never opened and is reported as NotCreated.
            opened = true;
            // A failed write leaves the device in error: the file is then not committed.
            WriteUtf8Text(out, text);
            return true;
        },
        reason);
    if (written)
        return HealthFileResult::Written;
    return opened ? HealthFileResult::NotWritten : HealthFileResult::NotCreated;
}

bool SaveHealthFile(const QString& path, const QString& text)
{
    QString reason;
    switch (WriteHealthFile(path, text, &reason)) {
    case HealthFileResult::Written:
        return true;
    case HealthFileResult::NotCreated:
        ShowMessageBox(QStringLiteral("Can't create file:\n") + path, QStringLiteral("Error"), MbOk);
        return false;
    case HealthFileResult::NotWritten:
        ShowFileError(path, true, reason);
        return false;
    }
    // Reached only when the enum holds a value outside its three named cases.
    return false;
}

}  // namespace tessa
