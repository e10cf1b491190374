/*
 * Turns a flat list of conversations into the rows of a sidebar: project groups, each split into
 * date buckets, with search, selection and keyboard movement on top. Rebuild caches one row per
 * path, groups the kept rows and writes headers and rows in display order into a flat item list.
 * Filter then hides the items that do not match the search and rewrites the list of visible paths.
 * That path list is what keyboard movement and range selection work on, so both follow what the
 * last Rebuild or Filter showed. Items hold pointers into the row cache, so cached rows may go
 * only as the items are laid out anew.
 */
#include "sidebar/sidebar_list.h"

#include "sidebar/sidebar_utils.h"

#include <wx/string.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <map>
#include <unordered_map>

namespace {

// Display order of the buckets inside a group. The strings must match the keys
// BucketKeyFromMidnight returns, and the count below must match the array length.
const char* const kBucketOrder[] = {"pinned", "today", "yesterday", "previous7", "older"};
constexpr int kBucketCount = 5;

std::string LowerUtf8(const std::string& text) {
    return Utf8FromWxString(wxString::FromUTF8(text).Lower());
}

// A zero byte also counts as not plain, which sends such a title through wxString in UpsertRow.
bool IsPlainAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c == 0 || c >= 0x80)
            return false;
    return true;
}

// An unknown key falls into the last bucket, "older", so the result is always a valid index into
// Rebuild's bucket array.
int BucketIndex(const std::string& key) {
    for (int i = 0; i < kBucketCount; ++i)
        if (key == kBucketOrder[i])
            return i;
    return kBucketCount - 1;
}

struct Group {
    std::string key;
    std::string name;
    std::string lowerName;
    std::vector<const SidebarRow*> rows;
};

void Assign(std::string& to, const std::string& from) {
    if (to != from)
        to = from;
}

} // namespace

// Works on elapsed time, not calendar days: a chat from 23:00 seen at 08:00 the next morning reads
// "9h ago" while its bucket is "yesterday". An invalid time gives an empty text.
std::string FormatRelativeTime(const wxDateTime& t, const wxDateTime& now) {
    if (!t.IsValid())
        return {};
    const wxTimeSpan span = now - t;
    const long minutes = span.GetMinutes();
    // Also catches times in the future, whose span is negative.
    if (minutes <= 0)
        return "Just now";
    if (minutes < 60)
        return std::to_string(minutes) + " min ago";
    const long hours = span.GetHours();
    if (hours <= 23)
        return std::to_string(hours) + "h ago";
    const long days = span.GetDays();
    if (days == 1)
        return "Yesterday";
    if (days < 7)
        return std::to_string(days) + " days ago";
    // Whole weeks, rounded down: 13 days gives "1w ago" and 29 days gives "4w ago".
    if (days < 30)
        return std::to_string(days / 7) + "w ago";
    return Utf8FromWxString(t.Format("%b %d"));
}

namespace {

// today: the local midnight of now.
std::string BucketKeyFromMidnight(const wxDateTime& updated, bool pinned, bool known,
                                  const wxDateTime& today) {
    // Pinned wins over every date. The validity check must come next, since the date arithmetic
    // below needs a valid time.
    if (pinned)
        return "pinned";
    if (!known || !updated.IsValid())
        return "older";
    // Local midnights; a day across a clock change is 23 or 25 hours, hence the rounding.
    const wxLongLong between = today.GetValue() - updated.GetDateOnly().GetValue();
    // Counts midnights crossed, so a 23-hour day gives 0.96 and rounds to 1. A date after today
    // gives a negative number and lands in "today".
    const long d = std::lround(between.ToDouble() / 86400000.0);
    if (d < 1)
        return "today";
    if (d == 1)
        return "yesterday";
    if (d < 7)
        return "previous7";
    return "older";
}

} // namespace

std::string DateBucketKey(const wxDateTime& updated, bool pinned, bool known, const wxDateTime& now) {
    return BucketKeyFromMidnight(updated, pinned, known, now.GetDateOnly());
}

std::string BucketLabel(const std::string& key) {
    if (key == "pinned")
        return "PINNED";
    if (key == "today")
        return "TODAY";
    if (key == "yesterday")
        return "YESTERDAY";
    if (key == "previous7")
        return "PREVIOUS 7 DAYS";
    return "OLDER";
}

std::string GroupKeyOf(const std::string& projectId) {
    return projectId.empty() ? kUnassignedGroupKey : projectId;
}

std::string ProjectTagText(const std::string& projectId, const std::string& projectName) {
    if (projectId.empty())
        return {};
    return projectName.empty() ? "Project" : projectName;
}

// Lengths are counted in wxString characters, not bytes, so a multi-byte letter is not cut in
// half. A text of 16 characters becomes 12 plus three dots, 15 in all; up to 15 it stays whole.
std::string ProjectTagDisplayText(const std::string& fullText) {
    const wxString text = wxString::FromUTF8(fullText);
    if (text.length() <= 15)
        return fullText;
    return Utf8FromWxString(text.Left(12)) + "...";
}

int CountBadgeWidth(int count) {
    return count < 10 ? 28 : count < 100 ? 32 : 38;
}

// Empty ids are dropped, as ToggleGroup also refuses an empty key; chats without a project are
// grouped under kUnassignedGroupKey instead.
SidebarListModel::SidebarListModel(const std::vector<std::string>& collapsedProjectIds) {
    for (const std::string& id : collapsedProjectIds)
        if (!id.empty())
            m_collapsedProjects.insert(id);
}

// The pointer leads into the row cache and is good until Rebuild erases that row.
const SidebarRow* SidebarListModel::FindRow(const std::string& path) const {
    auto it = m_rows.find(path);
    return it == m_rows.end() ? nullptr : &it->second;
}

// Creates or refreshes the cached row of one entry and recomputes only the derived fields whose
// inputs changed. Each comparison needs the old value, so the stamps and the pinned flag are
// stored after the checks that read them.
SidebarRow& SidebarListModel::UpsertRow(const ConversationEntry& e, const wxDateTime& now, int64_t nowMs,
                                        const wxDateTime& today) {
    SidebarRow& row = m_rows[e.path];
    // operator[] has just made an empty row when the path is new, so an empty path marks a row
    // whose derived fields are all still to be filled.
    const bool fresh = row.path.empty();
    if (fresh)
        row.path = e.path;
    if (fresh || row.rawTitle != e.title) {
        row.rawTitle = e.title;
        if (m_asciiLowerIsPlain && IsPlainAscii(e.title)) {
            // What the round trip through wxString and its lower-casing give for ASCII.
            row.title = e.title;
            row.lowerTitle = e.title;
            for (char& c : row.lowerTitle)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
        } else {
            row.title = Utf8FromWxString(wxString::FromUTF8(e.title));
            row.lowerTitle = LowerUtf8(row.title);
        }
    }
    // INT64_MIN stands for an invalid time, and the minute count is then -1. Rebuild's short path
    // uses the same two conventions and must stay in step.
    const int64_t stamp = e.updated.IsValid() ? e.updated.GetValue().GetValue() : INT64_MIN;
    const bool timeChanged = fresh || stamp != row.stampMs || e.hasUpdatedAt != row.hasUpdatedAt;
    // The text is a function of the whole minutes between the two (and of the time itself).
    const int64_t spanMinutes = stamp == INT64_MIN ? -1 : (nowMs - stamp) / 60000;
    if (timeChanged || spanMinutes != row.stampMinute) {
        row.relativeTime = FormatRelativeTime(e.updated, now);
        row.stampMinute = spanMinutes;
    }
    const int64_t todayMs = today.GetValue().GetValue();
    // The bucket also depends on today's midnight and on the pinned flag, so it can change
    // overnight while the entry itself stays the same.
    if (timeChanged || todayMs != row.stampToday || e.pinned != row.pinned) {
        row.bucketKey = BucketKeyFromMidnight(e.updated, e.pinned, e.hasUpdatedAt, today);
        row.bucketIndex = BucketIndex(row.bucketKey);
    }
    row.stampToday = todayMs;
    row.stampMs = stamp;
    row.updatedAt = e.updated;
    row.hasUpdatedAt = e.hasUpdatedAt;
    if (fresh || row.projectId != e.projectId) {
        row.projectId = e.projectId;
        row.groupKey = GroupKeyOf(e.projectId);
    }
    Assign(row.projectName, e.projectName);
    row.pinned = e.pinned;
    row.archived = e.archived;
    return row;
}

// Tells whether the items from the last full build can stay. Version 0 never matches and so forces
// a full build. Only the presence of a query is compared, not its text: searching opens all groups
// and so changes the layout, while a different query merely needs another Filter pass.
bool SidebarListModel::SameInputs(uint64_t listVersion, const std::string& currentPath,
                                  int64_t todayMs) const {
    return listVersion != 0 && m_buildCount != 0 && listVersion == m_built.listVersion &&
           currentPath == m_built.currentPath && m_archiveMode == m_built.archiveMode &&
           !m_query.empty() == m_built.searching && todayMs == m_built.todayMs &&
           m_collapsedProjects == m_built.collapsed;
}

// Returns the next slot with its reused fields reset. The caller must still set kind, key,
// groupKey and label, which may hold values from the previous layout.
SidebarItem& SidebarListModel::NextItem(size_t& used) {
    // Slots are reused so that their strings keep their buffers from one rebuild to the next.
    if (used == m_items.size())
        m_items.emplace_back();
    SidebarItem& item = m_items[used++];
    item.count = 0;
    item.collapsed = false;
    item.row = nullptr;
    item.shown = true;
    return item;
}

// Brings items, rows and visible paths in line with the entries. With unchanged inputs it only
// refreshes time texts and, if needed, the filter; otherwise it updates the cache, drops stale
// rows, groups, sorts and lays out, in that order.
void SidebarListModel::Rebuild(const std::vector<ConversationEntry>& entries, const std::string& currentPath,
                               const wxDateTime& now, uint64_t listVersion) {
    const int64_t nowMs = now.GetValue().GetValue();
    const wxDateTime today = now.GetDateOnly();
    const int64_t todayMs = today.GetValue().GetValue();
    if (SameInputs(listVersion, currentPath, todayMs)) {
        // The same list laid out the same way: only "5 min ago" and the like move on.
        for (auto& [path, row] : m_rows) {
            const int64_t spanMinutes = row.stampMs == INT64_MIN ? -1 : (nowMs - row.stampMs) / 60000;
            if (spanMinutes != row.stampMinute) {
                row.relativeTime = FormatRelativeTime(row.updatedAt, now);
                row.stampMinute = spanMinutes;
            }
        }
        if (!m_query.empty() && m_query != m_filteredQuery)
            Filter(m_query);
        return;
    }

    // Must be taken before the new path is stored in the next line, or it would never see a
    // change.
    const bool currentChanged = !m_hasCurrent || currentPath != m_currentPath;
    Assign(m_currentPath, currentPath);
    m_hasCurrent = true;
    const uint64_t build = ++m_buildCount;
    // In some locales, such as Turkish, "I" does not lower-case to "i"; UpsertRow may use its
    // ASCII shortcut only when it does.
    m_asciiLowerIsPlain = wxString("I").Lower() == "i";

    m_archivedCount = 0;
    for (const ConversationEntry& e : entries)
        if (e.archived)
            ++m_archivedCount;
    // Leaves the archive view once nothing is archived. This has to precede the loop below, which
    // picks entries by the mode.
    if (m_archiveMode && m_archivedCount == 0)
        m_archiveMode = false;

    // Rows of the kept entries; every other cached row goes.
    std::vector<const SidebarRow*> kept;
    kept.reserve(entries.size());
    for (const ConversationEntry& e : entries) {
        if (e.archived != m_archiveMode)
            continue;
        SidebarRow& row = UpsertRow(e, now, nowMs, today);
        row.keptBuild = build;
        // The address is kept while later calls add more rows, so m_rows must be a container whose
        // elements do not move on insertion.
        kept.push_back(&row);
    }
    if (kept.size() < m_rows.size()) {
        for (auto it = m_rows.begin(); it != m_rows.end();)
            it = it->second.keptBuild == build ? std::next(it) : m_rows.erase(it);
    }
    // Paths that left the list, or belong to the other archive mode, leave the selection too. Rows
    // in a collapsed group are still cached and stay selected.
    for (auto it = m_selection.begin(); it != m_selection.end();) {
        const SidebarRow* row = FindRow(*it);
        if (!row || row->keptBuild != build)
            it = m_selection.erase(it);
        else
            ++it;
    }

    // Groups in scan order of their first entry, then ordered by name; Unassigned last.
    std::vector<Group> groups;
    std::unordered_map<std::string, size_t> groupIndex;
    for (const SidebarRow* row : kept) {
        auto it = groupIndex.find(row->groupKey);
        if (it == groupIndex.end()) {
            it = groupIndex.emplace(row->groupKey, groups.size()).first;
            Group g;
            g.key = row->groupKey;
            if (g.key == kUnassignedGroupKey)
                g.name = "Unassigned";
            else
                g.name = row->projectName.empty() ? "(unnamed project)" : row->projectName;
            g.lowerName = LowerUtf8(g.name);
            groups.push_back(std::move(g));
        }
        groups[it->second].rows.push_back(row);
    }
    // Stable, so groups whose lower-cased names are equal keep their scan order.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        const bool au = a.key == kUnassignedGroupKey, bu = b.key == kUnassignedGroupKey;
        if (au != bu)
            return bu;
        return a.lowerName < b.lowerName;
    });

    // A collapsed group holding the newly opened chat is shown open without touching the stored
    // collapsed set. This happens only when the current path changes, so a group the user then
    // closes is not forced open again by the next rebuild.
    if (currentChanged) {
        m_forceExpandedProjects.clear();
        if (!currentPath.empty()) {
            if (const SidebarRow* row = FindRow(currentPath); row && m_collapsedProjects.count(row->groupKey))
                m_forceExpandedProjects.insert(row->groupKey);
        }
    }

    size_t used = 0, visible = 0;
    const bool searching = !m_query.empty();
    std::vector<const SidebarRow*> buckets[kBucketCount];
    for (const Group& g : groups) {
        // A search opens every group, because Filter can only match rows that have been laid out.
        const bool collapsed =
            !searching && !m_forceExpandedProjects.count(g.key) && m_collapsedProjects.count(g.key);
        SidebarItem& header = NextItem(used);
        header.kind = SidebarItem::Kind::ProjectHeader;
        Assign(header.key, g.key);
        Assign(header.groupKey, g.key);
        Assign(header.label, g.name);
        // All rows of the group, also when it is collapsed; during a search Filter replaces this
        // with the number of matches.
        header.count = static_cast<int>(g.rows.size());
        header.collapsed = collapsed;
        if (collapsed)
            continue;
        for (std::vector<const SidebarRow*>& bucket : buckets)
            bucket.clear();
        // Rows keep the order of the entries within each bucket.
        for (const SidebarRow* row : g.rows)
            buckets[row->bucketIndex].push_back(row);
        for (int b = 0; b < kBucketCount; ++b) {
            if (buckets[b].empty())
                continue;
            SidebarItem& head = NextItem(used);
            head.kind = SidebarItem::Kind::BucketHeader;
            // Group key and bucket key joined by a separator, since the same bucket occurs in many
            // groups. Filter builds the same string to find the header, so both places must agree.
            head.key.assign(g.key).append("\x1f").append(kBucketOrder[b]);
            Assign(head.groupKey, g.key);
            Assign(head.label, BucketLabel(kBucketOrder[b]));
            for (const SidebarRow* row : buckets[b]) {
                SidebarItem& r = NextItem(used);
                r.kind = SidebarItem::Kind::Row;
                Assign(r.key, row->path);
                Assign(r.groupKey, g.key);
                r.label.clear();
                r.row = row;
                if (visible == m_visiblePaths.size())
                    m_visiblePaths.push_back(row->path);
                else
                    Assign(m_visiblePaths[visible], row->path);
                ++visible;
            }
        }
    }
    // Cuts off slots left from a longer previous layout.
    m_items.resize(used);
    m_visiblePaths.resize(visible);
    if (searching)
        Filter(m_query);

    // Records what this layout was built from, for SameInputs. The archive mode is stored after
    // its possible reset above.
    m_built.listVersion = listVersion;
    Assign(m_built.currentPath, currentPath);
    m_built.archiveMode = m_archiveMode;
    m_built.searching = searching;
    m_built.todayMs = todayMs;
    m_built.collapsed = m_collapsedProjects;
}

// Shows the rows whose title contains the query, in two passes: the first marks rows and collects
// their groups and buckets, the second shows only headers with a match. Titles are compared in
// lower case, so the query must already be lower-cased.
void SidebarListModel::Filter(const std::string& lowerQuery) {
    // Rebuild passes m_query itself here; assigning a string to itself leaves it unchanged.
    m_query = lowerQuery;
    m_filteredQuery = lowerQuery;
    std::map<std::string, int> groups; // shown rows of each group
    std::set<std::string> buckets;
    for (SidebarItem& item : m_items) {
        if (item.kind != SidebarItem::Kind::Row)
            continue;
        item.shown = item.row->lowerTitle.find(lowerQuery) != std::string::npos;
        if (item.shown) {
            ++groups[item.groupKey];
            buckets.insert(item.groupKey + "\x1f" + item.row->bucketKey);
        }
    }
    m_visiblePaths.clear();
    for (SidebarItem& item : m_items) {
        if (item.kind == SidebarItem::Kind::ProjectHeader) {
            const auto found = groups.find(item.key);
            item.shown = found != groups.end();
            // The badge counts what the search shows (a collapsed group lists no rows to count).
            if (!item.collapsed)
                item.count = item.shown ? found->second : 0;
        } else if (item.kind == SidebarItem::Kind::BucketHeader) {
            item.shown = buckets.count(item.key) != 0;
        } else if (item.shown) {
            // For a row item the key is its path.
            m_visiblePaths.push_back(item.key);
        }
    }
}

std::string SidebarListModel::EmptyText() const {
    return !m_query.empty() && m_visiblePaths.empty() ? "No chats match" : std::string();
}

void SidebarListModel::ClearSelection() {
    m_selection.clear();
    m_anchorPath.clear();
}

// Opening a chat that is part of the selection keeps the selection; any other chat, or none,
// clears it along with the anchor.
void SidebarListModel::OpenedChat(const std::string& path) {
    if (path.empty() || !m_selection.count(path))
        ClearSelection();
}

// Flips what the user sees rather than the stored flag, so the test mirrors the collapsed
// condition in Rebuild. Only the sets change here; the items stay as they are until a rebuild lays
// them out again. Returns false just for an empty key.
bool SidebarListModel::ToggleGroup(const std::string& key) {
    if (key.empty())
        return false;
    const bool expanded =
        !m_query.empty() || m_forceExpandedProjects.count(key) || !m_collapsedProjects.count(key);
    if (expanded) {
        m_collapsedProjects.insert(key);
        m_forceExpandedProjects.erase(key);
    } else {
        m_collapsedProjects.erase(key);
    }
    return true;
}

// Returns true only for a plain click, which selects that one row. Ctrl is tested first and so
// wins over Shift; Shift without an anchor acts as a plain click.
bool SidebarListModel::ClickRow(const std::string& path, bool ctrl, bool shift) {
    if (ctrl) {
        // erase returns 0 when the path was not selected, and then it is added. The anchor moves
        // here even if the click deselected the row.
        if (!m_selection.erase(path))
            m_selection.insert(path);
        m_anchorPath = path;
        return false;
    }
    if (shift && !m_anchorPath.empty()) {
        // The anchor stays put, so further Shift clicks stretch or shrink the range from the same
        // row.
        SelectRange(m_anchorPath, path);
        return false;
    }
    m_selection = {path};
    m_anchorPath = path;
    return true;
}

// A right click inside the selection leaves it intact, so that a menu can act on all of it.
void SidebarListModel::RightClickRow(const std::string& path) {
    if (m_selection.count(path))
        return;
    m_selection = {path};
    m_anchorPath = path;
}

// An empty path means the whole selection, which may be empty. A path outside a selection of
// several rows stands for itself alone.
std::vector<std::string> SidebarListModel::ContextMenuPaths(const std::string& path) const {
    if (path.empty() || (m_selection.count(path) && m_selection.size() >= 2))
        return {m_selection.begin(), m_selection.end()};
    return {path};
}

// Returns an index into the visible paths, or -1 when none are visible. The start is the topmost
// selected row, else the current chat, else none.
int SidebarListModel::MoveTarget(int delta) const {
    const int count = static_cast<int>(m_visiblePaths.size());
    if (count == 0)
        return -1;
    int start = -1;
    for (int i = 0; i < count && start < 0; ++i)
        if (m_selection.count(m_visiblePaths[i]))
            start = i;
    if (start < 0 && !m_currentPath.empty()) {
        auto it = std::find(m_visiblePaths.begin(), m_visiblePaths.end(), m_currentPath);
        if (it != m_visiblePaths.end())
            start = static_cast<int>(it - m_visiblePaths.begin());
    }
    if (delta == 0)
        return start < 0 ? 0 : start;
    // With no start, moving down enters at the first row and moving up at the last.
    if (start < 0)
        return delta > 0 ? 0 : count - 1;
    // Stops at the ends without wrapping: with 5 rows, start 3 and delta 10 give 4.
    return std::clamp(start + delta, 0, count - 1);
}

bool SidebarListModel::SelectVisiblePath(const std::string& path) {
    if (path.empty() || std::find(m_visiblePaths.begin(), m_visiblePaths.end(), path) == m_visiblePaths.end())
        return false;
    m_selection = {path};
    m_anchorPath = path;
    return true;
}

// Replaces the selection with all visible rows between the two, ends included, in either
// direction: positions 5 and 2 select 2 to 5.
void SidebarListModel::SelectRange(const std::string& anchor, const std::string& path) {
    int a = -1, b = -1;
    for (int i = 0; i < static_cast<int>(m_visiblePaths.size()); ++i) {
        if (m_visiblePaths[i] == anchor)
            a = i;
        if (m_visiblePaths[i] == path)
            b = i;
    }
    // An end that is not visible, such as an anchor hidden by a search, leaves the selection as it
    // was.
    if (a < 0 || b < 0)
        return;
    m_selection.clear();
    for (int i = std::min(a, b); i <= std::max(a, b); ++i)
        m_selection.insert(m_visiblePaths[i]);
}
