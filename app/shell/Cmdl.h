// The program's command line: every parameter in order, flags ("/x" or "-x") stored
// as "/x".
#pragma once

#include <QString>
#include <QStringList>

namespace tessa {

class CCmdl {
public:
    // Stores one parameter; `flag` is set for a parameter that began with '/' or '-',
    // whose first character has been stripped. `last` is set for the last one.
    virtual void ParseParam(const QString& param, bool flag, bool last);
    virtual ~CCmdl() = default;

    // Splits the program's arguments (without the program's own name) into
    // ParseParam calls.
    void ParseCommandLine(const QStringList& arguments);

    // True when a parameter equal to `text` (case ignored) stands at an index
    // i <= count - n, that is, followed by at least n - 1 further parameters.
    bool HasParam(const QString& text, int n) const;

    // The parameter n places after the first parameter equal to `text` (case ignored)
    // that has n parameters after it; empty when there is none.
    QString GetParamAfter(const QString& text, int n) const;

    const QStringList& Params() const { return m_params; }

private:
    QStringList m_params;
};

}  // namespace tessa
