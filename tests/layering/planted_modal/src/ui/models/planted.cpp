// A dialog of its own loop: a signal could not end it.
#include <wx/filedlg.h>

void Planted(wxWindow* parent) {
    wxFileDialog dialog(parent, "Open");
    dialog.ShowModal();
}
