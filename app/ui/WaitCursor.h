// The wait cursor while the program is busy, and a wait that keeps the windows painted
// while it holds back the user's input until it ends.
#pragma once

namespace tessa {

// Shows the wait cursor for its lifetime (nested ones stack).
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// Waits `ms` milliseconds under the wait cursor. Timers and painting go on; keys and
// clicks wait until it is over.
void WaitBlocking(int ms);

}  // namespace tessa
