// A text bound to one value of the program's settings ("Voran"/"Tessivo"): read when
// bound, written back when destroyed.
#pragma once

#include <QString>

class QSettings;

namespace tessa {

// The settings of the program: organisation "Voran", application "Tessivo".
QSettings& ProgramSettings();
// The group of the profile section "Settings".
inline constexpr const char* kProfileGroup = "Tessivo/Settings";

class CRegString : public QString {
public:
    CRegString();
    virtual ~CRegString();
    CRegString(const CRegString&) = delete;
    CRegString& operator=(const CRegString&) = delete;
    using QString::operator=;

    // Reads the value; false for an empty name or a value longer than the read buffer.
    bool Bind(const QString& valueName);

    // Longest value text that is read whole (0x4000 bytes of UTF-16 with the terminator).
    static constexpr qsizetype kMaxChars = 0x4000 / 2 - 1;

private:
    QString m_name;
    bool m_writeBack = false;
};

}  // namespace tessa
