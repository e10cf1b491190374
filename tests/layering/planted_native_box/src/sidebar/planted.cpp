// GTK's message box runs a loop that no EndModal ends.
#include <wx/msgdlg.h>

int Planted() { return wxMessageBox("Delete?", "Delete Conversation", wxYES_NO); }
