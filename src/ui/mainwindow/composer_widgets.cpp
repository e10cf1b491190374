/*
 * Builds the composer's widget tree and implements its two custom controls. BuildComposer nests
 * the input in a clip, the clip in the text area and that in the row, and returns plain pointers
 * to windows that their wxWidgets parents own. A minimum height set on the input travels through
 * CwFollowClip to the sizers above it, which is how the whole composer changes height.
 */
#include "ui/mainwindow/composer_widgets.h"

#include "ui/widgets/themed_icons.h"
#include "app/themes.h"
#include "mainwindow/frame_logic.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/wrapsizer.h>

ChatInputCtrl::ChatInputCtrl(wxWindow* parent, long style)
    : wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style) {
    // GTK reports every paste (keys, context menu, Paste()) as this event before doing it.
    Bind(wxEVT_TEXT_PASTE, &ChatInputCtrl::OnPaste, this);
}

// Releases whatever the hooks captured before wxTextCtrl's own teardown begins.
ChatInputCtrl::~ChatInputCtrl() {
    m_imagePasteHook = nullptr;
    m_textPasteHook = nullptr;
}

bool ChatInputCtrl::RunPasteHooks() {
    if (m_bypassPasteHooks || !IsEnabled() || !IsEditable()) return false;
    // The order counts when the clipboard offers both an image and text: once the image hook
    // answers true, the text hook is not asked.
    if (m_imagePasteHook && m_imagePasteHook()) return true;
    if (m_textPasteHook && m_textPasteHook()) return true;
    return false;
}

void ChatInputCtrl::OnPaste(wxClipboardTextEvent& event) {
    // Skip() hands the event on to the native paste; leaving it out is what consumes the paste.
    if (!RunPasteHooks()) event.Skip();
}

wxSize CwFollowClip::GetMinSize() const {
    const int width = FromDIP(40);
    // A height of -1 means unspecified in wxWidgets.
    if (!m_target) return wxSize(width, -1);
    // A minimum height set on the target wins. Without one the value is -1 and the target's best
    // height is used; a minimum of 80 gives a clip of FromDIP(40) by 80.
    int height = m_target->GetMinSize().y;
    if (height <= 0) height = m_target->GetBestSize().y;
    return wxSize(width, height);
}

// Same answer as GetMinSize, so a sizer that asks for the best size also follows the target.
wxSize CwFollowClip::DoGetBestSize() const { return GetMinSize(); }

namespace {

wxButton* ComposerButton(wxWindow* parent, const wxString& label, const wxColour& back, const wxColour& fore) {
    auto* button = new wxButton(parent, wxID_ANY, label, wxDefaultPosition, wxSize(76, 36), wxBORDER_NONE);
    button->SetBackgroundColour(back);
    button->SetForegroundColour(fore);
    wxFont font = *wxNORMAL_FONT;
    font.SetPointSize(11);
    font.SetNumericWeight(500);
    button->SetFont(font);
    return button;
}

} // namespace

ComposerWidgets BuildComposer(wxWindow* parent, wxBoxSizer* contentSizer, const ThemeData& theme) {
    ComposerWidgets w;
    w.panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    w.panel->SetBackgroundColour(theme.icon_button_bg);
    auto* column = new wxBoxSizer(wxVERTICAL);

    w.resizeHandle = new wxPanel(w.panel, wxID_ANY, wxDefaultPosition, wxSize(-1, 5), wxTAB_TRAVERSAL | wxBORDER_NONE);
    w.resizeHandle->SetBackgroundColour(theme.divider);
    w.resizeHandle->SetCursor(wxCursor(wxCURSOR_SIZENS));
    w.resizeHandle->SetToolTip("Drag to resize input area (double-click to reset)");
    // Starts hidden; ComposerController::OnInputTextChanged shows it when the fit asks for it. A
    // hidden window takes no room in its sizer, which holds for the chip panel below too.
    w.resizeHandle->Hide();
    column->Add(w.resizeHandle, 0, wxEXPAND, 0);

    w.rowSizer = new wxBoxSizer(wxHORIZONTAL);
    w.attachButton = new wxButton(w.panel, wxID_ANY, "Attach files", wxDefaultPosition, w.panel->FromDIP(wxSize(58, 46)),
                                  wxBORDER_NONE | wxBU_NOTEXT, wxDefaultValidator, "Attach files");
    w.attachButton->SetToolTip("Attach files");
    ApplyIconButtonTheme(w.attachButton, 1, theme, theme.icon_button_bg);
    w.attachButton->SetCursor(wxCursor(wxCURSOR_HAND));
    w.rowSizer->Add(w.attachButton, 0, wxALIGN_BOTTOM | wxLEFT, 6);

    w.textArea = new wxPanel(w.panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    w.textArea->SetBackgroundColour(theme.input_bg);
    auto* areaSizer = new wxBoxSizer(wxVERTICAL);
    w.chipPanel = new wxPanel(w.textArea, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    w.chipPanel->SetBackgroundColour(theme.input_bg);
    w.chipSizer = new wxWrapSizer(wxHORIZONTAL, wxREMOVE_LEADING_SPACES);
    w.chipPanel->SetSizer(w.chipSizer);
    w.chipPanel->Hide();
    areaSizer->Add(w.chipPanel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, w.textArea->FromDIP(8));

    w.clip = new CwFollowClip(w.textArea, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    w.clip->SetBackgroundColour(theme.input_bg);
    w.input = new ChatInputCtrl(w.clip, wxBORDER_NONE | wxTE_MULTILINE | wxTE_PROCESS_ENTER);
    w.input->SetBackgroundColour(theme.input_bg);
    w.input->SetForegroundColour(theme.text);
    w.input->SetHint("Message...");
    // Until this is set the clip reports no height of its own, so it comes before the first
    // layout.
    w.clip->m_target = w.input;

    w.clipSizer = new wxBoxSizer(wxHORIZONTAL);
    w.clipSizer->Add(w.clip, 1, wxEXPAND);
    areaSizer->Add(w.clipSizer, 1, wxEXPAND);
    w.textArea->SetSizer(areaSizer);
    w.rowSizer->Add(w.textArea, 1, wxEXPAND | wxTOP | wxBOTTOM, 6);

    w.sendButton = ComposerButton(w.panel, "Send", theme.accent, theme.on_accent);
    // Side by side: "Queued" shows Stop beside it, and the row is only one button tall.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // Worked out from the real heights of Attach and Send, so both must exist by now. Stop can
    // share the value because ComposerButton gives it the same size as Send.
    const int pad = SendButtonBottomPad(w.attachButton->GetSize().y, w.sendButton->GetSize().y);
    buttons->Add(w.sendButton, 0, wxBOTTOM, pad);
    w.stopButton = ComposerButton(w.panel, "Stop", theme.danger, theme.on_danger);
    w.stopButton->Hide();
    // A sizer item has a single border width, so pad is also the gap between Send and Stop.
    buttons->Add(w.stopButton, 0, wxBOTTOM | wxLEFT, pad);
    w.rowSizer->Add(buttons, 0, wxALIGN_BOTTOM | wxLEFT | wxRIGHT, 6);

    column->Add(w.rowSizer, 0, wxEXPAND | wxALL, 4);
    w.panel->SetSizer(column);
    // Appended at the current end of contentSizer, so the moment of the call decides where the
    // composer sits.
    contentSizer->Add(w.panel, 0, wxEXPAND);
    return w;
}
