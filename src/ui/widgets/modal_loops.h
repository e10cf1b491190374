// The one place every modal loop of the program opens: dialogs, message boxes, file and
// folder choosers. It knows which loops are open, innermost last, so that a termination
// signal (or a window that must close) can end them all as Cancel, innermost first, and so
// that no window is destroyed while a box opened on it is still up. A layering check keeps
// every other file from opening a loop of its own. GUI thread only.
#pragma once

#include <wx/defs.h>
#include <wx/string.h>

#include <functional>

class wxDialog;
class wxWindow;

// Runs dialog's modal loop and answers what ShowModal answered. Once CwEndAllModalLoops has
// begun, no new loop opens: the answer is wxID_CANCEL at once.
int CwShowModal(wxDialog& dialog);

// wxMessageBox as this program shows it: wx's own message dialog (GTK's native one runs a
// loop that no EndModal ends). Answers wxYES, wxNO, wxOK or wxCANCEL, as wxMessageBox does;
// an ended box answers wxCANCEL.
int CwMessageBox(const wxString& message, const wxString& caption = wxS("Message"), long style = wxOK | wxCENTRE,
                 wxWindow* parent = nullptr);

// A message box with its own button labels (empty keeps the default). Answers as CwMessageBox.
struct CwMessageLabels {
    wxString yes, no, cancel, ok;
};
int CwMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent,
                 const CwMessageLabels& labels);

// Makes wx's own log boxes (wxLogWarning and kin, shown at idle) open through here too.
void CwRouteLogBoxesThroughModalLoops();

// How many modal loops are open now, and the innermost of them (null when none).
int CwOpenModalLoops();
wxDialog* CwInnermostModalLoop();

// Ends every open modal loop as Cancel, innermost first: each one is ended once the loop
// inside it has returned, so no loop is left waiting under another. From now on no new loop
// opens. done runs once none is open, queued to the loop that opened the outermost (to the
// running loop when none was open). A later call adds its done; each runs once.
void CwEndAllModalLoops(std::function<void()> done);

// Whether CwEndAllModalLoops has begun.
bool CwModalLoopsEnding();

// Forgets an ending and its dones not yet run (tests only: each starts as a fresh program
// would).
void CwResetModalLoopsForTest();
