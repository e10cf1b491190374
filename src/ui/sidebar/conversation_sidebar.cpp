/*
 * Builds the conversation list panel and turns mouse, keyboard, search and drag input into changes
 * of a row model or calls to the window's callbacks. Data flows one way: a refresh scans the
 * conversations folder, rebuilds the model from the entries and lets the canvas lay itself out
 * from it. Work that may open dialogs, replace rows or hide the clicked control is mostly queued
 * until the current event has ended, guarded by a lifetime token. The sidebars of a process share
 * a registry through which one tells the others about changed files. The panel starts hidden, and
 * its periodic refresh does nothing until a first refresh has been made.
 */
#include "ui/sidebar/conversation_sidebar.h"

#include "app/themes.h"
#include "conversation/conversation_ids.h"
#include "sidebar/chat_drag_payload.h"
#include "sidebar/sidebar_utils.h"
#include "ui/sidebar/chat_drag_drop.h"
#include "ui/sidebar/sidebar_list_canvas.h"
#include "ui/widgets/hover_tile.h"
#include "ui/widgets/scroll_rail.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>

using sidebar::AccentButtonColour;
using sidebar::MixColours;
using sidebar::RowBaseColour;
using sidebar::SearchFieldColour;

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

// The theme is kept by address, so the caller's object must stay alive until ApplyTheme supplies
// another. Layout comes before event binding because the bindings dereference the widgets, and the
// sidebar enters the registry last, once other sidebars can call it.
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

// Leaving the registry comes first, so no other sidebar can reach this one while it is taken
// apart. The timer goes before m_root, which its Notify reads.
ConversationSidebar::~ConversationSidebar() {
    auto& live = LiveSidebars();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    // The windows go with the sidebar: their handlers point at it. Anything they queue
    // while being destroyed is dropped.
    m_lifetime.reset();
    m_timeTimer.reset();
    delete m_root;
}

// Passing the current path back in makes Refresh treat the chat as unchanged, so a periodic update
// doesn't pull the list to the open row while the user is scrolled elsewhere.
void ConversationSidebar::RelativeTimeTimer::Notify() {
    if (m_sidebar->m_root->IsShown() && m_sidebar->m_refreshCount > 0)
        m_sidebar->Refresh(m_sidebar->m_model.CurrentPath());
}

// The cached metadata is dropped at once, even for a hidden sidebar, so its next refresh reads the
// files again. Only the redraw is queued, and visibility is tested when it runs, not when it is
// queued. The raw pointer is covered by the other sidebar's own lifetime token, since its Defer is
// the one used.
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

// Runs f from the event loop after the current handler has returned. The queued call holds only a
// weak reference to the token, so once the destructor has reset it a call still waiting does
// nothing, and a new one is refused here. Functions passed in may therefore capture this.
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

// Creates the widgets from top to bottom, then styles them. The three calls at the end need the
// finished tree: ApplyTheme touches nearly every widget without a null check. Child windows belong
// to their wx parents, so deleting m_root removes them all.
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
    // The theme is fetched through a function rather than passed in, so the hover colours follow
    // m_theme when ApplyTheme points it elsewhere.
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
    // The canvas takes ownership of the drop target here; m_dropTarget is only a borrowed pointer
    // and must not be deleted.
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
    // Positions are converted to screen coordinates because the grip itself moves as the panel
    // changes width; client coordinates would shift under the drag. The mouse is captured since
    // the pointer easily leaves a strip 5 pixels wide.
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
    // wx requires a window that captures the mouse to handle losing it. The drag ends with the
    // width reached so far, but that width is not reported to the window.
    m_resizeGrip->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { EndResize(false); });

    m_newChatButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (m_cb.newChat)
            m_cb.newChat();
    });
    m_newWindowButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (m_cb.newWindow)
            m_cb.newWindow();
    });

    // The strip and labels cover parts of the footer and receive the mouse events there
    // themselves, so the same handlers go on all four windows to make it act as one button.
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_archiveFooter, m_archiveFooterStrip,
                                                        m_archiveFooterLabel, m_archiveFooterCount}) {
        w->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { Defer([this] { ToggleArchiveMode(); }); });
        w->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
            StyleArchiveFooter(true);
            e.Skip();
        });
        w->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
            // Moving from the footer onto one of its labels also sends a leave event. Checking the
            // real pointer position afterwards keeps the hover colour as long as the pointer is
            // anywhere inside the footer.
            Defer([this] {
                const wxRect r = m_archiveFooter->GetScreenRect();
                if (!r.Contains(wxGetMousePosition()))
                    StyleArchiveFooter(false);
            });
            e.Skip();
        });
    }

    // The placeholder is real text in the control, so the flag is what keeps "Search
    // conversations..." from being taken as a query.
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
            // The field still has the focus here, so ClearSearch leaves it blank; moving the focus
            // to the list then triggers the focus handler that brings the placeholder back.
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

    // The hook sees a key before the focused control does. Skipping the unhandled ones lets them
    // travel on, which is how arrows and Enter reach the search field's own key handler.
    m_root->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        // On macOS ControlDown means the Command key and RawControlDown the physical Control key;
        // either counts as ctrl here. Elsewhere the two are the same.
        const KeyModifiers modifiers{
            .ctrl = e.ControlDown() || e.RawControlDown(), .shift = e.ShiftDown(), .alt = e.AltDown()};
        if (!HandleKey(e.GetKeyCode(), modifiers, wxWindow::FindFocus()))
            e.Skip();
    });
}

// Stores the address of the theme, not a copy. The search text colour depends on whether the
// placeholder is showing, so a theme change doesn't make the hint look like typed text, and the
// footer falls back to its unhovered look.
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

// The scroll position is read before the relayout, which can change it. A first refresh or a new
// current path scrolls that row into view; with the same path and no search, the old position is
// restored, so a list scrolled to unit 12 returns to unit 12. During a search with an unchanged
// path no scroll is requested. The scrolling is queued so that it runs after the events already
// waiting.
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

// The scanner's cached metadata decides when it has the path; the model's row is the fallback, and
// a path known to neither counts as not pinned.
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

// Selects a row that is currently listed, and rings the bell for one that isn't. The path is
// captured by value for the queued open because MoveSelection passes a reference into the model's
// list, which a refresh may rebuild before the call runs. The callback is tested again at that
// time.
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

// The model turns the step into an index, negative when there is nowhere to go. A delta of 0 is
// how Enter asks for the present target and opens it.
void ConversationSidebar::MoveSelection(int delta, bool open) {
    const int index = m_model.MoveTarget(delta);
    if (index < 0) {
        Bell();
        return;
    }
    SelectVisiblePath(m_model.VisiblePaths()[static_cast<size_t>(index)], open);
}

// Scrolls by the least amount that shows the row, and not at all if it is fully visible. Going up
// rounds down to a whole scroll unit, going down rounds up. With units of 20 pixels, a view 400
// high at the top and a row at 500 with height 50, the overhang is 150, and (150 + 19) / 20 gives
// 8 units, showing 160 to 560. Rounding down would give 7 and cut off the last 10 pixels.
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

// The model works out from the modifiers how the selection changes and whether this click also
// opens the chat, so a click can select without opening.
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
    // The selection is updated first and the menu queued, so ContextMenuPaths sees the selection
    // as the right click left it.
    Defer([this, path] { ShowChatContextMenuFor(path); });
}

void ConversationSidebar::ShowChatContextMenuFor(const std::string& path) {
    const std::vector<std::string> paths = m_model.ContextMenuPaths(path);
    if (!m_model.Items().empty() && m_cb.showChatContextMenu)
        m_cb.showChatContextMenu(paths, m_root);
}

// Dragging a selected row takes the whole selection along; dragging an unselected one takes that
// row alone and leaves the selection as it is. With A and B selected, a drag from B carries both,
// a drag from C only C.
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
    // Blocks until the drop or a cancel, which is why the data object and drag source can live on
    // the stack.
    drag.DoDragDrop(wxDrag_DefaultMove); // the drop target's callback does the move
}

// Switching off counts only for the header that is lit. If the pointer goes from header A to B and
// B's "on" arrives before A's "off", the late "off" finds B highlighted and changes nothing.
void ConversationSidebar::SetHeaderDropHighlight(const std::string& groupKey, bool on) {
    if (on)
        m_dropHighlight = groupKey;
    else if (m_dropHighlight == groupKey)
        m_dropHighlight.clear();
    else
        return;
    m_list->Refresh();
}

// Paths that DroppableConversationPaths does not accept for this folder are left out, and nothing
// happens if none remain. An empty project id stands for the unassigned group; an empty group key
// is refused, so it can't be mistaken for that.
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
    // The callback receives the complete set of collapsed groups, not just the one toggled, so the
    // receiver can replace its stored list outright.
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

// Returns true when the key is used up. The order of the checks matters: the search shortcut works
// wherever the focus is, text fields and buttons then keep their own keys, and Delete comes before
// the modifier test, so it also acts with Shift, Ctrl or Alt held.
bool ConversationSidebar::HandleKey(int key, KeyModifiers modifiers, wxWindow* focused) {
    const bool ctrl = modifiers.ctrl;
    if (ctrl && (key == 'F' || key == 'f' || key == 'K' || key == 'k')) {
        HideSearchPlaceholder();
        m_search->SetFocus();
        m_search->SelectAll();
        return true;
    }
    // Without this, Delete or Home in the search field would act on the chat list instead of the
    // text, and Enter on a focused button would open a chat.
    if (focused && (dynamic_cast<wxTextCtrl*>(focused) || dynamic_cast<wxButton*>(focused)))
        return false;
    if (key == WXK_DELETE || key == WXK_NUMPAD_DELETE) {
        if (m_cb.isBusy && m_cb.isBusy()) {
            Bell();
        } else if (m_model.Selection().empty()) {
            Bell();
        } else {
            // A copy of the selection is queued, so what gets deleted is what was selected at the
            // key press, even if the selection changes before the call runs.
            std::vector<std::string> paths(m_model.Selection().begin(), m_model.Selection().end());
            Defer([this, paths] {
                if (m_cb.deleteConversations)
                    m_cb.deleteConversations(paths);
            });
        }
        return true;
    }
    if (ctrl || modifiers.shift || modifiers.alt)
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
    // Escape undoes one level per press: it leaves the archive first, otherwise clears a
    // selection, and with neither it is passed on. The mode is switched before the search is
    // cleared because the placeholder text and the rebuilt rows depend on it.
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

// Starting or ending a search rebuilds the list through Refresh; changing an active query only
// filters and returns to the top. So going from empty to "a" rescans, "a" to "ab" filters, and
// "ab" back to empty rescans. The query is lower-cased before the model gets it.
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
    // ChangeValue sends no text event, so ApplySearch does not run and the model's query has to be
    // emptied by hand below.
    m_search->ChangeValue(wxString());
    m_search->SetForegroundColour(m_theme->text);
    if (!m_model.Query().empty()) {
        m_model.SetQuery("");
        Refresh(m_model.CurrentPath());
    }
    if (wxWindow::FindFocus() != m_search)
        ShowSearchPlaceholder();
}

// The hint appears only in an empty field without the focus, so it can't overwrite a query or get
// in the way of typing. The same test makes a repeated call harmless, since the hint itself fills
// the field.
void ConversationSidebar::ShowSearchPlaceholder() {
    if (!m_search || wxWindow::FindFocus() == m_search || !m_search->GetValue().empty())
        return;
    m_searchPlaceholderShown = true;
    m_search->ChangeValue(m_model.ArchiveMode() ? "Search archived..." : "Search conversations...");
    m_search->SetForegroundColour(m_theme->text_muted);
}

// Does nothing unless the hint is showing, so a shortcut that focuses the field keeps a query
// already typed there.
void ConversationSidebar::HideSearchPlaceholder() {
    if (!m_searchPlaceholderShown)
        return;
    m_searchPlaceholderShown = false;
    m_search->ChangeValue(wxString());
    m_search->SetForegroundColour(m_theme->text);
}

void ConversationSidebar::ToggleArchiveMode() {
    const bool before = m_model.ArchiveMode();
    // Leaving the archive is always possible, but entering it needs at least one archived chat;
    // with none the state stays the same and the call ends here.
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
    // The separate flag lets the first call through even if the real state equals the initial
    // value of m_footerState. Later calls with an equal state skip the relabelling and layout,
    // which matters because every refresh comes through here.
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
    // In archive mode the footer stays visible even when the last archived chat is gone, as it is
    // the clickable way back. In the normal list it disappears at a count of 0.
    const bool show = archive || m_model.ArchivedCount() > 0;
    if (show != m_footerShown) {
        m_footerShown = show;
        m_archiveFooter->Show(show);
        StyleArchiveFooter(false);
    }
    m_archiveFooter->Layout();
    // The mode may have changed, so a visible hint gets its new wording; a typed query is left
    // alone.
    if (m_searchPlaceholderShown)
        m_search->ChangeValue(archive ? "Search archived..." : "Search conversations...");
    m_content->Layout();
}

// The labels paint their own background, so they get the same colour as the panel or they would
// stand out as boxes when the hover shade changes.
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
    m_archiveFooterLabel->SetForegroundColour(hovered ? (t.name == "dark" ? t.assistant_accent : t.accent)
                                                      : t.text);
    m_archiveFooterCount->SetForegroundColour(t.text_muted);
    m_archiveFooter->Refresh();
}

// The panel's minimum width serves as its current width. Start position and start width are kept
// for the whole drag, so each move is computed from them and rounding or clamping errors don't add
// up.
void ConversationSidebar::BeginResize(int screenX) {
    m_resizing = true;
    m_resizeStartX = screenX;
    m_resizeStartWidth = m_root->GetMinSize().GetWidth();
}

void ConversationSidebar::ResizeTo(int screenX) {
    if (!m_resizing)
        return;
    // From a start width of 360, moving 200 pixels right asks for 560; moving 300 asks for 660 and
    // is held at 600.
    int width = std::clamp(m_resizeStartWidth + (screenX - m_resizeStartX), 300, 600);
    const int current = m_root->GetMinSize().GetWidth();
    // Wider only as far as the row has room beside what its other items need: the drag never
    // cuts the transcript or the composer.
    if (wxSizer* holder = m_root->GetContainingSizer(); holder && width > current) {
        // The sizer's minimum less this panel's width is what the neighbours need. With a row 1000
        // wide, a minimum of 900 and a current width of 360, they need 540, leaving 460, so a
        // request for 560 becomes 460. If the room is below the current width, the maximum keeps
        // the panel as it is rather than shrinking it.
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

// Does nothing without a drag in progress, so a second end event can't report the width twice. The
// window hears of the width once, at the end, not during the moves.
void ConversationSidebar::EndResize(bool report) {
    if (!m_resizing)
        return;
    m_resizing = false;
    if (report && m_cb.sidebarWidthChanged)
        m_cb.sidebarWidthChanged(m_root->GetMinSize().GetWidth());
}
