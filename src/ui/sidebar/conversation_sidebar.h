// The conversation list at the left edge of every main window: "+ New Chat" and
// "+ New Window", a search box, the list of project headers, date headers and rows, and
// the archive footer, with a grip to drag its width. The list is one owner-drawn window
// (thousands of rows cost one paint of what is in view); what a click or a key means is
// decided by SidebarListModel. The sidebar changes no file: everything that acts goes to
// the owner through Callbacks. GUI thread only.
#pragma once

#include "sidebar/conversation_scan.h"
#include "sidebar/sidebar_list.h"
#include "ui/sidebar/sidebar_list_canvas.h"

#include <wx/arrstr.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class wxButton;
class wxStaticText;
class wxTextCtrl;
class ChatPathsDataObject;
class CwScrollRail;
class HeaderDropTarget;
struct ThemeData;

class ConversationSidebar {
public:
    using ConversationEntry = ::ConversationEntry;

    struct Callbacks {
        std::function<void(const std::string& path)> openConversation;
        std::function<void()> newChat;
        std::function<void()> newWindow;
        std::function<void(const std::vector<std::string>& paths)> deleteConversations;
        std::function<bool()> isBusy;
        std::function<void(int width)> sidebarWidthChanged;
        std::function<void(const std::vector<std::string>& ids)> collapsedProjectsChanged;
        std::function<void(const std::vector<std::string>& paths, wxWindow* anchor)> showChatContextMenu;
        std::function<void(const std::string& projectId, wxWindow* anchor)> showProjectHeaderContextMenu;
        std::function<void(const std::vector<std::string>& paths, const std::string& projectId)>
            moveChatsToProject;
        // Files dragged from elsewhere onto the list.
        std::function<void(const wxArrayString& files)> dropFiles;
    };

    ConversationSidebar(wxWindow* parent, const ThemeData& theme, Callbacks callbacks,
                        const std::vector<std::string>& collapsedProjectIds);
    ~ConversationSidebar();
    ConversationSidebar(const ConversationSidebar&) = delete;
    ConversationSidebar& operator=(const ConversationSidebar&) = delete;

    wxPanel* m_root = nullptr; // first member: the owner lays it out, shows and hides it

    // Rescans the conversations folder and rebuilds the list; currentPath may be empty.
    void Refresh(const std::string& currentPath);
    void ApplyTheme(const ThemeData& theme);
    void ClearSelection();
    // The window opened the chat at path, or a new chat (empty): only its row stays marked.
    void OpenedChat(const std::string& path);
    // The next scan reads these files again.
    void InvalidateCachedMetadata(const std::vector<std::string>& paths);
    // After this window changed, moved or deleted the conversation files at paths: every
    // other window's list reads them again and is rebuilt.
    void TellOtherSidebars(const std::vector<std::string>& paths);
    // The pinned flag the list knows for path: its cached head, else its row; false for neither.
    bool IsPathPinned(const std::string& path) const;

    // Where the scan looks (the conversations folder unless a test or bench says otherwise).
    void SetFolderForTesting(const std::string& folder) { m_folder = folder; }

    // For the window's tests and the benchmarks.
    const SidebarListModel& Model() const { return m_model; }
    SidebarListCanvas* List() const { return m_list; }
    wxTextCtrl* SearchBox() const { return m_search; }
    wxButton* NewChatButton() const { return m_newChatButton; }
    wxButton* NewWindowButton() const { return m_newWindowButton; }
    wxPanel* ArchiveFooter() const { return m_archiveFooter; }
    wxStaticText* ArchiveFooterLabel() const { return m_archiveFooterLabel; }
    wxStaticText* ArchiveFooterCount() const { return m_archiveFooterCount; }
    wxPanel* ResizeGrip() const { return m_resizeGrip; }
    bool IsSearchPlaceholderShown() const { return m_searchPlaceholderShown; }
    int RefreshCount() const { return m_refreshCount; }
    wxTimer* TimeTimer() const { return m_timeTimer.get(); }

    // What the list's mouse and keys do (the canvas and the root's char hook call these).
    void OnRowClick(const std::string& path, bool ctrl, bool shift);
    void OnRowRightClick(const std::string& path);
    void OnHeaderClick(const std::string& groupKey);
    void OnHeaderRightClick(const std::string& groupKey, wxWindow* anchor);
    struct KeyModifiers {
        bool ctrl = false;
        bool shift = false;
        bool alt = false;
    };
    bool HandleKey(int keyCode, KeyModifiers modifiers, wxWindow* focused);
    void ApplySearch();
    void ClearSearch();
    void ToggleArchiveMode();
    // Dragging rows onto project headers. A drag from a selected row carries the whole
    // selection (in ascending order), from any other row only that row.
    std::vector<std::string> DragPathsFor(const std::string& path) const;
    void StartChatDrag(const std::string& path, wxWindow* source);
    void SetHeaderDropHighlight(const std::string& groupKey, bool on);
    const std::string& DropHighlightKey() const { return m_dropHighlight; }
    // A drop on the header of groupKey: the dropped conversation files go to moveChatsToProject
    // after the drop is over (only regular *.json files directly in the conversations folder).
    void DropChatPaths(const std::vector<std::string>& paths, const std::string& groupKey);
    // Files dropped on the list: handed to dropFiles once the drop is over.
    void DropFiles(const wxArrayString& files);
    HeaderDropTarget* DropTarget() const { return m_dropTarget; }
    // Runs in place of the system's drag loop when set (tests deliver the drop themselves).
    std::function<void(ChatPathsDataObject& data, wxWindow* source)> dragLoopForTesting;
    // The resize grip, by screen x.
    void BeginResize(int screenX);
    void ResizeTo(int screenX);
    void EndResize(bool report);

private:
    friend class SidebarListCanvas;
    void BuildLayout();
    void BindEvents();
    void SelectVisiblePath(const std::string& path, bool open);
    void MoveSelection(int delta, bool open);
    void ScrollRowIntoView(const std::string& path);
    void UpdateArchiveFooter();
    void StyleArchiveFooter(bool hovered);
    void ShowSearchPlaceholder();
    void HideSearchPlaceholder();
    void ShowChatContextMenuFor(const std::string& path);
    void Bell();
    // Runs f after the current event unless the sidebar is gone by then.
    void Defer(std::function<void()> f);

    wxPanel* m_content = nullptr;
    wxPanel* m_resizeGrip = nullptr;
    bool m_resizing = false;
    int m_resizeStartX = 0;
    int m_resizeStartWidth = 0;
    wxButton* m_newChatButton = nullptr;
    wxButton* m_newWindowButton = nullptr;
    wxTextCtrl* m_search = nullptr;
    bool m_searchPlaceholderShown = false;
    wxPanel* m_listHost = nullptr;
    SidebarListCanvas* m_list = nullptr;
    CwScrollRail* m_scrollRail = nullptr;
    wxPanel* m_archiveFooter = nullptr;
    wxPanel* m_archiveFooterStrip = nullptr;
    wxStaticText* m_archiveFooterLabel = nullptr;
    wxStaticText* m_archiveFooterCount = nullptr;
    bool m_footerShown = false;
    bool m_footerStateSet = false;
    std::pair<bool, size_t> m_footerState; // archive mode and count the footer shows
    Callbacks m_cb;
    const ThemeData* m_theme;
    SidebarListModel m_model;
    ConversationMetadataScanner m_scanner;
    std::string m_folder;
    int m_refreshCount = 0;
    HeaderDropTarget* m_dropTarget = nullptr; // owned by the list
    std::string m_dropHighlight;              // group key of the header under a drag
    class RelativeTimeTimer : public wxTimer {
    public:
        explicit RelativeTimeTimer(ConversationSidebar* sidebar) : m_sidebar(sidebar) {}
        void Notify() override;

    private:
        ConversationSidebar* m_sidebar;
    };
    std::unique_ptr<RelativeTimeTimer> m_timeTimer; // refreshes the relative times
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};
