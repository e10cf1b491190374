// A shown top-level window holding only a transcript control and its writer: for tests of
// a controller that writes to the transcript without a whole main window around it.
#pragma once

#include "app/themes.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <memory>
#include <string>

namespace cw_test {

struct TranscriptWindow {
    TranscriptWindow() {
        frame = new wxFrame(nullptr, wxID_ANY, "transcript", wxDefaultPosition, wxSize(900, 700));
        ctrl = new ChatDisplayCtrl(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(ctrl, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        frame->Layout();
        display = std::make_unique<ChatDisplay>(ctrl);
        display->ApplyTheme(theme);
    }
    ~TranscriptWindow() {
        display.reset();
        frame->Destroy();
        wxTheApp->ProcessPendingEvents();
    }
    TranscriptWindow(const TranscriptWindow&) = delete;
    TranscriptWindow& operator=(const TranscriptWindow&) = delete;

    std::string Text() const { return ctrl->GetValue().utf8_string(); }

    ThemeData theme = ResolveTheme("dark");
    wxFrame* frame = nullptr;
    ChatDisplayCtrl* ctrl = nullptr;
    std::unique_ptr<ChatDisplay> display;
};

} // namespace cw_test
