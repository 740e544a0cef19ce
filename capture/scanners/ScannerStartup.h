// What the main window does with the scanners once at its creation: a scanner control
// made and dropped again (it reads and writes back the "Scanner" setting), and the
// fingerprint engine opened and closed when one is installed.
#pragma once

class QWidget;

namespace tessa {

void ProbeScannersAtStart(QWidget* frame);

}  // namespace tessa
