// The waits of the main window and its record list, in one place so that tests can
// shorten them.
#pragma once

namespace tessa {

struct ShellWaits {
    // From a click in the record list to the change of the current record: folds the
    // burst of selection changes of one click into one.
    int selectionMs = 100;
    // The wait cursor between two questions of the questionnaire.
    int questionPauseMs = 500;
    // After a new record, so that two records made in a row get IDs a second apart.
    int newRecordMs = 1000;
};

const ShellWaits& GetShellWaits();
void SetShellWaits(const ShellWaits& waits);

}  // namespace tessa
