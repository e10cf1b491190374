// Images of the transcript: thumbnail blocks that carry the path of their file, the image
// context menu, the lightbox, saving a copy and showing the file in the file manager.
#include "ui/transcript/chat_display.h"

#include "app/text_utils.h"
#include "platform/browser.h"
#include "transcript/image_thumbnails.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/transcript/image_lightbox.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/richtext/richtextctrl.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace {

constexpr uint64_t kMaxLocalImageBytes = 67108864; // 64 MiB

// Compared with a lower-cased extension that carries no dot, so entries must be lower case and
// without one: "Photo.PNG" matches "png".
const char* const kLocalImageTypes[] = {"png", "jpg", "jpeg", "gif", "bmp", "ico", "tif", "tiff"};

bool FileExists(const wxString& path) {
    return !path.empty() && wxFileName::FileExists(path);
}

wxString FileNamePart(const wxString& path) {
    return wxFileName(path).GetFullName();
}

} // namespace

// Writes one image, attaches its path, then ends the line. m_ctrl is used unchecked, so a caller
// must have tested it, as both append methods do.
void ChatDisplay::WriteImageBlock(const wxImage& image, const std::string& source) {
    MoveInsertionToEnd();
    m_ctrl->WriteImage(image, wxBITMAP_TYPE_PNG);
    // Attached before the line break goes in, while the image is still the last thing written.
    // ImageSourceAt relies on a stored path to tell an image that has a file from one that has
    // none.
    SetImageSource(source);
    if (m_chatCtrl)
        m_chatCtrl->MarkFullRefresh();
    MoveInsertionToEnd();
    Write("\n", wxRichTextAttr());
}

// Adds a group of thumbnails. A path whose thumbnail fails to load is skipped and the rest still
// go in: of three paths with a bad second one, two blocks are written, then one extra line break
// after the group.
void ChatDisplay::AppendImages(const std::vector<std::string>& paths) {
    BeforeWrite();
    if (paths.empty() || !m_ctrl)
        return;
    {
        // The inner braces end the anchor's life before HideCaret runs, and keep it alive across
        // all the writes and the scroll.
        ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
        MoveInsertionToEnd();
        bool any = false;
        for (const std::string& path : paths) {
            wxImage image;
            if (!LoadThumbnail(path, image))
                continue;
            WriteImageBlock(image, path);
            any = true;
        }
        // When no thumbnail loaded, neither the closing line break nor the scroll happens, so the
        // text stays as it was.
        if (any) {
            Write("\n", wxRichTextAttr());
            ScrollToEnd();
        }
    }
    HideCaret();
}

// Returns false before any image is written, so a caller can put something else in its place. The
// tests run from cheap to costly: path, existence, extension, size and only then decoding.
bool ChatDisplay::AppendLocalImage(const std::string& path) {
    BeforeWrite();
    if (!m_ctrl || path.empty())
        return false;
    // The displayPath hook is optional; without it the path is taken as given. An empty result
    // from it refuses the image.
    const std::string resolved = displayPath ? displayPath(path) : path;
    if (resolved.empty())
        return false;
    wxFileName fn(wxString::FromUTF8(resolved));
    // A relative path is refused because its meaning would depend on the process's current
    // directory.
    if (!fn.IsAbsolute() || !fn.FileExists())
        return false;
    const wxString ext = fn.GetExt().Lower();
    if (std::none_of(std::begin(kLocalImageTypes), std::end(kLocalImageTypes),
                     [&](const char* e) { return ext == e; }))
        return false;
    // GetSize gives wxInvalidSize when the size can't be read, which is refused like a file that
    // is too large. The limit itself passes: 67108864 bytes is accepted, 67108865 is not.
    const wxULongLong size = fn.GetSize();
    if (size == wxInvalidSize || size > wxULongLong(kMaxLocalImageBytes))
        return false;
    wxImage image;
    {
        // Keeps wxWidgets from reporting a decoding failure to the user, since the return value
        // already tells the caller. The braces limit the silence to the load.
        wxLogNull quiet;
        if (!LoadThumbnail(resolved, image))
            return false;
    }
    WriteImageBlock(image, resolved);
    return true;
}

// Finds the file path of the image at a position, or an empty string. The position before is tried
// too, so a hit just past an image still finds it: for 42, both 42 and 41 are looked at; for 0,
// only 0.
wxString ChatDisplay::ImageSourceAt(long position) const {
    if (!m_ctrl)
        return wxString();
    for (long pos : {position, position - 1}) {
        if (pos < 0)
            continue;
        // The cast gives null for text and for a position with no object, so both fall through to
        // the next candidate.
        auto* image = dynamic_cast<wxRichTextImage*>(m_ctrl->GetFocusObject()->GetLeafObjectAtPosition(pos));
        if (!image || !image->GetProperties().HasProperty("cw:src"))
            continue;
        const wxString source = image->GetProperties().GetPropertyString("cw:src");
        if (!source.empty())
            return source;
    }
    return wxString();
}

void ChatDisplay::OnContextMenu(wxContextMenuEvent& event) {
    if (!m_ctrl) {
        event.Skip();
        return;
    }
    // A menu opened from the keyboard carries wxDefaultPosition. No place can be hit-tested then,
    // so pos becomes -1 and the text menu is shown.
    const bool fromKeyboard = event.GetPosition() == wxDefaultPosition;
    const wxPoint point = fromKeyboard ? wxDefaultPosition : m_ctrl->ScreenToClient(event.GetPosition());
    const long pos = fromKeyboard ? -1 : HitPosition(point);
    const wxString source = pos < 0 ? wxString() : ImageSourceAt(pos);
    if (source.empty()) {
        ShowTextMenu(point);
        return;
    }
    wxMenu menu;
    menu.Append(1, "View image");
    menu.Append(2, "Save image as...");
    menu.Append(3, "Show in folder");
    // Events may be handled while the menu is open, and this object may be destroyed by one of
    // them. The local weak pointer can be asked afterwards without touching a member; source is a
    // local copy for the same reason.
    const std::weak_ptr<int> alive = m_alive;
    const int choice = prompts.popupMenu(menu, point);
    if (alive.expired())
        return;
    switch (choice) {
    case 1:
        ShowImageViewer(source);
        break;
    case 2:
        SaveImageAs(source);
        break;
    case 3:
        ShowImageInFolder(source);
        break;
    default:
        break;
    }
}

void ChatDisplay::ShowTextMenu(const wxPoint& point) {
    // The transcript is read only: the control's own menu is an editor's (Undo, Paste,
    // Properties), so it gets only what applies to reading.
    wxMenu menu;
    menu.Append(wxID_COPY, "Copy");
    menu.Append(wxID_SELECTALL, "Select All");
    menu.Enable(wxID_COPY, m_ctrl->CanCopy());
    const std::weak_ptr<int> alive = m_alive;
    const int choice = prompts.popupMenu(menu, point);
    if (alive.expired())
        return;
    // Asked again because the selection may have changed while the menu was open.
    if (choice == wxID_COPY && m_ctrl->CanCopy())
        m_ctrl->Copy();
    else if (choice == wxID_SELECTALL)
        m_ctrl->SelectAll();
}

void ChatDisplay::ShowImageViewer(const wxString& path) {
    if (!m_ctrl)
        return;
    // The transcript holds a path, not the full image, so the file may have gone since the
    // thumbnail was written.
    if (!FileExists(path)) {
        prompts.message("The image file no longer exists:\n" + path, "View image", wxOK | wxICON_INFORMATION);
        return;
    }
    wxImage image;
    {
        wxLogNull quiet;
        if (!LoadImageFromRegularFile(WxStringToUtf8(path), image)) {
            if (prompts.bell)
                prompts.bell();
            return;
        }
    }
    // The lightbox sizes the image by its parent's client area, so the top-level window gives it
    // more room than the transcript control would.
    wxWindow* parent = wxGetTopLevelParent(m_ctrl);
    if (!parent)
        parent = m_ctrl;
    const std::weak_ptr<int> alive = m_alive;
    std::vector<CwLightboxAction> actions;
    // Runs later, from the lightbox's menu, so it checks that the display still exists before
    // using this. The path is captured by value because the parameter is only a reference.
    actions.push_back({"Save image as...", [this, alive, path] {
                           if (!alive.expired())
                               SaveImageAs(path);
                       }});
    actions.push_back({"Show in folder", [this, alive, path] {
                           if (!alive.expired())
                               ShowImageInFolder(path);
                       }});
    CwShowImageLightbox(*parent, image, m_ctrl->GetBackgroundColour(), m_ctrl->GetForegroundColour(),
                        FileNamePart(path), std::move(actions));
}

// Copies the file byte for byte, so the format stays that of the source whatever extension the
// user types.
void ChatDisplay::SaveImageAs(const wxString& path) {
    if (!FileExists(path)) {
        prompts.message("The image file no longer exists:\n" + path, "Save image", wxOK | wxICON_INFORMATION);
        return;
    }
    const wxString ext = wxFileName(path).GetExt().Lower();
    // For "photo.JPG" this gives "JPG image (*.jpg)|*.jpg|All files (*.*)|*.*"; a name without an
    // extension gets only the last pair.
    const wxString wildcard =
        ext.empty() ? wxString("All files (*.*)|*.*")
                    : wxString::Format("%s image (*.%s)|*.%s|All files (*.*)|*.*", ext.Upper(), ext, ext);
    const wxString target = prompts.savePath("Save image as", FileNamePart(path), wildcard);
    // An empty target means no file was chosen, so it ends without a message.
    if (target.empty())
        return;
    // With an error code passed in, copy_file reports a failed copy here instead of throwing.
    std::error_code ec;
    std::filesystem::copy_file(WxStringToUtf8(path), WxStringToUtf8(target),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        prompts.message("Could not write:\n" + target, "Save image", wxOK | wxICON_ERROR);
}

void ChatDisplay::ShowImageInFolder(const wxString& path) {
    wxFileName file(path);
    file.MakeAbsolute();
    std::string error; // reports nothing, even when the file is gone
    cw_platform::ShowInFileManager(WxStringToUtf8(file.GetFullPath()), error);
}
