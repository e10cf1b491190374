// Entry point of the Coralwing executable.
#include <wx/app.h>
#include <wx/frame.h>

namespace {

class MyApp : public wxApp {
public:
    bool OnInit() override {
        if (!wxApp::OnInit()) return false;
        SetAppName("Coralwing");
        SetAppDisplayName("Coralwing");
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Coralwing", wxDefaultPosition, wxSize(1100, 760));
        frame->Show();
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP(MyApp);
