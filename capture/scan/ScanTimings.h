// The scan dialog's timer periods in milliseconds. The program uses the defaults;
// tests shorten them here, in this one place.
#pragma once

namespace tessa {

struct ScanTimings {
    int previewRedraw = 100;     // timer 1: redraw of the preview after a change
    int listChange = 50;         // timer 2: finger selection after a list change
    int nextFingerSelect = 500;  // timer 2 again after the step to the next finger
    int focusScan = 500;         // timer 3: focus to "Scan" after the sensor switch
    int nextFinger = 1000;       // timer 4: step to the next finger after its last scan
    int sensorPoll = 500;        // timer 6: follow the sensor's power-on-finger mode
};

ScanTimings& ScanDialogTimings();

}  // namespace tessa
