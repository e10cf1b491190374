// The conversation list as the sidebar shows it, without a window: rows cached by path,
// project groups, date buckets, the search filter, the archive view and the selection.
// The sidebar widget draws what Items() holds and asks this model what a click or a key
// means. GUI thread only (one model per sidebar).
#pragma once

#include "sidebar/conversation_scan.h"

#include <wx/datetime.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

inline constexpr const char* kUnassignedGroupKey = "__unassigned__";

// "Just now", "5 min ago", "3h ago", "Yesterday", "4 days ago", "2w ago" or "%b %d";
// "" for an invalid time.
std::string FormatRelativeTime(const wxDateTime& t, const wxDateTime& now);
// "pinned", "today", "yesterday", "previous7" or "older".
std::string DateBucketKey(const wxDateTime& updated, bool pinned, bool known, const wxDateTime& now);
std::string BucketLabel(const std::string& bucketKey);
// The project id, or the Unassigned group's key.
std::string GroupKeyOf(const std::string& projectId);
// What a row's project tag reads: empty without a project, "Project" for one without a name.
std::string ProjectTagText(const std::string& projectId, const std::string& projectName);
// The tag's text as drawn: more than 15 characters become the first 12 and "...".
std::string ProjectTagDisplayText(const std::string& fullText);
// Width of a project header's count badge (height 22).
int CountBadgeWidth(int count);

struct SidebarRow {
    std::string path;
    std::string title;
    std::string lowerTitle; // what the search matches
    std::string relativeTime;
    wxDateTime updatedAt;
    bool hasUpdatedAt = false;
    std::string projectId;
    std::string projectName;
    bool pinned = false;
    bool archived = false;
    std::string bucketKey;
    std::string groupKey;
    // What the texts above were made from: a refresh converts again only what changed.
    std::string rawTitle;
    int64_t stampMs = 0;
    int64_t stampMinute = -2; // whole minutes since the time when the text was made
    int64_t stampToday = -1;
    int bucketIndex = 0;    // bucketKey's place in the order of the date headers
    uint64_t keptBuild = 0; // the last rebuild that listed the row
};

struct SidebarItem {
    enum class Kind { ProjectHeader, BucketHeader, Row };
    Kind kind = Kind::Row;
    std::string key; // group key, bucket header key (group, U+001F, bucket) or path
    std::string groupKey;
    std::string label; // project name or bucket label
    int count = 0;     // project headers: conversations of the group
    bool collapsed = false;
    const SidebarRow* row = nullptr; // rows only; owned by the model's row cache
    bool shown = true;               // false while the search hides it
};

class SidebarListModel {
public:
    explicit SidebarListModel(const std::vector<std::string>& collapsedProjectIds = {});

    // Rebuilds the list from a scan (newest first). currentPath becomes the open
    // conversation; a changed one re-decides which collapsed group shows open.
    // listVersion, when not 0, names the entries: the same version as the last rebuild
    // means the same entries, and when nothing else changed either only the relative
    // times are brought up to date.
    void Rebuild(const std::vector<ConversationEntry>& entries, const std::string& currentPath,
                 const wxDateTime& now, uint64_t listVersion = 0);
    // Filters the rows in place by lowerQuery (titles only); headers follow their rows.
    void Filter(const std::string& lowerQuery);

    const std::vector<SidebarItem>& Items() const { return m_items; }
    const std::vector<std::string>& VisiblePaths() const { return m_visiblePaths; }
    // The line the list shows in place of rows: "No chats match" for a search that matches
    // nothing; empty otherwise.
    std::string EmptyText() const;
    const SidebarRow* FindRow(const std::string& path) const;
    size_t CachedRowCount() const { return m_rows.size(); }

    const std::string& CurrentPath() const { return m_currentPath; }
    bool IsSelected(const std::string& path) const { return m_selection.count(path) != 0; }
    const std::set<std::string>& Selection() const { return m_selection; }
    const std::string& AnchorPath() const { return m_anchorPath; }
    void ClearSelection();
    // The window opened the chat at path (empty: a new chat): rows picked for the chat that
    // was open, a selection without the opened chat's row, are no longer selected.
    void OpenedChat(const std::string& path);

    // The query (lower-cased, untrimmed); non-empty while a search is active.
    const std::string& Query() const { return m_query; }
    void SetQuery(const std::string& lowerQuery) { m_query = lowerQuery; }
    bool ArchiveMode() const { return m_archiveMode; }
    void SetArchiveMode(bool on) { m_archiveMode = on; }
    size_t ArchivedCount() const { return m_archivedCount; }

    const std::set<std::string>& CollapsedProjects() const { return m_collapsedProjects; }
    const std::set<std::string>& ForceExpandedProjects() const { return m_forceExpandedProjects; }
    // Collapses an expanded group or expands a collapsed one; false for an empty key.
    bool ToggleGroup(const std::string& groupKey);

    // Selection by mouse; true when the click opens the row.
    bool ClickRow(const std::string& path, bool ctrl, bool shift);
    // A right click (or the actions glyph): an unselected row becomes the selection.
    void RightClickRow(const std::string& path);
    // The paths a context menu for path acts on.
    std::vector<std::string> ContextMenuPaths(const std::string& path) const;
    // The visible row a Down/Up/Enter moves to; -1 when there are no rows.
    int MoveTarget(int delta) const;
    // Makes a visible row the only selected one; false when it is not shown.
    bool SelectVisiblePath(const std::string& path);
    void SelectRange(const std::string& anchor, const std::string& path);

private:
    SidebarRow& UpsertRow(const ConversationEntry& entry, const wxDateTime& now, int64_t nowMs,
                          const wxDateTime& today);

    // What a rebuild was made from besides the entries, to tell when it can be kept.
    struct BuildInputs {
        uint64_t listVersion = 0;
        std::string currentPath;
        bool archiveMode = false;
        bool searching = false;
        int64_t todayMs = 0;
        std::set<std::string> collapsed;
    };
    bool SameInputs(uint64_t listVersion, const std::string& currentPath, int64_t todayMs) const;
    SidebarItem& NextItem(size_t& used);

    std::unordered_map<std::string, SidebarRow> m_rows; // node addresses stay valid
    std::vector<SidebarItem> m_items;
    BuildInputs m_built;
    uint64_t m_buildCount = 0;
    std::string m_filteredQuery;     // the query the shown flags were last set for
    bool m_asciiLowerIsPlain = true; // the locale lower-cases A-Z to a-z (not Turkish)
    std::vector<std::string> m_visiblePaths;
    std::string m_currentPath;
    bool m_hasCurrent = false;
    std::set<std::string> m_selection;
    std::string m_anchorPath;
    std::string m_query;
    bool m_archiveMode = false;
    size_t m_archivedCount = 0;
    std::set<std::string> m_collapsedProjects;
    std::set<std::string> m_forceExpandedProjects;
};
