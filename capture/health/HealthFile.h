// "Health.txt": the twenty pulse estimates, then the pulse and the health share.
// Read by the analysis dialog and the card (the lines after "Total:").
#pragma once

#include <QString>

#include "health/HealthRule.h"

namespace tessa {

// The file's text with LF line ends (the writer makes them CR LF); the last line has
// none.
QString HealthText(const HealthEstimates& estimates);

enum class HealthFileResult { Written, NotCreated, NotWritten };

// Writes the text whole into path (a temporary file renamed over the old one); the old
// file stays on any failure. reason receives the system's reason of a failure.
HealthFileResult WriteHealthFile(const QString& path, const QString& text, QString* reason = nullptr);

// WriteHealthFile, telling the operator of a failure: "Can't create file:\n" and the
// path when the file cannot be made, else the program's file-error message.
bool SaveHealthFile(const QString& path, const QString& text);

}  // namespace tessa
