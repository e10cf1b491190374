// The composer at the bottom of a main window: a hidden resize handle, the row with the
// Attach button, the framed text area (attachment chips above the input) and the Send and
// Stop buttons. GUI thread only.
#pragma once

#include <wx/panel.h>
#include <wx/textctrl.h>

#include <functional>

class wxBoxSizer;
class wxButton;
class wxClipboardTextEvent;
class wxWrapSizer;
struct ThemeData;

// The message input. Every paste reaches the hooks first (image, then text) while the
// control is enabled, editable and not in direct-paste mode; a hook answering true consumes
// the paste.
class ChatInputCtrl : public wxTextCtrl {
public:
    ChatInputCtrl(wxWindow* parent, long style);
    ~ChatInputCtrl() override;

    // What the paste handler decides; true when a hook consumed the paste.
    bool RunPasteHooks();

    std::function<bool()> m_imagePasteHook;
    std::function<bool()> m_textPasteHook;
    bool m_bypassPasteHooks = false;

private:
    void OnPaste(wxClipboardTextEvent& event);
};

// A panel whose minimum height follows its target (the input), so the composer grows and
// shrinks with the text.
class CwFollowClip : public wxPanel {
public:
    using wxPanel::wxPanel;
    wxSize GetMinSize() const override;

    wxWindow* m_target = nullptr;

protected:
    wxSize DoGetBestSize() const override;
};

struct ComposerWidgets {
    wxPanel* panel = nullptr;
    wxPanel* resizeHandle = nullptr;
    ChatInputCtrl* input = nullptr;
    wxButton* sendButton = nullptr;
    wxButton* stopButton = nullptr;
    wxButton* attachButton = nullptr;
    wxBoxSizer* rowSizer = nullptr;
    CwFollowClip* clip = nullptr;
    wxBoxSizer* clipSizer = nullptr;
    wxPanel* textArea = nullptr;
    wxPanel* chipPanel = nullptr;
    wxWrapSizer* chipSizer = nullptr;
};

// Adds the composer panel to contentSizer (proportion 0, expanded).
ComposerWidgets BuildComposer(wxWindow* parent, wxBoxSizer* contentSizer, const ThemeData& theme);
