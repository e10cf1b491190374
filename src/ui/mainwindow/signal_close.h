// What a termination signal does on the GUI thread: the program closes as closing its last
// window does. GUI thread only.
#pragma once

#include <functional>

class wxWindow;

// Ends every modal dialog first (its owner then cancels what it runs, a download among
// them) and answers true: call again once the dialogs' loops have returned (from a timer: a
// call queued now would run inside them). Answers true too while such a loop still unwinds.
// With no modal dialog left, closes every main window through its normal close and answers
// false. isMainWindow tells the main windows among the top-level ones.
bool CloseWindowsForSignal(const std::function<bool(wxWindow*)>& isMainWindow);
