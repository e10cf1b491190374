// Composer and busy state of the main window: Send and Stop, the approval state, icon hover,
// the thinking label and menu, the agent toggle and the attachment chip row.
#include "ui/mainwindow/my_frame.h"

#include "app/app_state.h"
#include "app/sha256.h"
#include "app/themes.h"
#include "conversation/chat_history.h"
#include "conversation/reasoning_types.h"
#include "mainwindow/frame_logic.h"
#include "models/model_switcher.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/transcript/attachment_chip.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/image_lightbox.h"
#include "ui/widgets/hover_tile.h"
#include "ui/widgets/themed_icons.h"

#include <wx/button.h>
#include <wx/utils.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/msgdlg.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/wrapsizer.h>

#include <array>

namespace {

// One row of the thinking menu: the text shown and the value stored in the chat's m_think.
struct ThinkingItem {
    const char* label;
    int level;
};
// Rows are in display order, which differs from the numeric order of the levels: Off is row 1 but
// level 2, and On is row 2 but level 1. BuildThinkingMenu relies on Off staying at row 1.
constexpr std::array<ThinkingItem, 6> kThinkingItems = {{
    {"Auto (model default)", 0},
    {"Off", 2},
    {"On", 1},
    {"Low", 3},
    {"Medium", 4},
    {"High", 5},
}};

// Checked before the file dialog opens and again before each picked file.
constexpr size_t kMaxAttachments = 10;
// In bytes and inclusive: a text of 12288 bytes is attached directly, one of 12289 goes through
// the importer.
constexpr uint64_t kInlineTextLimit = 12288;
constexpr int kThumbnailSide = 240;
// The cache is emptied as a whole once it holds more than this, rather than dropping single
// entries.
constexpr size_t kThumbnailCacheLimit = 24;

const char* kAttachWildcard =
    "All supported files|*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp;*.pdf;*.xlsx;*.docx;*.csv;*.zip;*.txt;*.md;*.json;"
    "*.cpp;*.h;*.hpp;*.py;*.js;*.ts;*.jsx;*.tsx;*.css;*.html;*.xml;*.yaml;*.yml;*.toml;*.log;*.ini;*.cfg;*.sh;*.bat;"
    "*.rs;*.go;*.java;*.kt;*.swift;*.rb;*.php;*.sql;*.dockerfile;.env;.gitignore|Image files "
    "(*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp)|*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp|PDF documents (*.pdf)|*.pdf|Word "
    "documents (*.docx)|*.docx|Spreadsheets (*.xlsx;*.csv)|*.xlsx;*.csv|Archives (*.zip)|*.zip|Text & code "
    "files|*.txt;*.md;*.json;*.cpp;*.h;*.hpp;*.py;*.js;*.ts;*.jsx;*.tsx;*.css;*.html;*.xml;*.yaml;*.yml;*.toml;*.log;"
    "*.ini;*.cfg;*.sh;*.bat;*.rs;*.go;*.java;*.kt;*.swift;*.rb;*.php;*.sql;*.dockerfile;.env;.gitignore|All files "
    "(*.*)|*.*";

std::string AttachmentChipLabel(PendingAttachmentKind kind) {
    switch (kind) {
    case PendingAttachmentKind::Image: return "Image";
    case PendingAttachmentKind::TextFile: return "Text file";
    case PendingAttachmentKind::LargeText: return "Text file (workspace)";
    case PendingAttachmentKind::Pdf: return "PDF document";
    case PendingAttachmentKind::Spreadsheet: return "Spreadsheet";
    case PendingAttachmentKind::WordDocument: return "Word document";
    case PendingAttachmentKind::Csv: return "CSV data";
    case PendingAttachmentKind::Zip: return "ZIP archive";
    }
    return "File";
}

// Cache key made of the name, the length of the encoded content and its first 24 characters, which
// avoids reading the whole content on each lookup.
std::string AttachmentThumbnailKey(const PendingAttachment& a) {
    return a.name + "|" + std::to_string(a.content.size()) + "|" + a.content.substr(0, 24);
}

// Turns the Base64 content back into an image. Each failure, including empty content, gives an
// invalid wxImage, so callers test IsOk().
wxImage DecodeAttachmentImage(const PendingAttachment& a) {
    std::string bytes;
    if (!Base64Decode(a.content, bytes) || bytes.empty()) return wxImage();
    // Keeps wxWidgets from reporting a failed decode to the user; the callers handle that case
    // themselves. The stream below reads straight from bytes, which must outlive it.
    wxLogNull quiet;
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(in, wxBITMAP_TYPE_ANY) || !image.IsOk()) return wxImage();
    return image;
}

} // namespace

// Switches the composer between sending and stopping: exactly one of the two buttons is shown, and
// the controls that could change the chat or its settings are disabled during a turn.
void MyFrame::SetBusy(bool busy) {
    // Only an idle window moves to Generating, so a phase that is already under way is not
    // overwritten.
    if (busy && m_turnPhase == TurnPhase::Idle) m_turnPhase = TurnPhase::Generating;
    m_chatDisplay->m_actionsEnabled = !busy;
    m_sendButton->Show(!busy);
    m_stopButton->Show(busy);
    m_input->Enable(!busy);
    m_attachButton->Enable(!busy);
    m_agentButton->Enable(!busy);
    m_settingsButton->Enable(!busy);
    m_newChatButton->Enable(!busy);
    m_inputRowSizer->Layout();
    // The input was enabled above, which has to come first because a disabled control cannot take
    // the focus.
    if (!busy) {
        m_turnPhase = TurnPhase::Idle;
        m_input->SetFocus();
    }
}

// The waiting state differs from the busy one: Stop is shown and most buttons are locked, but the
// input and the transcript's actions stay enabled so that the user can answer. With false it
// leaves the window idle, and a caller whose turn continues has to call SetBusy(true) afterwards,
// as ResolveApproval does.
void MyFrame::SetApprovalPending(bool pending) {
    m_chatDisplay->m_actionsEnabled = true;
    m_sendButton->Show(!pending);
    m_stopButton->Show(pending);
    m_input->Enable(true);
    m_attachButton->Enable(!pending);
    m_agentButton->Enable(!pending);
    m_settingsButton->Enable(!pending);
    m_newChatButton->Enable(!pending);
    m_turnPhase = pending ? TurnPhase::AwaitingApproval : TurnPhase::Idle;
    m_inputRowSizer->Layout();
    m_input->SetFocus();
}

// With hover off, the callback stays empty and the glyph is bound without a colour change.
void MyFrame::BindIconHover(wxButton* button, bool enableHover) {
    CwHoverTile::HoverCallback onHover;
    if (enableHover) {
        onHover = [this, button](bool hovered) {
            // The theme is read at each hover event, so a theme change takes effect without
            // binding again.
            const ThemeData& theme = Theme();
            button->SetForegroundColour(hovered ? CwHoverAccent(theme) : theme.text_muted);
            button->Refresh();
        };
    }
    CwHoverTile::BindGlyph(button, onHover);
}

// Brings the label in line with the chat's level. Unchanged text returns early and saves a new
// layout.
void MyFrame::UpdateThinkingLabel() {
    if (!m_thinkingLabel || !m_chatHistory) return;
    const wxString text = wxString::FromUTF8(ThinkingLabelText(m_chatHistory->m_think));
    if (m_thinkingLabel->GetLabel() == text) return;
    m_thinkingLabel->SetLabel(text);
    m_thinkingLabel->Refresh();
    // The new text may have another width, so both the row that holds the label and the panel
    // around it are laid out again.
    if (wxWindow* parent = m_thinkingLabel->GetParent()) {
        parent->Layout();
        if (parent->GetParent()) parent->GetParent()->Layout();
    }
}

// True only for a remote, non-image target with the OpenAI reasoning dialect and one exact model
// name. Without a model switcher nothing is known about the target and the answer is false.
bool MyFrame::ModelRequiresReasoning() const {
    if (!m_modelSwitcher) return false;
    const ChatTarget target = m_modelSwitcher->ResolveTargetForConversation();
    return !target.is_local && !target.image_output && target.reasoning_dialect == kReasoningOpenAi &&
           target.model == "gpt-6-astra";
}

// Fills a menu for both the label's popup and the submenu, and binds the choice to the menu
// itself. Without a chat, level 0 is marked.
void MyFrame::BuildThinkingMenu(wxMenu& menu) {
    const int level = m_chatHistory ? m_chatHistory->m_think : 0;
    const bool requiresReasoning = ModelRequiresReasoning();
    std::array<int, kThinkingItems.size()> ids{};
    for (size_t i = 0; i < kThinkingItems.size(); ++i) {
        // The row stays visible but disabled, so the user sees why it cannot be chosen.
        // SetThinkingLevel makes the same check for levels that come from a typed command.
        const bool offLocked = i == 1 && requiresReasoning;
        wxMenuItem* item =
            menu.AppendRadioItem(wxID_ANY, offLocked ? "Off (unavailable for this model)" : kThinkingItems[i].label);
        ids[i] = item->GetId();
        if (offLocked) item->Enable(false);
    }
    // Levels are compared by value because they do not match the row numbers: level 2 checks row
    // 1, for example. A level not in the table leaves the radio group's default, its first row.
    for (size_t i = 0; i < kThinkingItems.size(); ++i)
        if (kThinkingItems[i].level == level) menu.Check(ids[i], true);
    // The handler may run after the window's state has changed, so it tests the lifetime token
    // before it touches any member, then checks again for a chat, closing and a busy turn. The ids
    // are copied because the local array is gone by then.
    std::weak_ptr<int> life = m_lifetime;
    menu.Bind(wxEVT_MENU, [this, life, ids](wxCommandEvent& event) {
        if (life.expired() || !m_chatHistory || m_closing || IsBusy()) return;
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == event.GetId()) SetThinkingLevel(kThinkingItems[i].level);
    });
}

void MyFrame::ShowThinkingMenu() {
    if (!m_chatHistory || m_closing || IsBusy()) return;
    wxMenu menu;
    BuildThinkingMenu(menu);
    // PopupMenu returns only when the menu is dismissed, so a menu on the stack lives long enough.
    // The offset of the label's height opens it just below the label.
    m_thinkingLabel->PopupMenu(&menu, 0, m_thinkingLabel->GetSize().y);
    // The window may have started closing while the menu was open.
    if (!m_closing) m_input->SetFocus();
}

// Common end of the menu and the typed command: checks, stores, shows and saves the level.
void MyFrame::SetThinkingLevel(int level) {
    if (!m_chatHistory) return;
    // The refusal comes before anything is stored, so the label and the saved chat keep the old
    // level.
    if (level == 2 && ModelRequiresReasoning()) {
        m_chatDisplay->AppendSystemMessage(
            "This model requires reasoning. Choose Low for the lowest effort, or Auto to use the model's default. "
            "The current thinking setting has not changed.");
        return;
    }
    // Choosing the current level again does not mark the chat as changed, but the notice still
    // confirms it and the save still runs.
    if (level != m_chatHistory->m_think) {
        m_chatHistory->m_think = level;
        m_chatHistory->MarkDirty(false);
    }
    UpdateThinkingLabel();
    std::string notice = "Thinking set to " + ThinkingLevelWord(level) +
                         " for this conversation. Applies to the next message.";
    if (level == 0) notice += " Using the model's default.";
    m_chatDisplay->AppendSystemMessage(notice);
    m_conversations->SaveCurrentConversation({.refreshSidebar = true, .stampUpdatedAt = true});
}

// Agent mode belongs to the window and is flipped only between turns. Switching it on also sets a
// reason and starts a one-shot timer of one second; switching it off does not.
void MyFrame::OnAgentToggle() {
    if (IsBusy()) return;
    m_agentMode = !m_agentMode;
    ApplyAgentButtonTheme(m_agentButton, Theme(), m_agentMode);
    m_chatDisplay->AppendSystemMessage(
        m_agentMode ? "🤖 Agent mode ON. The model can use read/ls/open/grep/pwd/powershell."
                    : "🤖 Agent mode OFF.");
    if (m_agentMode) {
        m_delayedActionReason = "agent mode on";
        m_delayedActionTimer.StartOnce(1000);
    }
}

void MyFrame::AppendThinkingSubmenu(wxMenu& menu) {
    if (!m_chatHistory) return;
    // The parent menu owns and deletes the submenu once it is appended.
    auto* sub = new wxMenu;
    BuildThinkingMenu(*sub);
    menu.AppendSubMenu(sub, "Thinking (" + ThinkingLevelTitle(m_chatHistory->m_think) + ")",
                       "Thinking override for this conversation");
}

// Returns the entry's image, scaled down to fit a square of kThumbnailSide, from the cache if
// possible. A bad index or an undecodable image gives an invalid wxImage, and failures are not
// cached.
wxImage MyFrame::GetAttachmentThumbnail(size_t index) {
    if (index >= m_attachments->entries.size()) return wxImage();
    const PendingAttachment& a = m_attachments->entries[index];
    const std::string key = AttachmentThumbnailKey(a);
    auto found = m_thumbnailCache.find(key);
    if (found != m_thumbnailCache.end()) return found->second;
    wxImage image = DecodeAttachmentImage(a);
    if (!image.IsOk()) return wxImage();
    if (image.GetWidth() > kThumbnailSide || image.GetHeight() > kThumbnailSide) {
        // The smaller ratio makes both sides fit and keeps the proportions: 480 x 960 gives
        // min(0.25, 0.5) = 0.25, so 120 x 240. Images that already fit are not enlarged. For a
        // strip of 4800 x 10 the height would come to 0.5 and be cut to 0, which the lower bound
        // raises to 1.
        const double scale = std::min(double(kThumbnailSide) / image.GetHeight(), double(kThumbnailSide) / image.GetWidth());
        const int w = std::max(1, int(image.GetWidth() * scale));
        const int h = std::max(1, int(image.GetHeight() * scale));
        image.Rescale(w, h, wxIMAGE_QUALITY_HIGH);
    }
    if (m_thumbnailCache.size() > kThumbnailCacheLimit) m_thumbnailCache.clear();
    m_thumbnailCache[key] = image;
    return image;
}

// False covers both a busy window and a file that could not be added. The focus returns to the
// composer only on success.
bool MyFrame::AttachImageFile(const std::string& path) {
    if (IsBusy() || !m_attachments->AddImageFile(path)) return false;
    RestoreComposerFocusDeferred();
    return true;
}

bool MyFrame::AttachTextFile(const std::string& path) {
    if (IsBusy()) return false;
    const wxULongLong size = wxFileName::GetSize(wxString::FromUTF8(path));
    // A size that cannot be read means the file is missing or inaccessible, so it is refused
    // before the comparison with the limit.
    if (size == wxInvalidSize) return false;
    // Larger texts are copied into the working folder, where the tools read them.
    if (size.GetValue() > kInlineTextLimit) return m_dropImporter.Import(path, TextFileImportKind(m_dropImporter));
    if (!m_attachments->AddTextFile(path)) return false;
    RestoreComposerFocusDeferred();
    return true;
}

void MyFrame::OnAttachFiles() {
    if (IsBusy()) return;
    if (m_attachments->entries.size() >= kMaxAttachments) {
        wxMessageBox(wxString::Format("Maximum of %zu attachments reached.\nRemove some before adding more.", kMaxAttachments),
                     "Attachment Limit", wxOK | wxICON_INFORMATION, this);
        return;
    }
    wxFileDialog dialog(this, "Attach files", wxEmptyString, wxEmptyString, kAttachWildcard,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
    if (dialog.ShowModal() != wxID_OK) return;
    wxArrayString paths;
    dialog.GetPaths(paths);
    AttachPickedFiles(paths);
}

// Attaches the files one by one, counting the outcomes for one closing message. A file that is
// already attached gets a notice but counts as neither attached nor failed.
void MyFrame::AttachPickedFiles(const wxArrayString& paths) {
    int attached = 0, failed = 0, unsupported = 0;
    for (const wxString& wxPath : paths) {
        // Checked for each file because the list grows inside the loop. With 8 entries and 3
        // picked files, two are attached, the third finds 10, and the message says 2. The return
        // also skips the summary below.
        if (m_attachments->entries.size() >= kMaxAttachments) {
            wxMessageBox(wxString::Format("Attached %d file(s). Remaining skipped (max %zu attachments).", attached,
                                          kMaxAttachments),
                         "Attachment Limit", wxOK | wxICON_INFORMATION, this);
            return;
        }
        const std::string path = wxPath.utf8_string();
        const std::string refusal = SpecialFileRefusal(path);
        if (!refusal.empty()) {
            m_chatDisplay->InsertSystemMessageAboveActive(refusal);
            ++failed;
            continue;
        }
        const std::string source = AttachmentSourceKey(path);
        if (m_attachments->HasSource(source)) {
            m_chatDisplay->InsertSystemMessageAboveActive(
                AlreadyAttachedNotice(wxFileName(wxPath).GetFullName().utf8_string()));
            continue;
        }
        // Remembered so that a successful call that added no entry can be told from one that did.
        const size_t entriesBefore = m_attachments->entries.size();
        const wxString ext = wxFileName(wxPath).GetExt().Lower();
        bool ok = false;
        if (ext == "pdf" || IsXlsxFileName(path) || ext == "docx" || IsCsvFileName(path) || IsZipFileName(path))
            ok = ImportDocument(path, ClassifyDroppedFile(path));
        else if (IsImageFileName(path))
            ok = AttachImageFile(path);
        else if (IsTextFileName(path))
            ok = AttachTextFile(path);
        else {
            ++unsupported;
            continue;
        }
        // The source key is what HasSource compares later. Without the size test, a call that
        // added nothing would overwrite the source of an older attachment.
        if (ok && m_attachments->entries.size() > entriesBefore)
            m_attachments->entries.back().source = source;
        ok ? ++attached : ++failed;
    }
    // The list of supported types is shown only if no file was attached or failed. Otherwise both
    // kinds of trouble are added up: one attached, one refused and one unsupported file give "2 of
    // 3".
    if (unsupported > 0 && attached == 0 && failed == 0)
        wxMessageBox("Unsupported file type.\n\nSupported: images (png, jpg, gif, bmp, webp), PDF, XLSX, DOCX, ZIP, and "
                     "text/code files (txt, md, json, cpp, h, py, js, csv, etc.).",
                     "Unsupported File", wxOK | wxICON_INFORMATION, this);
    else if (failed + unsupported > 0)
        ShowWarning(wxString::Format("%d of %zu file(s) could not be attached.", failed + unsupported, paths.size())
                        .utf8_string(),
                    "Attachment Warning");
}

// Builds the chip row anew from the entries. Each chip keeps its position in the list as its
// index, so the row has to be rebuilt when entries are added or removed.
void MyFrame::RebuildAttachmentChips() {
    // The argument true also destroys the old chip windows, not just their sizer items.
    m_chipSizer->Clear(true);
    if (m_attachments->entries.empty()) {
        m_thumbnailCache.clear();
        m_chipPanel->Hide();
    } else {
        // Chip callbacks hold this token weakly and return if the window is gone or closing.
        std::weak_ptr<int> life = m_lifetime;
        for (size_t i = 0; i < m_attachments->entries.size(); ++i) {
            const PendingAttachment& a = m_attachments->entries[i];
            AttachmentChipInfo info;
            info.isImage = a.kind == PendingAttachmentKind::Image;
            info.name = a.name;
            info.detail = AttachmentChipLabel(a.kind);
            info.sizeBytes = a.byteSize;
            if (info.isImage) info.thumbnail = GetAttachmentThumbnail(i);
            auto onRemove = [this, life](size_t index) {
                if (!life.expired() && !m_closing) m_attachments->Remove(index);
            };
            auto onOpen = [this, life](size_t index) {
                // The index is tested again because the list may have become shorter since the
                // chip was made.
                if (life.expired() || m_closing || index >= m_attachments->entries.size())
                    return;
                const PendingAttachment& a = m_attachments->entries[index];
                if (a.kind != PendingAttachmentKind::Image)
                    return;
                wxImage image;
                {
                    // The full image is decoded again, since the thumbnail is reduced. The inner
                    // block ends the busy cursor before the lightbox opens.
                    wxBusyCursor busy;
                    image = DecodeAttachmentImage(a);
                }
                if (!image.IsOk()) {
                    wxBell();
                    return;
                }
                CwShowImageLightbox(*this, image, Theme().window_bg, Theme().text, wxString::FromUTF8(a.name),
                                    {});
            };
            auto* chip = new AttachmentChip(m_chipPanel, i, std::move(info), Theme(), onRemove, onOpen);
            m_chipSizer->Add(chip, 0, wxRIGHT | wxBOTTOM, FromDIP(8));
        }
        m_chipPanel->Show();
        m_chipPanel->Layout();
    }
    // Showing, hiding or wrapping the row changes its height, so the panels around it are laid out
    // from the inside out.
    if (m_composerPanel) m_composerPanel->Layout();
    if (m_mainPanel) m_mainPanel->Layout();
}
