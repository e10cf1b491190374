// Large pastes and pasted images become attachments of the next message.
#include "ui/mainwindow/my_frame.h"

#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "mainwindow/paste_attachment.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/send_controller.h"

#include <wx/base64.h>
#include <wx/clipbrd.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>

#include <ctime>

void MyFrame::ShowWarning(const std::string& text, const wxString& caption) {
    if (m_warningSinkForTesting) {
        m_warningSinkForTesting(text, caption);
        return;
    }
    wxMessageBox(wxString::FromUTF8(text), caption, wxOK | wxICON_WARNING, this);
}

bool MyFrame::PasteTextAsAttachment() {
    if (!m_input || !m_attachments || !m_chatHistory || IsBusy() || m_closing)
        return false;
    std::string text;
    {
        wxClipboardLocker lock;
        if (!lock)
            return false;
        if (!wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && !wxTheClipboard->IsSupported(wxDF_TEXT))
            return false;
        wxTextDataObject data;
        if (!wxTheClipboard->GetData(data))
            return false;
        text = data.GetText().utf8_string();
    }
    return AttachPastedText(text);
}

bool MyFrame::AttachPastedText(const std::string& text) {
    if (text.size() <= kPasteInlineLimit)
        return false;
    std::string failure = PasteTextRefusal(text.size(), m_attachments->entries.size());
    if (failure.empty()) {
        m_send->EnsureConversationFolderForChat();
        const std::string folder = ResolveConversationFolder(m_chatHistory->GetConversationKey());
        const std::string workspace = folder.empty() ? std::string() : JoinPath(folder, "Workspace");
        std::string path;
        if (SavePastedText(workspace, text, PasteStamp(std::time(nullptr)), path, failure) &&
            !m_attachments->AddPastedText(text, path)) {
            wxRemoveFile(wxString::FromUTF8(path));
            failure = "Could not add the pasted text attachment.";
        }
    }
    if (!failure.empty()) {
        ShowWarning(PasteFailureText(failure), "Paste Text Attachment");
        return true;
    }
    m_chatHistory->MarkDirty(true);
    m_input->SetFocus();
    return true;
}

bool MyFrame::PasteClipboardImage() {
    if (!m_attachments)
        return false;
    wxBitmap bitmap;
    {
        wxClipboardLocker lock;
        if (!lock)
            return false;
        if (!wxTheClipboard->IsSupported(wxDF_BITMAP))
            return false;
        wxBitmapDataObject data;
        if (!wxTheClipboard->GetData(data))
            return false;
        bitmap = data.GetBitmap();
    }
    if (!bitmap.IsOk())
        return false;
    wxMemoryOutputStream out;
    if (!bitmap.ConvertToImage().SaveFile(out, wxBITMAP_TYPE_PNG))
        return false;
    const size_t size = out.GetSize();
    std::string bytes(size, '\0');
    out.CopyTo(bytes.data(), size);
    const std::string base64 = wxBase64Encode(bytes.data(), bytes.size()).utf8_string();
    if (base64.empty())
        return false;
    const bool added = m_attachments->AddClipboardImage(base64, "clipboard_image.png");
    if (added)
        RestoreComposerFocusDeferred();
    return added;
}
