#include "ui/sidebar/conversation_sidebar.h"

#include "app/themes.h"
#include "conversation/conversation_ids.h"
#include "sidebar/chat_drag_payload.h"
#include "sidebar/sidebar_utils.h"
#include "ui/sidebar/chat_drag_drop.h"
#include "ui/widgets/hover_tile.h"
#include "ui/widgets/scroll_rail.h"

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <map>

using sidebar::AccentButtonColour;
using sidebar::HoverTint;
using sidebar::MixColours;
using sidebar::ProjectTagColour;
using sidebar::RowBaseColour;
using sidebar::SearchFieldColour;

namespace {

constexpr int kBucketHeight = 24;
constexpr int kRowHeight = 66;
constexpr int kItemGap = 6; // above every date header and row, and at their sides
constexpr int kScrollUnit = 8;

const wxString& Glyph(const char* utf8) {
    // Each literal is decoded once; CI's locale would turn a narrow literal into nothing.
    static std::map<const char*, wxString> cache;
    auto it = cache.find(utf8);
    if (it == cache.end())
        it = cache.emplace(utf8, wxString::FromUTF8(utf8)).first;
    return it->second;
}

constexpr const char* kChevron = "\xE2\x9D\xAF";   // ❯
constexpr const char* kCollapsed = "\xE2\x96\xB6"; // ▶
constexpr const char* kExpanded = "\xE2\x96\xBC";  // ▼

bool IsDarkTheme(const ThemeData& theme) {
    return theme.name == "dark";
}

wxString Wx(const std::string& utf8) {
    return wxString::FromUTF8(utf8);
}

} // namespace

// --- the sidebar -----------------------------------------------------------------------------

namespace {

// Every sidebar of the process, so that a change made in one window reaches the others.
std::vector<ConversationSidebar*>& LiveSidebars() {
    static std::vector<ConversationSidebar*> sidebars;
    return sidebars;
}

// The relative times ("Just now", "5 min ago") move on, and changes made by other windows
// or programs show up, at least this often.
constexpr int kTimeRefreshMs = 30000;

} // namespace

ConversationSidebar::ConversationSidebar(wxWindow* parent, const ThemeData& theme, Callbacks callbacks,
                                         const std::vector<std::string>& collapsedProjectIds)
    : m_cb(std::move(callbacks)), m_theme(&theme), m_model(collapsedProjectIds),
      m_folder(GetConversationsDir()) {
    m_root = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    BuildLayout();
    BindEvents();
    m_root->Hide();
    m_timeTimer = std::make_unique<RelativeTimeTimer>(this);
    m_timeTimer->Start(kTimeRefreshMs);
    LiveSidebars().push_back(this);
}

ConversationSidebar::~ConversationSidebar() {
    auto& live = LiveSidebars();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    // The windows go with the sidebar: their handlers point at it. Anything they queue
    // while being destroyed is dropped.
    m_lifetime.reset();
    m_timeTimer.reset();
    delete m_root;
}

void ConversationSidebar::RelativeTimeTimer::Notify() {
    if (m_sidebar->m_root->IsShown() && m_sidebar->m_refreshCount > 0)
        m_sidebar->Refresh(m_sidebar->m_model.CurrentPath());
}

void ConversationSidebar::TellOtherSidebars(const std::vector<std::string>& paths) {
    for (ConversationSidebar* other : LiveSidebars()) {
        if (other == this)
            continue;
        other->InvalidateCachedMetadata(paths);
        other->Defer([other] {
            if (other->m_root->IsShown())
                other->Refresh(other->m_model.CurrentPath());
        });
    }
}

void ConversationSidebar::Defer(std::function<void()> f) {
    if (!m_lifetime)
        return;
    std::weak_ptr<int> life = m_lifetime;
    m_root->CallAfter([life, f = std::move(f)] {
        if (!life.expired())
            f();
    });
}

void ConversationSidebar::Bell() {
    wxBell();
}

void ConversationSidebar::BuildLayout() {
    const ThemeData& theme = *m_theme;
    m_root->SetBackgroundColour(theme.sidebar_bg);
    m_root->SetMinSize(wxSize(360, -1));
    auto* rootSizer = new wxBoxSizer(wxHORIZONTAL);

    m_content =
        new wxPanel(m_root, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_content->SetBackgroundColour(theme.sidebar_bg);
    auto* column = new wxBoxSizer(wxVERTICAL);

    m_newChatButton =
        new wxButton(m_content, wxID_ANY, "+ New Chat", wxDefaultPosition, wxSize(-1, 42), wxBORDER_NONE);
    m_newChatButton->SetFont(MonospaceFont(11, 500));
    column->Add(m_newChatButton, 0, wxEXPAND | wxALL, 8);

    m_newWindowButton =
        new wxButton(m_content, wxID_ANY, "+ New Window", wxDefaultPosition, wxSize(-1, 34), wxBORDER_NONE);
    m_newWindowButton->SetFont(MonospaceFont(10, 400));
    column->Add(m_newWindowButton, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    CwHoverTile::Bind(
        m_newWindowButton, [this]() -> const ThemeData& { return *m_theme; },
        [](const ThemeData& t) { return t.surface; }, nullptr);

    m_search = new wxTextCtrl(m_content, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 32),
                              wxBORDER_SIMPLE | wxTE_PROCESS_ENTER);
    m_search->SetFont(MonospaceFont(10, 400));
    m_search->SetToolTip("Search conversations. Use Up/Down to choose a result and Enter to open.");
    column->Add(m_search, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);

    m_archiveFooter = new wxPanel(m_content, wxID_ANY, wxDefaultPosition, wxSize(-1, 40), wxBORDER_NONE);
    m_archiveFooter->SetMinSize(wxSize(-1, 40));
    m_archiveFooter->SetCursor(wxCursor(wxCURSOR_HAND));
    auto* footerSizer = new wxBoxSizer(wxHORIZONTAL);
    m_archiveFooterStrip =
        new wxPanel(m_archiveFooter, wxID_ANY, wxDefaultPosition, wxSize(3, -1), wxBORDER_NONE);
    m_archiveFooterStrip->SetCursor(wxCursor(wxCURSOR_HAND));
    footerSizer->Add(m_archiveFooterStrip, 0, wxEXPAND);
    m_archiveFooterLabel =
        new wxStaticText(m_archiveFooter, wxID_ANY, wxString::FromUTF8("\xE2\x86\x90  Back to chats"));
    m_archiveFooterLabel->SetFont(MonospaceFont(10, 700));
    m_archiveFooterLabel->SetCursor(wxCursor(wxCURSOR_HAND));
    footerSizer->Add(m_archiveFooterLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
    footerSizer->AddStretchSpacer(1);
    m_archiveFooterCount = new wxStaticText(m_archiveFooter, wxID_ANY, "ARCHIVED");
    m_archiveFooterCount->SetFont(MonospaceFont(8, 700));
    m_archiveFooterCount->SetCursor(wxCursor(wxCURSOR_HAND));
    footerSizer->Add(m_archiveFooterCount, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 12);
    m_archiveFooter->SetSizer(footerSizer);
    m_archiveFooter->Hide();

    m_listHost = new wxPanel(m_content, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_list = new SidebarListCanvas(m_listHost, this);
    m_dropTarget = new HeaderDropTarget(this, m_list);
    m_list->SetDropTarget(m_dropTarget);
    m_scrollRail =
        new CwScrollRail(m_content, m_listHost, m_list, [this]() -> const ThemeData& { return *m_theme; });
    auto* listRow = new wxBoxSizer(wxHORIZONTAL);
    listRow->Add(m_listHost, 1, wxEXPAND);
    listRow->Add(m_scrollRail, 0, wxEXPAND);
    column->Add(listRow, 1, wxEXPAND);
    column->Add(m_archiveFooter, 0, wxEXPAND | wxALL, 8);
    m_content->SetSizer(column);

    rootSizer->Add(m_content, 1, wxEXPAND);
    m_resizeGrip = new wxPanel(m_root, wxID_ANY, wxDefaultPosition, wxSize(5, -1), wxBORDER_NONE);
    m_resizeGrip->SetMinSize(wxSize(5, -1));
    m_resizeGrip->SetCursor(wxCursor(wxCURSOR_SIZEWE));
    rootSizer->Add(m_resizeGrip, 0, wxEXPAND);
    m_root->SetSizer(rootSizer);

    ApplyTheme(theme);
    ShowSearchPlaceholder();
    UpdateArchiveFooter();
}

void ConversationSidebar::BindEvents() {
    m_resizeGrip->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
        BeginResize(m_resizeGrip->ClientToScreen(e.GetPosition()).x);
        if (!m_resizeGrip->HasCapture())
            m_resizeGrip->CaptureMouse();
    });
    m_resizeGrip->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
        if (m_resizing)
            ResizeTo(m_resizeGrip->ClientToScreen(e.GetPosition()).x);
    });
    m_resizeGrip->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
        if (m_resizeGrip->HasCapture())
            m_resizeGrip->ReleaseMouse();
        EndResize(true);
    });
    m_resizeGrip->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { EndResize(false); });

    m_newChatButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (m_cb.newChat)
            m_cb.newChat();
    });
    m_newWindowButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (m_cb.newWindow)
            m_cb.newWindow();
    });

    for (wxWindow* w : std::initializer_list<wxWindow*>{m_archiveFooter, m_archiveFooterStrip,
                                                        m_archiveFooterLabel, m_archiveFooterCount}) {
        w->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { Defer([this] { ToggleArchiveMode(); }); });
        w->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
            StyleArchiveFooter(true);
            e.Skip();
        });
        w->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
            Defer([this] {
                const wxRect r = m_archiveFooter->GetScreenRect();
                if (!r.Contains(wxGetMousePosition()))
                    StyleArchiveFooter(false);
            });
            e.Skip();
        });
    }

    m_search->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        if (!m_searchPlaceholderShown)
            ApplySearch();
    });
    m_search->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        HideSearchPlaceholder();
        e.Skip();
    });
    m_search->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        // The focus leaves after this handler; the placeholder waits until it has.
        Defer([this] {
            if (m_search->GetValue().empty())
                ShowSearchPlaceholder();
        });
        e.Skip();
    });
    m_search->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
        switch (e.GetKeyCode()) {
        case WXK_ESCAPE:
            ClearSearch();
            m_list->SetFocus();
            return;
        case WXK_DOWN:
            MoveSelection(1, false);
            return;
        case WXK_UP:
            MoveSelection(-1, false);
            return;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            MoveSelection(0, true);
            return;
        default:
            e.Skip();
        }
    });
    m_search->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { MoveSelection(0, true); });

    m_root->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (!HandleKey(e.GetKeyCode(), e.ControlDown() || e.RawControlDown(), e.ShiftDown(), e.AltDown(),
                       wxWindow::FindFocus()))
            e.Skip();
    });
}

void ConversationSidebar::ApplyTheme(const ThemeData& theme) {
    m_theme = &theme;
    m_root->SetBackgroundColour(theme.sidebar_bg);
    m_content->SetBackgroundColour(theme.sidebar_bg);
    m_newChatButton->SetBackgroundColour(AccentButtonColour(theme));
    m_newChatButton->SetForegroundColour(wxColour(255, 255, 255));
    m_newWindowButton->SetBackgroundColour(theme.surface);
    m_newWindowButton->SetForegroundColour(theme.text);
    m_search->SetBackgroundColour(SearchFieldColour(theme));
    m_search->SetForegroundColour(m_searchPlaceholderShown ? theme.text_muted : theme.text);
    m_listHost->SetBackgroundColour(theme.sidebar_bg);
    m_scrollRail->ApplyTheme();
    StyleArchiveFooter(false);
    m_resizeGrip->SetBackgroundColour(theme.divider);
    m_list->ApplyTheme();
    m_root->Refresh();
}

void ConversationSidebar::Refresh(const std::string& currentPath) {
    if (!m_list)
        return;
    ++m_refreshCount;
    int vx = 0, vy = 0;
    m_list->GetViewStart(&vx, &vy);
    const bool changed = m_refreshCount == 1 || currentPath != m_model.CurrentPath();
    const std::vector<ConversationEntry>& entries = m_scanner.Scan(m_folder);
    m_model.Rebuild(entries, currentPath, wxDateTime::Now(), m_scanner.Generation());
    UpdateArchiveFooter();
    m_list->Relayout();
    if (changed && !currentPath.empty()) {
        Defer([this, currentPath] { ScrollRowIntoView(currentPath); });
    } else if (m_model.Query().empty()) {
        Defer([this, vy] { m_list->Scroll(-1, vy); });
    }
}

void ConversationSidebar::InvalidateCachedMetadata(const std::vector<std::string>& paths) {
    std::vector<std::string> nonEmpty;
    for (const std::string& p : paths)
        if (!p.empty())
            nonEmpty.push_back(p);
    m_scanner.Invalidate(nonEmpty);
}

bool ConversationSidebar::IsPathPinned(const std::string& path) const {
    if (const CachedConversationMetadata* meta = m_scanner.Find(path))
        return meta->pinned;
    const SidebarRow* row = m_model.FindRow(path);
    return row && row->pinned;
}

void ConversationSidebar::ClearSelection() {
    m_model.ClearSelection();
    m_list->SetHover("", false);
    m_list->Refresh();
}

void ConversationSidebar::OpenedChat(const std::string& path) {
    m_model.OpenedChat(path);
    m_list->Refresh();
}

void ConversationSidebar::SelectVisiblePath(const std::string& path, bool open) {
    if (!m_model.SelectVisiblePath(path)) {
        Bell();
        return;
    }
    m_list->SetHover("", false);
    m_list->Refresh();
    ScrollRowIntoView(path);
    m_list->SetFocus();
    if (open && m_cb.openConversation)
        Defer([this, path] {
            if (m_cb.openConversation)
                m_cb.openConversation(path);
        });
}

void ConversationSidebar::MoveSelection(int delta, bool open) {
    const int index = m_model.MoveTarget(delta);
    if (index < 0) {
        Bell();
        return;
    }
    SelectVisiblePath(m_model.VisiblePaths()[static_cast<size_t>(index)], open);
}

void ConversationSidebar::ScrollRowIntoView(const std::string& path) {
    int top = 0, height = 0;
    if (!m_list->RowBounds(path, top, height))
        return;
    int ux = 0, uy = 0;
    m_list->GetScrollPixelsPerUnit(&ux, &uy);
    if (uy < 1)
        return;
    int vx = 0, vy = 0;
    m_list->GetViewStart(&vx, &vy);
    const int h = m_list->GetClientSize().GetHeight();
    if (top < vy * uy)
        m_list->Scroll(-1, std::max(0, top / uy));
    else if (top + height > vy * uy + h)
        m_list->Scroll(-1, (std::max(0, top + height - h) + uy - 1) / uy);
}

void ConversationSidebar::OnRowClick(const std::string& path, bool ctrl, bool shift) {
    if (path.empty())
        return;
    const bool open = m_model.ClickRow(path, ctrl, shift);
    m_list->SetHover("", false);
    m_list->Refresh();
    m_list->SetFocus();
    if (open && m_cb.openConversation)
        Defer([this, path] {
            if (m_cb.openConversation)
                m_cb.openConversation(path);
        });
}

void ConversationSidebar::OnRowRightClick(const std::string& path) {
    if (path.empty())
        return;
    m_model.RightClickRow(path);
    m_list->Refresh();
    m_list->SetFocus();
    Defer([this, path] { ShowChatContextMenuFor(path); });
}

void ConversationSidebar::ShowChatContextMenuFor(const std::string& path) {
    const std::vector<std::string> paths = m_model.ContextMenuPaths(path);
    if (!m_model.Items().empty() && m_cb.showChatContextMenu)
        m_cb.showChatContextMenu(paths, m_root);
}

std::vector<std::string> ConversationSidebar::DragPathsFor(const std::string& path) const {
    if (path.empty())
        return {};
    if (m_model.IsSelected(path))
        return std::vector<std::string>(m_model.Selection().begin(), m_model.Selection().end());
    return {path};
}

void ConversationSidebar::StartChatDrag(const std::string& path, wxWindow* source) {
    const std::vector<std::string> paths = DragPathsFor(path);
    if (paths.empty())
        return;
    ChatPathsDataObject data;
    const std::string payload = BuildChatPathsPayload(paths);
    data.SetData(payload.size(), payload.data());
    if (dragLoopForTesting) {
        dragLoopForTesting(data, source ? source : m_list);
        return;
    }
    wxDropSource drag(data, source ? source : m_list);
    drag.DoDragDrop(wxDrag_DefaultMove); // the drop target's callback does the move
}

void ConversationSidebar::SetHeaderDropHighlight(const std::string& groupKey, bool on) {
    if (on)
        m_dropHighlight = groupKey;
    else if (m_dropHighlight == groupKey)
        m_dropHighlight.clear();
    else
        return;
    m_list->Refresh();
}

void ConversationSidebar::DropChatPaths(const std::vector<std::string>& paths, const std::string& groupKey) {
    const std::vector<std::string> kept = DroppableConversationPaths(paths, m_folder);
    if (kept.empty() || groupKey.empty())
        return;
    const std::string projectId = groupKey == kUnassignedGroupKey ? std::string() : groupKey;
    // The move may ask questions; it runs once the system's drag is over.
    Defer([this, kept, projectId] {
        if (m_cb.moveChatsToProject)
            m_cb.moveChatsToProject(kept, projectId);
    });
}

void ConversationSidebar::DropFiles(const wxArrayString& files) {
    if (files.empty())
        return;
    Defer([this, files] {
        if (m_cb.dropFiles)
            m_cb.dropFiles(files);
    });
}

void ConversationSidebar::OnHeaderClick(const std::string& groupKey) {
    if (!m_model.ToggleGroup(groupKey))
        return;
    if (m_cb.collapsedProjectsChanged) {
        const auto& collapsed = m_model.CollapsedProjects();
        m_cb.collapsedProjectsChanged(std::vector<std::string>(collapsed.begin(), collapsed.end()));
    }
    Refresh(m_model.CurrentPath());
}

void ConversationSidebar::OnHeaderRightClick(const std::string& groupKey, wxWindow* anchor) {
    if (m_cb.showProjectHeaderContextMenu)
        m_cb.showProjectHeaderContextMenu(groupKey == kUnassignedGroupKey ? std::string() : groupKey, anchor);
}

bool ConversationSidebar::HandleKey(int key, bool ctrl, bool shift, bool alt, wxWindow* focused) {
    if (ctrl && (key == 'F' || key == 'f' || key == 'K' || key == 'k')) {
        HideSearchPlaceholder();
        m_search->SetFocus();
        m_search->SelectAll();
        return true;
    }
    if (focused && (dynamic_cast<wxTextCtrl*>(focused) || dynamic_cast<wxButton*>(focused)))
        return false;
    if (key == WXK_DELETE || key == WXK_NUMPAD_DELETE) {
        if (m_cb.isBusy && m_cb.isBusy()) {
            Bell();
        } else if (m_model.Selection().empty()) {
            Bell();
        } else {
            std::vector<std::string> paths(m_model.Selection().begin(), m_model.Selection().end());
            Defer([this, paths] {
                if (m_cb.deleteConversations)
                    m_cb.deleteConversations(paths);
            });
        }
        return true;
    }
    if (ctrl || shift || alt)
        return false;
    const std::vector<std::string>& visible = m_model.VisiblePaths();
    switch (key) {
    case WXK_DOWN:
        MoveSelection(1, false);
        return true;
    case WXK_UP:
        MoveSelection(-1, false);
        return true;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        MoveSelection(0, true);
        return true;
    case WXK_ESCAPE:
        if (m_model.ArchiveMode()) {
            m_model.SetArchiveMode(false);
            ClearSelection();
            ClearSearch();
            ShowSearchPlaceholder();
            Refresh(m_model.CurrentPath());
            return true;
        }
        if (!m_model.Selection().empty()) {
            ClearSelection();
            return true;
        }
        return false;
    case WXK_HOME:
    case WXK_END:
        if (visible.empty())
            Bell();
        else
            SelectVisiblePath(key == WXK_HOME ? visible.front() : visible.back(), false);
        return true;
    default:
        return false;
    }
}

void ConversationSidebar::ApplySearch() {
    const wxString text = m_searchPlaceholderShown ? wxString() : m_search->GetValue();
    const std::string query = Utf8FromWxString(text.Lower());
    const bool wasActive = !m_model.Query().empty();
    m_model.SetQuery(query);
    if (wasActive != !query.empty()) {
        Refresh(m_model.CurrentPath());
        return;
    }
    if (query.empty())
        return;
    m_model.Filter(query);
    m_list->Relayout();
    m_list->Scroll(-1, 0);
}

void ConversationSidebar::ClearSearch() {
    m_searchPlaceholderShown = false;
    m_search->ChangeValue(wxString());
    m_search->SetForegroundColour(m_theme->text);
    if (!m_model.Query().empty()) {
        m_model.SetQuery("");
        Refresh(m_model.CurrentPath());
    }
    if (wxWindow::FindFocus() != m_search)
        ShowSearchPlaceholder();
}

void ConversationSidebar::ShowSearchPlaceholder() {
    if (!m_search || wxWindow::FindFocus() == m_search || !m_search->GetValue().empty())
        return;
    m_searchPlaceholderShown = true;
    m_search->ChangeValue(m_model.ArchiveMode() ? "Search archived..." : "Search conversations...");
    m_search->SetForegroundColour(m_theme->text_muted);
}

void ConversationSidebar::HideSearchPlaceholder() {
    if (!m_searchPlaceholderShown)
        return;
    m_searchPlaceholderShown = false;
    m_search->ChangeValue(wxString());
    m_search->SetForegroundColour(m_theme->text);
}

void ConversationSidebar::ToggleArchiveMode() {
    const bool before = m_model.ArchiveMode();
    const bool after = before ? false : m_model.ArchivedCount() > 0;
    if (after == before)
        return;
    m_model.SetArchiveMode(after);
    ClearSelection();
    ClearSearch();
    ShowSearchPlaceholder();
    Refresh(m_model.CurrentPath());
}

void ConversationSidebar::UpdateArchiveFooter() {
    if (!m_archiveFooter || !m_archiveFooterLabel || !m_archiveFooterCount)
        return;
    const bool archive = m_model.ArchiveMode();
    // Labels, tooltips and the layout are a function of these two alone.
    const std::pair<bool, size_t> state(archive, m_model.ArchivedCount());
    if (m_footerStateSet && state == m_footerState)
        return;
    m_footerStateSet = true;
    m_footerState = state;
    wxString tip;
    if (archive) {
        m_archiveFooterLabel->SetLabel(wxString::FromUTF8("\xE2\x86\x90  Back to chats"));
        m_archiveFooterCount->SetLabel(
            wxString::FromUTF8("ARCHIVED \xC2\xB7 " + std::to_string(m_model.ArchivedCount())));
        tip = "Return to your conversations (Esc)";
    } else {
        m_archiveFooterLabel->SetLabel("Archived chats");
        m_archiveFooterCount->SetLabel(
            wxString::FromUTF8(std::to_string(m_model.ArchivedCount()) + "  \xE2\x86\x92"));
        tip = "Browse archived conversations";
    }
    for (wxWindow* w :
         std::initializer_list<wxWindow*>{m_archiveFooter, m_archiveFooterLabel, m_archiveFooterCount})
        w->SetToolTip(tip);
    const bool show = archive || m_model.ArchivedCount() > 0;
    if (show != m_footerShown) {
        m_footerShown = show;
        m_archiveFooter->Show(show);
        StyleArchiveFooter(false);
    }
    m_archiveFooter->Layout();
    if (m_searchPlaceholderShown)
        m_search->ChangeValue(archive ? "Search archived..." : "Search conversations...");
    m_content->Layout();
}

void ConversationSidebar::StyleArchiveFooter(bool hovered) {
    if (!m_archiveFooter)
        return;
    const ThemeData& t = *m_theme;
    const wxColour base = MixColours(RowBaseColour(t), t.accent, 14);
    const wxColour bg = hovered ? MixColours(base, t.text, 9) : base;
    m_archiveFooter->SetBackgroundColour(bg);
    m_archiveFooterLabel->SetBackgroundColour(bg);
    m_archiveFooterCount->SetBackgroundColour(bg);
    m_archiveFooterStrip->SetBackgroundColour(t.accent);
    m_archiveFooterLabel->SetForegroundColour(hovered ? (IsDarkTheme(t) ? t.assistant_accent : t.accent)
                                                      : t.text);
    m_archiveFooterCount->SetForegroundColour(t.text_muted);
    m_archiveFooter->Refresh();
}

void ConversationSidebar::BeginResize(int screenX) {
    m_resizing = true;
    m_resizeStartX = screenX;
    m_resizeStartWidth = m_root->GetMinSize().GetWidth();
}

void ConversationSidebar::ResizeTo(int screenX) {
    if (!m_resizing)
        return;
    int width = std::clamp(m_resizeStartWidth + (screenX - m_resizeStartX), 300, 600);
    const int current = m_root->GetMinSize().GetWidth();
    // Wider only as far as the row has room beside what its other items need: the drag never
    // cuts the transcript or the composer.
    if (wxSizer* holder = m_root->GetContainingSizer(); holder && width > current) {
        const int room = holder->GetSize().GetWidth() - (holder->GetMinSize().GetWidth() - current);
        width = std::min(width, std::max(current, room));
    }
    if (width == current)
        return;
    m_root->SetMinSize(wxSize(width, -1));
    if (wxSizer* holder = m_root->GetContainingSizer())
        holder->Layout();
    else if (m_root->GetParent())
        m_root->GetParent()->Layout();
}

void ConversationSidebar::EndResize(bool report) {
    if (!m_resizing)
        return;
    m_resizing = false;
    if (report && m_cb.sidebarWidthChanged)
        m_cb.sidebarWidthChanged(m_root->GetMinSize().GetWidth());
}

// --- the list --------------------------------------------------------------------------------

SidebarListCanvas::SidebarListCanvas(wxWindow* parent, ConversationSidebar* sidebar)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxVSCROLL | wxWANTS_CHARS | wxBORDER_NONE),
      m_sidebar(sidebar) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetScrollRate(0, kScrollUnit);
    SetCursor(wxCursor(wxCURSOR_HAND));
    m_headerFont = MonospaceFont(10, 700);
    m_bucketFont = MonospaceFont(8, 700);
    m_chevronFont = MonospaceFont(13, 700);
    m_titleFont = MonospaceFont(11, 700);
    m_timeFont = MonospaceFont(9, 400);
    m_tagFont = MonospaceFont(8, 500);
    m_badgeFont = MonospaceFont(9, 700);
    {
        wxClientDC dc(this);
        dc.SetFont(m_headerFont);
        // The header's tallest part: its labels with 14 px above and below, or the badge with 10.
        m_headerHeight = std::max(dc.GetCharHeight() + 28, 42);
    }
    Bind(wxEVT_PAINT, &SidebarListCanvas::OnPaint, this);
    Bind(wxEVT_SIZE, &SidebarListCanvas::OnSize, this);
    for (const wxEventTypeTag<wxMouseEvent>& type :
         {wxEVT_MOTION, wxEVT_LEAVE_WINDOW, wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_RIGHT_UP})
        Bind(type, &SidebarListCanvas::OnMouse, this);
}

void SidebarListCanvas::ApplyTheme() {
    SetBackgroundColour(m_sidebar->m_theme->sidebar_bg);
    Refresh();
}

void SidebarListCanvas::Relayout() {
    m_placed.clear();
    int y = 0;
    for (const SidebarItem& item : m_sidebar->m_model.Items()) {
        if (!item.shown)
            continue;
        int h = 0;
        switch (item.kind) {
        case SidebarItem::Kind::ProjectHeader:
            h = m_headerHeight;
            break;
        case SidebarItem::Kind::BucketHeader:
            h = kItemGap + kBucketHeight;
            break;
        case SidebarItem::Kind::Row:
            h = kItemGap + kRowHeight;
            break;
        }
        m_placed.push_back({&item, y, h});
        y += h;
    }
    m_contentHeight = y;
    if (!m_hoverPath.empty() && !m_sidebar->m_model.FindRow(m_hoverPath))
        m_hoverPath.clear();
    if (!m_hoverActionsPath.empty() && !m_sidebar->m_model.FindRow(m_hoverActionsPath))
        m_hoverActionsPath.clear();
    SetVirtualSize(-1, m_contentHeight);
    Refresh();
}

void SidebarListCanvas::OnSize(wxSizeEvent& event) {
    SetVirtualSize(-1, m_contentHeight);
    Refresh();
    event.Skip();
}

const SidebarListCanvas::Placed* SidebarListCanvas::PlacedAt(int y) const {
    auto it = std::upper_bound(m_placed.begin(), m_placed.end(), y,
                               [](int v, const Placed& p) { return v < p.top; });
    if (it == m_placed.begin())
        return nullptr;
    --it;
    return y < it->top + it->height ? &*it : nullptr;
}

wxRect SidebarListCanvas::RowRect(const Placed& p) const {
    const int width = GetClientSize().GetWidth();
    if (p.item->kind == SidebarItem::Kind::ProjectHeader)
        return wxRect(0, p.top, width, p.height);
    return wxRect(kItemGap, p.top + kItemGap, std::max(0, width - 2 * kItemGap), p.height - kItemGap);
}

wxRect SidebarListCanvas::ActionsRect(const wxRect& row) const {
    return wxRect(row.GetRight() + 1 - 8 - 32, row.y + (row.height - 28) / 2, 32, 28);
}

wxRect SidebarListCanvas::TagRect(const wxRect& row, const SidebarRow& data, wxDC* dc) const {
    const std::string text = ProjectTagDisplayText(ProjectTagText(data.projectId, data.projectName));
    if (text.empty())
        return wxRect();
    wxCoord w = 0, h = 0;
    if (dc) {
        dc->GetTextExtent(Wx(text), &w, &h, nullptr, nullptr, &m_tagFont);
    } else {
        wxClientDC cdc(const_cast<SidebarListCanvas*>(this));
        cdc.GetTextExtent(Wx(text), &w, &h, nullptr, nullptr, &m_tagFont);
    }
    const int width = std::clamp(static_cast<int>(w) + 16, 42, 104);
    const wxRect actions = ActionsRect(row);
    const int right = actions.x - 6;
    // On the time line, below the title.
    const int lineTop = row.y + 9 + 20 + 3;
    return wxRect(right - width, lineTop, width, 20);
}

bool SidebarListCanvas::RowBounds(const std::string& path, int& top, int& height) const {
    for (const Placed& p : m_placed) {
        if (p.item->kind == SidebarItem::Kind::Row && p.item->key == path) {
            top = p.top;
            height = p.height;
            return true;
        }
    }
    return false;
}

SidebarListCanvas::Hit SidebarListCanvas::HitTest(const wxPoint& pt) const {
    Hit hit;
    const Placed* p = PlacedAt(pt.y);
    if (!p)
        return hit;
    const wxRect r = RowRect(*p);
    if (!r.Contains(pt))
        return hit;
    hit.item = p->item;
    switch (p->item->kind) {
    case SidebarItem::Kind::ProjectHeader:
        hit.part = Part::ProjectHeader;
        break;
    case SidebarItem::Kind::BucketHeader:
        hit.part = Part::BucketHeader;
        break;
    case SidebarItem::Kind::Row:
        hit.part = ActionsRect(r).Contains(pt) ? Part::RowActions : Part::Row;
        // The accent bar at the left edge is not a click target.
        if (hit.part == Part::Row && pt.x < r.x + 4)
            hit.part = Part::None;
        break;
    }
    return hit;
}

wxPoint SidebarListCanvas::CentreOf(const std::string& key) const {
    for (const Placed& p : m_placed)
        if (p.item->key == key) {
            const wxRect r = RowRect(p);
            return wxPoint(r.x + r.width / 3, r.y + r.height / 2);
        }
    return wxPoint(-1, -1);
}

wxPoint SidebarListCanvas::ActionsCentreOf(const std::string& path) const {
    for (const Placed& p : m_placed)
        if (p.item->key == path) {
            const wxRect a = ActionsRect(RowRect(p));
            return wxPoint(a.x + a.width / 2, a.y + a.height / 2);
        }
    return wxPoint(-1, -1);
}

wxColour SidebarListCanvas::RowBackground(const std::string& path) const {
    const ThemeData& t = *m_sidebar->m_theme;
    const wxColour base = RowBaseColour(t);
    const SidebarListModel& model = m_sidebar->m_model;
    if (!path.empty() && path == model.CurrentPath())
        return MixColours(base, AccentButtonColour(t), 38);
    if (model.IsSelected(path))
        return MixColours(base, t.accent, 30);
    return base;
}

void SidebarListCanvas::SetHover(const std::string& path, bool overActions) {
    const std::string actions = overActions ? path : std::string();
    if (path == m_hoverPath && actions == m_hoverActionsPath)
        return;
    auto refreshRow = [this](const std::string& p) {
        int top = 0, h = 0;
        if (p.empty() || !RowBounds(p, top, h))
            return;
        const wxPoint at = CalcScrolledPosition(wxPoint(0, top));
        RefreshRect(wxRect(0, at.y, GetClientSize().GetWidth(), h));
    };
    refreshRow(m_hoverPath);
    m_hoverPath = path;
    m_hoverActionsPath = actions;
    refreshRow(m_hoverPath);
}

void SidebarListCanvas::UpdateTooltip(const Hit& hit, const wxPoint& pt) {
    wxString tip;
    if (hit.part == Part::RowActions) {
        tip = "Conversation actions";
    } else if (hit.part == Part::Row && hit.item && hit.item->row) {
        const SidebarRow& row = *hit.item->row;
        const std::string tag = ProjectTagText(row.projectId, row.projectName);
        const Placed* p = PlacedAt(pt.y);
        if (!tag.empty() && p && TagRect(RowRect(*p), row, nullptr).Contains(pt))
            tip = Wx(tag);
        else
            tip = Wx(row.title);
    }
    if (tip == m_tooltip)
        return;
    m_tooltip = tip;
    if (tip.empty())
        UnsetToolTip();
    else
        SetToolTip(tip);
}

void SidebarListCanvas::OnMouse(wxMouseEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEAVE_WINDOW) {
        SetHover("", false);
        event.Skip();
        return;
    }
    const wxPoint pt = CalcUnscrolledPosition(event.GetPosition());
    const Hit hit = HitTest(pt);
    const bool onRow = hit.part == Part::Row || hit.part == Part::RowActions;
    const std::string path = onRow ? hit.item->key : std::string();
    if (type == wxEVT_MOTION && m_dragArmed) {
        if (!event.LeftIsDown()) {
            m_dragArmed = false;
        } else {
            const wxPoint d = event.GetPosition() - m_dragPressPoint;
            if (d.x * d.x + d.y * d.y > 24) {
                m_dragArmed = false;
                m_sidebar->StartChatDrag(m_dragPath, this);
                return;
            }
        }
    }
    if (type == wxEVT_MOTION) {
        SetHover(path, hit.part == Part::RowActions);
        UpdateTooltip(hit, pt);
        event.Skip();
        return;
    }
    if (type == wxEVT_LEFT_DOWN) {
        m_dragArmed = hit.part == Part::Row;
        m_dragPath = path;
        m_dragPressPoint = event.GetPosition();
        SetFocus();
        event.Skip();
        return;
    }
    if (type == wxEVT_LEFT_UP) {
        m_dragArmed = false;
        if (hit.part == Part::ProjectHeader)
            m_sidebar->OnHeaderClick(hit.item->key);
        else if (hit.part == Part::Row)
            m_sidebar->OnRowClick(path, event.ControlDown() || event.RawControlDown(), event.ShiftDown());
        else if (hit.part == Part::RowActions)
            m_sidebar->OnRowRightClick(path);
        return;
    }
    if (type == wxEVT_RIGHT_UP) {
        if (hit.part == Part::ProjectHeader)
            m_sidebar->OnHeaderRightClick(hit.item->key, this);
        else if (onRow)
            m_sidebar->OnRowRightClick(path);
        return;
    }
    event.Skip();
}

void SidebarListCanvas::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    DoPrepareDC(dc);
    const ThemeData& t = *m_sidebar->m_theme;
    const wxSize client = GetClientSize();
    const wxPoint viewTop = CalcUnscrolledPosition(wxPoint(0, 0));
    dc.SetBackground(wxBrush(t.sidebar_bg));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(t.sidebar_bg));
    dc.DrawRectangle(viewTop.x, viewTop.y, client.GetWidth() + 1, client.GetHeight() + 1);
    auto it = std::upper_bound(m_placed.begin(), m_placed.end(), viewTop.y,
                               [](int v, const Placed& p) { return v < p.top; });
    if (it != m_placed.begin())
        --it;
    for (; it != m_placed.end() && it->top < viewTop.y + client.GetHeight(); ++it) {
        const wxRect r = RowRect(*it);
        switch (it->item->kind) {
        case SidebarItem::Kind::ProjectHeader:
            DrawProjectHeader(dc, *it->item, r);
            break;
        case SidebarItem::Kind::BucketHeader:
            DrawBucketHeader(dc, *it->item, r);
            break;
        case SidebarItem::Kind::Row:
            DrawRow(dc, *it->item->row, r);
            break;
        }
    }
    const std::string empty = m_sidebar->m_model.EmptyText();
    if (!empty.empty()) {
        dc.SetFont(m_titleFont);
        dc.SetTextForeground(t.text_muted);
        const wxString text = wxString::FromUTF8(empty);
        wxCoord w = 0, h = 0;
        dc.GetTextExtent(text, &w, &h);
        dc.DrawText(text, viewTop.x + std::max(0, (client.GetWidth() - w) / 2), viewTop.y + FromDIP(16));
    }
}

void SidebarListCanvas::DrawProjectHeader(wxDC& dc, const SidebarItem& item, const wxRect& r) {
    const ThemeData& t = *m_sidebar->m_theme;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(item.key == m_sidebar->m_dropHighlight ? t.surface_alt : t.sidebar_bg));
    dc.DrawRectangle(r);
    dc.SetFont(m_headerFont);
    const wxString arrow = Glyph(item.collapsed ? kCollapsed : kExpanded);
    wxCoord aw = 0, ah = 0;
    dc.GetTextExtent(arrow, &aw, &ah);
    dc.SetTextForeground(t.text_muted);
    dc.DrawText(arrow, r.x + 14, r.y + (r.height - ah) / 2);

    int right = r.GetRight() + 1;
    if (item.count > 0) {
        const int bw = CountBadgeWidth(item.count);
        const wxRect badge(right - 10 - bw, r.y + (r.height - 22) / 2, bw, 22);
        dc.SetBrush(wxBrush(MixColours(t.badge_bg, t.accent, 14)));
        dc.DrawRoundedRectangle(badge, 4);
        dc.SetFont(m_badgeFont);
        const wxString count = wxString::Format("%d", item.count);
        wxCoord cw = 0, ch = 0;
        dc.GetTextExtent(count, &cw, &ch);
        dc.SetTextForeground(t.text);
        dc.DrawText(count, badge.x + (badge.width - cw) / 2, badge.y + (badge.height - ch) / 2);
        right = badge.x - 10;
    }
    dc.SetFont(m_headerFont);
    const wxString name = Wx(item.label);
    wxCoord nw = 0, nh = 0;
    dc.GetTextExtent(name, &nw, &nh);
    const int nx = r.x + 14 + aw + 7;
    dc.SetClippingRegion(nx, r.y, std::max(0, right - nx), r.height);
    dc.SetTextForeground(t.text);
    dc.DrawText(name, nx, r.y + (r.height - nh) / 2);
    dc.DestroyClippingRegion();
}

void SidebarListCanvas::DrawBucketHeader(wxDC& dc, const SidebarItem& item, const wxRect& r) {
    const ThemeData& t = *m_sidebar->m_theme;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(t.sidebar_bg));
    dc.DrawRectangle(r);
    dc.SetFont(m_bucketFont);
    const wxString label = Wx(item.label);
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(label, &w, &h);
    dc.SetTextForeground(t.text_muted);
    dc.DrawText(label, r.x + 54, r.y + (r.height - h) / 2);
}

void SidebarListCanvas::DrawRow(wxDC& dc, const SidebarRow& row, const wxRect& r) {
    const ThemeData& t = *m_sidebar->m_theme;
    const SidebarListModel& model = m_sidebar->m_model;
    const bool C = !row.path.empty() && row.path == model.CurrentPath();
    const bool S = model.IsSelected(row.path);
    const bool H = row.path == m_hoverPath;
    const bool P = !row.projectId.empty();
    const wxColour tint = ProjectTagColour(t, row.projectId);
    wxColour bg = RowBackground(row.path);
    if (H && !C && !S)
        bg = HoverTint(t, t.header_bg);

    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(bg));
    dc.DrawRectangle(r);
    if (C || S) {
        dc.SetBrush(wxBrush(t.accent));
        dc.DrawRectangle(r.x, r.y, 4, r.height);
    }

    int p = 0;
    if (P)
        p = (C || S) ? 50 : H ? 34 : 26;
    else
        p = (C || S) ? 34 : H ? 22 : 15;
    const wxColour boxColour = MixColours(bg, tint, p);
    const wxRect box(r.x + 4 + 10, r.y + (r.height - 34) / 2, 34, 34);
    dc.SetBrush(wxBrush(boxColour));
    dc.DrawRectangle(box);
    wxColour glyphColour;
    if (C || S)
        glyphColour = wxColour(255, 255, 255);
    else if (P)
        glyphColour = MixColours(tint, t.text, H ? 45 : 16);
    else
        glyphColour = H ? (IsDarkTheme(t) ? t.assistant_accent : t.accent) : t.text_muted;
    dc.SetFont(m_chevronFont);
    const wxString& chevron = Glyph(kChevron);
    wxCoord gw = 0, gh = 0;
    dc.GetTextExtent(chevron, &gw, &gh);
    dc.SetTextForeground(glyphColour);
    dc.DrawText(chevron, box.x + (box.width - gw) / 2, box.y + (box.height - gh) / 2);

    const wxRect actions = ActionsRect(r);
    const int textLeft = box.GetRight() + 1 + 10;
    const int textRight = actions.x - 6;

    dc.SetFont(m_titleFont);
    dc.SetTextForeground(t.text);
    dc.SetClippingRegion(textLeft, r.y, std::max(0, textRight - textLeft), r.height);
    dc.DrawText(Wx(row.title), textLeft, r.y + 9);
    dc.DestroyClippingRegion();

    const int lineTop = r.y + 9 + 20 + 3;
    const wxRect tag = TagRect(r, row, &dc);
    dc.SetFont(m_timeFont);
    wxCoord tw = 0, th = 0;
    const wxString time = Wx(row.relativeTime);
    dc.GetTextExtent(time, &tw, &th);
    dc.SetTextForeground((C || S) ? MixColours(t.text_muted, t.text, 34) : t.text_muted);
    const int timeRight = tag.IsEmpty() ? textRight : tag.x - 6;
    dc.SetClippingRegion(textLeft, r.y, std::max(0, timeRight - textLeft), r.height);
    dc.DrawText(time, textLeft, lineTop + (20 - th) / 2);
    dc.DestroyClippingRegion();

    if (!tag.IsEmpty()) {
        dc.SetBrush(wxBrush(MixColours(bg, tint, (C || S) ? 38 : 29)));
        dc.DrawRoundedRectangle(wxRect(tag).Deflate(1), 3);
        dc.SetFont(m_tagFont);
        const wxString text = Wx(ProjectTagDisplayText(ProjectTagText(row.projectId, row.projectName)));
        wxCoord xw = 0, xh = 0;
        dc.GetTextExtent(text, &xw, &xh);
        dc.SetTextForeground(P ? MixColours(tint, t.text, 28) : t.text_muted);
        dc.DrawText(text, tag.x + (tag.width - xw) / 2, tag.y + (tag.height - xh) / 2);
    }

    wxColour dots = bg; // invisible at rest
    if ((C || H || S) && m_hoverActionsPath == row.path)
        dots = IsDarkTheme(t) ? t.assistant_accent : t.accent;
    else if (C || H || S)
        dots = t.text;
    dc.SetFont(m_chevronFont);
    wxCoord dw = 0, dh = 0;
    dc.GetTextExtent("...", &dw, &dh);
    dc.SetTextForeground(dots);
    dc.DrawText("...", actions.x + (actions.width - dw) / 2, actions.y + (actions.height - dh) / 2);
}
