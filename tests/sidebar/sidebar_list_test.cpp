/*
 * Checks the sidebar's list model and its text helpers against a fixed clock. Entry builds
 * conversations with ages counted back from kNow, Rebuild turns them into items, and Shown
 * flattens the visible items into strings that a test can compare whole. Order matters inside a
 * test: the model keeps its collapsed groups, query, selection and archive mode from one Rebuild
 * to the next, so later expectations rest on the calls above them. SetQuery and ToggleGroup are
 * mostly followed by a Rebuild before the result is read, while Filter acts on the items already
 * built.
 */
#include "sidebar/sidebar_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Noon leaves twelve hours to either edge of the day: 11 hours earlier is 01:00 on the same day,
// 13 hours earlier is 23:00 on the day before. The bucket checks depend on that.
const wxDateTime kNow(15, wxDateTime::Mar, 2024, 12, 0, 0);

// The name serves as title and as path, so it must be unique within a list; P gives the same path
// back.
ConversationEntry Entry(const std::string& name, const wxTimeSpan& age, const std::string& projectId = "",
                        const std::string& projectName = "", bool pinned = false, bool archived = false) {
    ConversationEntry e;
    e.path = "/c/" + name + ".json";
    e.title = name;
    e.updated = kNow - age;
    e.hasUpdatedAt = true;
    e.projectId = projectId;
    e.projectName = projectName;
    e.pinned = pinned;
    e.archived = archived;
    return e;
}

// The shown items as text: "#name(count)" headers, "-LABEL" date headers, row titles.
std::vector<std::string> Shown(const SidebarListModel& model) {
    std::vector<std::string> out;
    for (const SidebarItem& item : model.Items()) {
        // Items() can hold items that are switched off, such as filtered rows, so they have to be
        // skipped here.
        if (!item.shown)
            continue;
        switch (item.kind) {
        case SidebarItem::Kind::ProjectHeader:
            // A trailing + marks a collapsed group, as in "#Proj(1)+".
            out.push_back("#" + item.label + "(" + std::to_string(item.count) + ")" +
                          (item.collapsed ? "+" : ""));
            break;
        case SidebarItem::Kind::BucketHeader:
            out.push_back("-" + item.label);
            break;
        case SidebarItem::Kind::Row:
            out.push_back(item.row->title);
            break;
        }
    }
    return out;
}

std::string P(const std::string& name) {
    return "/c/" + name + ".json";
}

TEST(SidebarTextsTest, RelativeTimesBucketsAndBadges) {
    // Both sides of a step are covered: 59 minutes is still minutes, 60 becomes 1h. Weeks are
    // whole ones, so 29 days give 29 / 7 = 4, and a time in the future reads as "Just now".
    const struct {
        wxTimeSpan age;
        const char* text;
    } times[] = {
        {wxTimeSpan::Minutes(-5), "Just now"},   {wxTimeSpan::Seconds(59), "Just now"},
        {wxTimeSpan::Minutes(59), "59 min ago"}, {wxTimeSpan::Minutes(60), "1h ago"},
        {wxTimeSpan::Hours(23), "23h ago"},      {wxTimeSpan::Hours(24), "Yesterday"},
        {wxTimeSpan::Hours(48), "2 days ago"},   {wxTimeSpan::Days(7), "1w ago"},
        {wxTimeSpan::Days(29), "4w ago"},
    };
    for (const auto& c : times)
        EXPECT_EQ(FormatRelativeTime(kNow - c.age, kNow), c.text) << c.text;
    // From 30 days on the text is a date. The expected value uses the same Format call, since
    // month names depend on the locale.
    EXPECT_EQ(FormatRelativeTime(kNow - wxTimeSpan::Days(30), kNow),
              (kNow - wxTimeSpan::Days(30)).Format("%b %d"));
    EXPECT_EQ(FormatRelativeTime(wxDateTime(), kNow), "");

    // Pinned wins over age, even at 400 days.
    EXPECT_EQ(DateBucketKey(kNow - wxTimeSpan::Days(400), true, true, kNow), "pinned");
    EXPECT_EQ(DateBucketKey(kNow - wxTimeSpan::Hours(11), false, true, kNow), "today");
    // A time ahead of the clock still falls under today.
    EXPECT_EQ(DateBucketKey(kNow + wxTimeSpan::Days(3), false, true, kNow), "today");
    EXPECT_EQ(DateBucketKey(kNow - wxTimeSpan::Hours(13), false, true, kNow), "yesterday");
    // Buckets go by calendar day: six days back is 9 March and still previous7, seven days back is
    // 8 March and older.
    EXPECT_EQ(DateBucketKey(kNow - wxTimeSpan::Days(6), false, true, kNow), "previous7");
    EXPECT_EQ(DateBucketKey(kNow - wxTimeSpan::Days(7), false, true, kNow), "older");
    // With the third argument false the time is disregarded: even kNow itself goes to older.
    EXPECT_EQ(DateBucketKey(kNow, false, false, kNow), "older");
    EXPECT_EQ(BucketLabel("previous7"), "PREVIOUS 7 DAYS");
    EXPECT_EQ(BucketLabel("whatever"), "OLDER");

    EXPECT_EQ(CountBadgeWidth(9), 28);
    EXPECT_EQ(CountBadgeWidth(10), 32);
    EXPECT_EQ(CountBadgeWidth(100), 38);
    // The id decides whether there is a tag: a name without an id gives none, an id without a name
    // gives the fallback word.
    EXPECT_EQ(ProjectTagText("", "Home"), "");
    EXPECT_EQ(ProjectTagText("p1", ""), "Project");
    // Fifteen characters fit whole. A sixteenth cuts the text to 12 characters plus three dots,
    // which makes 15 again.
    EXPECT_EQ(ProjectTagDisplayText("exactly15chars!"), "exactly15chars!");
    EXPECT_EQ(ProjectTagDisplayText("sixteen chars!!!"), "sixteen char...");
    // Sixteen letters of two bytes make 32 bytes; the cut after 12 letters falls at byte 24, so no
    // letter is split.
    std::string accents;
    for (int i = 0; i < 16; ++i)
        accents += "\xC3\xA9";
    EXPECT_EQ(ProjectTagDisplayText(accents), accents.substr(0, 24) + "...") << "characters, not bytes";
}

TEST(SidebarListTest, GroupsByProjectNameThenDateBuckets) {
    SidebarListModel model;
    // An entry with a project id but no name ("n") gets a group of its own instead of falling into
    // Unassigned, which takes the entries with an empty id.
    model.Rebuild({Entry("new", wxTimeSpan::Minutes(5)), Entry("zeta1", wxTimeSpan::Minutes(6), "z", "zeta"),
                   Entry("pin", wxTimeSpan::Days(40), "", "", true), Entry("yest", wxTimeSpan::Hours(13)),
                   Entry("alpha1", wxTimeSpan::Days(3), "a", "Alpha"), Entry("week", wxTimeSpan::Days(5)),
                   Entry("nameless", wxTimeSpan::Days(2), "n", ""), Entry("old", wxTimeSpan::Days(90)),
                   Entry("unas2", wxTimeSpan::Minutes(50))},
                  "", kNow);
    // Names compare without case ("Alpha" < "(unnamed project)" by bytes after lowering
    // puts "(" first); Unassigned is last though "u" would sort before "z".
    EXPECT_EQ(Shown(model), (std::vector<std::string>{"#(unnamed project)(1)",
                                                      "-PREVIOUS 7 DAYS",
                                                      "nameless",
                                                      "#Alpha(1)",
                                                      "-PREVIOUS 7 DAYS",
                                                      "alpha1",
                                                      "#zeta(1)",
                                                      "-TODAY",
                                                      "zeta1",
                                                      "#Unassigned(6)",
                                                      "-PINNED",
                                                      "pin",
                                                      "-TODAY",
                                                      "new",
                                                      "unas2",
                                                      "-YESTERDAY",
                                                      "yest",
                                                      "-PREVIOUS 7 DAYS",
                                                      "week",
                                                      "-OLDER",
                                                      "old"}));
    // VisiblePaths follows the display order and leaves headers out: of the 21 shown items, 9 are
    // rows.
    EXPECT_EQ(model.VisiblePaths().front(), P("nameless"));
    EXPECT_EQ(model.VisiblePaths().size(), 9u);
    EXPECT_EQ(model.FindRow(P("zeta1"))->relativeTime, "6 min ago");

    SidebarListModel empty;
    empty.Rebuild({}, "", kNow);
    EXPECT_TRUE(empty.Items().empty());
    // -1 means that there is no row to move to.
    EXPECT_EQ(empty.MoveTarget(1), -1);
}

TEST(SidebarListTest, CollapsedGroupsSearchAndCurrentConversation) {
    // Starts with group "p" collapsed. The empty key has no effect: Unassigned goes by
    // kUnassignedGroupKey and shows open below.
    SidebarListModel model({"p", ""});
    const std::vector<ConversationEntry> entries = {Entry("in project", wxTimeSpan::Minutes(1), "p", "Proj"),
                                                    Entry("loose a", wxTimeSpan::Minutes(2)),
                                                    Entry("loose b", wxTimeSpan::Minutes(3))};
    model.Rebuild(entries, "", kNow);
    // A collapsed group keeps its header and count but shows neither date headers nor rows.
    EXPECT_EQ(Shown(model),
              (std::vector<std::string>{"#Proj(1)+", "#Unassigned(2)", "-TODAY", "loose a", "loose b"}));

    // The open conversation's group shows open until another one opens.
    model.Rebuild(entries, P("in project"), kNow);
    EXPECT_EQ(Shown(model)[0], "#Proj(1)");
    // A second Rebuild with the same open conversation must not fold the group again.
    model.Rebuild(entries, P("in project"), kNow);
    EXPECT_EQ(Shown(model)[0], "#Proj(1)");
    model.Rebuild(entries, P("loose a"), kNow);
    // Showing the group open did not take "p" out of the collapsed set, so the + is back.
    EXPECT_EQ(Shown(model)[0], "#Proj(1)+");

    // A search shows every group open and filters titles in place; headers follow.
    model.SetQuery("a");
    model.Rebuild(entries, P("loose a"), kNow);
    EXPECT_EQ(Shown(model), (std::vector<std::string>{"#Unassigned(1)", "-TODAY", "loose a"}));
    // "ec" is found in "in project" alone, and Proj shows open although its key is collapsed.
    model.Filter("ec");
    EXPECT_EQ(Shown(model), (std::vector<std::string>{"#Proj(1)", "-TODAY", "in project"}));
    // All three titles contain a space, so this query matches them all.
    model.Filter(" ");
    EXPECT_EQ(model.VisiblePaths().size(), 3u);
    // Without a matching row the headers disappear too.
    model.Filter("zzz");
    EXPECT_TRUE(Shown(model).empty());
    EXPECT_EQ(model.MoveTarget(1), -1);

    // Toggling while searching collapses for later; the search keeps it open on screen.
    model.Filter("in");
    EXPECT_TRUE(model.ToggleGroup(kUnassignedGroupKey));
    EXPECT_EQ(model.CollapsedProjects().count(kUnassignedGroupKey), 1u);
    // An empty key names no group, so the toggle is refused.
    EXPECT_FALSE(model.ToggleGroup(""));
    model.SetQuery("");
    model.Rebuild(entries, P("loose a"), kNow);
    // "loose a" is still the open conversation, yet its group stays folded: the user's toggle
    // counts for more than showing the group open for it.
    EXPECT_EQ(Shown(model), (std::vector<std::string>{"#Proj(1)+", "#Unassigned(2)+"}));
    model.Rebuild(entries, "", kNow);
    EXPECT_EQ(Shown(model), (std::vector<std::string>{"#Proj(1)+", "#Unassigned(2)+"}));
}

// Rebuild's last argument is a version of the entry list. While the version, open conversation,
// day, query and collapsed groups stay the same, it refreshes the relative times and keeps the
// layout; a change in one of the others lays the list out anew under the same version.
TEST(SidebarListTest, AnUnchangedListMovesOnlyItsTimesUntilItsLayoutChanges) {
    SidebarListModel model;
    const std::vector<ConversationEntry> entries = {Entry("MiXeD Case", wxTimeSpan::Minutes(1), "p", "Proj"),
                                                    Entry("\xC3\x89t\xC3\xA9 plan", wxTimeSpan::Minutes(2))};
    model.Rebuild(entries, "", kNow, 7);
    EXPECT_EQ(model.FindRow(P("MiXeD Case"))->lowerTitle, "mixed case");
    const wxString accented = wxString::FromUTF8("\xC3\x89t\xC3\xA9 plan");
    EXPECT_EQ(model.FindRow(P("\xC3\x89t\xC3\xA9 plan"))->lowerTitle,
              std::string(accented.Lower().utf8_str())); // as the locale lower-cases it
    const std::vector<std::string> shown = Shown(model);

    // Same list, ten minutes on: the texts move, the layout stays (the version stands
    // for the entries, which are not looked at again).
    model.Rebuild({}, "", kNow + wxTimeSpan::Minutes(10), 7);
    // The rows must outlast the empty entry list; the assert ends the test before a null row is
    // used.
    ASSERT_NE(model.FindRow(P("MiXeD Case")), nullptr);
    EXPECT_EQ(model.FindRow(P("MiXeD Case"))->relativeTime, "11 min ago");
    EXPECT_EQ(Shown(model), shown);

    // Each of these changes the layout of the same list.
    model.ToggleGroup("p");
    model.Rebuild(entries, "", kNow, 7);
    EXPECT_EQ(Shown(model)[0], "#Proj(1)+");
    model.Rebuild(entries, P("MiXeD Case"), kNow, 7);
    EXPECT_EQ(Shown(model)[0], "#Proj(1)") << "the open conversation's group shows open";
    // The conversation dates from 11:59 on the 15th and is now seen from noon on the 16th.
    model.Rebuild(entries, P("MiXeD Case"), kNow + wxTimeSpan::Days(1), 7);
    EXPECT_EQ(Shown(model)[1], "-YESTERDAY") << "a new day moves the buckets";
    model.SetQuery("plan");
    model.Rebuild(entries, P("MiXeD Case"), kNow + wxTimeSpan::Days(1), 7);
    EXPECT_EQ(Shown(model),
              (std::vector<std::string>{"#Unassigned(1)", "-YESTERDAY", "\xC3\x89t\xC3\xA9 plan"}));
    // The search disregards case: "mix" finds "MiXeD Case".
    model.SetQuery("mix");
    model.Rebuild(entries, P("MiXeD Case"), kNow + wxTimeSpan::Days(1), 7);
    EXPECT_EQ(Shown(model), (std::vector<std::string>{"#Proj(1)", "-YESTERDAY", "MiXeD Case"}));
}

TEST(SidebarListTest, ArchiveViewEndsWhenNothingIsArchived) {
    SidebarListModel model;
    std::vector<ConversationEntry> entries = {Entry("kept", wxTimeSpan::Minutes(1)),
                                              Entry("stored", wxTimeSpan::Minutes(2), "", "", false, true)};
    model.Rebuild(entries, "", kNow);
    EXPECT_EQ(model.ArchivedCount(), 1u);
    // An archived entry is counted but left out of the normal view.
    EXPECT_EQ(model.VisiblePaths(), std::vector<std::string>{P("kept")});
    model.SetArchiveMode(true);
    model.Rebuild(entries, "", kNow);
    EXPECT_EQ(model.VisiblePaths(), std::vector<std::string>{P("stored")});
    // In archive mode an entry that is not archived has no row at all.
    EXPECT_EQ(model.FindRow(P("kept")), nullptr);
    entries[1].archived = false;
    model.Rebuild(entries, "", kNow);
    // With no archived entry left, Rebuild itself turns archive mode off, so the view does not end
    // up empty.
    EXPECT_FALSE(model.ArchiveMode());
    EXPECT_EQ(model.VisiblePaths().size(), 2u);
}

TEST(SidebarListTest, SelectionByClicksAndKeys) {
    SidebarListModel model;
    std::vector<ConversationEntry> entries;
    // Ages grow from 1 to 4 minutes, so the rows stand as a, b, c, d at indexes 0 to 3.
    for (const char* name : {"a", "b", "c", "d"})
        entries.push_back(Entry(name, wxTimeSpan::Minutes(entries.size() + 1)));
    model.Rebuild(entries, "", kNow);

    EXPECT_EQ(model.MoveTarget(-1), 3) << "Up with nothing selected selects the last row";
    EXPECT_EQ(model.MoveTarget(1), 0);
    EXPECT_EQ(model.MoveTarget(0), 0);

    // ClickRow takes Ctrl, then Shift, and returns true when the click should open the
    // conversation.
    EXPECT_TRUE(model.ClickRow(P("b"), false, true)) << "Shift without an anchor opens";
    EXPECT_FALSE(model.ClickRow(P("b"), true, false));
    EXPECT_TRUE(model.Selection().empty()) << "Ctrl+click on the only selected row";
    // Taking b out of the selection left it as the anchor, so Shift+click selects the range from b
    // to d.
    EXPECT_FALSE(model.ClickRow(P("d"), false, true));
    EXPECT_EQ(model.Selection(), (std::set<std::string>{P("b"), P("c"), P("d")}));
    EXPECT_EQ(model.AnchorPath(), P("b"));
    // Counted from the anchor b at index 1, not from d, which was clicked last.
    EXPECT_EQ(model.MoveTarget(1), 2);

    model.RightClickRow(P("c"));
    // A right click inside the selection keeps it, so the menu acts on all three rows; outside it,
    // the clicked row becomes the selection.
    EXPECT_EQ(model.Selection().size(), 3u);
    EXPECT_EQ(model.ContextMenuPaths(P("c")), (std::vector<std::string>{P("b"), P("c"), P("d")}));
    model.RightClickRow(P("a"));
    EXPECT_EQ(model.Selection(), std::set<std::string>{P("a")});
    EXPECT_EQ(model.ContextMenuPaths(P("a")), std::vector<std::string>{P("a")});

    // A rebuild drops selected paths that are gone.
    model.ClickRow(P("d"), true, false);
    // d joined the selection through the Ctrl+click just above and now leaves the list; a stays
    // selected.
    entries.pop_back();
    model.Rebuild(entries, P("c"), kNow);
    EXPECT_EQ(model.Selection(), std::set<std::string>{P("a")});
    model.ClearSelection();
    // c is open at index 2 and the selection is empty, so one step up gives 1.
    EXPECT_EQ(model.MoveTarget(-1), 1) << "from the open conversation";
    EXPECT_FALSE(model.SelectVisiblePath(P("zz")));
}

} // namespace
