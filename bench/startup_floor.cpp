// The floor of bench/startup: the least wx program with the main window's two big controls,
// a frame holding a rich-text transcript and a multi-line text box. Launched the same way as
// coralwing, it shows what any window of this toolkit costs to start and to keep.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace {

class FloorApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Startup floor", wxDefaultPosition, wxSize(1100, 700));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxRichTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                      wxRE_MULTILINE | wxRE_READONLY),
                   1, wxEXPAND);
        sizer->Add(new wxTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxSize(-1, 80), wxTE_MULTILINE), 0,
                   wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP(FloorApp);
