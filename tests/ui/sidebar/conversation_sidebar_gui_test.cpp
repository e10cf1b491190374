// Conversations on disk through the real window: the sidebar lists, groups and filters
// them, a click opens and replays one, and the file operations round-trip through file
// and list.
#include "ui/sidebar/conversation_sidebar.h"

#include "app/text_utils.h"
#include "conversation/attachment_info.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "conversation/tool_result_text.h"
#include "support/dialog_pump.h"
#include "support/file_text.h"
#include "support/log_capture.h"
#include "support/openai_standin.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/header_bar.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/sidebar/sidebar_list_canvas.h"
#include "ui/widgets/themed_dialogs.h"

#include <gtest/gtest.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>
#include <wx/fileconf.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using cw_test::PumpWindowsFor;
using cw_test::PumpWindowsUntil;
using cw_test::TranscriptText;

// Writes a conversation as the window would: title, optional project and flags, messages.
std::string WriteConversation(const std::string& name, const std::string& title,
                              const std::function<void(ChatHistory&)>& fill, const std::string& model = "") {
    // The title is set before fill runs, so fill may add flags, project fields and messages, or
    // replace the title. The folder is ensured before the save, and the deletion test relies on it
    // being there.
    ChatHistory h;
    h.m_title = title;
    fill(h);
    const std::string path = JoinPath(GetConversationsDir(), name + ".json");
    EnsureConversationFolder(path, title);
    // The model defaults to an empty name. Only a chat given a real name here can later be
    // reported as matching no connection.
    EXPECT_TRUE(h.SaveToFile(path, {model}, true)) << path;
    return path;
}

// The title is worked into both messages, so a transcript shows which chat it came from.
std::string Simple(const std::string& name, const std::string& title) {
    return WriteConversation(name, title, [&](ChatHistory& h) {
        h.AddUserMessage("question of " + title, "", {});
        h.AddAssistantMessage("answer of " + title, "");
    });
}

// Stands in for the controller's dialogs: message boxes are recorded and answered with answer, and
// text entry gets renameTo. The hooks capture this object, so it has to outlive the calls made
// through them.
struct Dialogs {
    std::vector<std::string> captions; // every message box, in order
    std::vector<std::string> texts;
    // Questions are confirmed unless a test changes this; the deletion test sets wxNO first to see
    // that nothing is removed.
    int answer = wxYES;
    wxString renameTo;

    ConversationController::DialogHooks Hooks() {
        ConversationController::DialogHooks hooks;
        hooks.message = [this](const wxString& text, const wxString& caption, long) {
            captions.push_back(caption.utf8_string());
            texts.push_back(text.utf8_string());
            return answer;
        };
        // Returning true means OK was pressed. The text comes from renameTo, not from the proposed
        // value, so a test has to set it before renaming.
        hooks.textEntry = [this](const wxString&, const wxString&, const wxString&, wxString& out) {
            out = renameTo;
            return true;
        };
        return hooks;
    }
};

class SidebarWindowTest : public cw_test::WindowTest {
protected:
    // Makes a window with its sidebar open and the recorded dialogs in place. Several windows made
    // this way within a test share the one Dialogs object, so their message boxes end up in the
    // same lists.
    MyFrame* ShownFrame() {
        MyFrame* frame = NewFrame();
        // The toggle is sent only when the sidebar is hidden; sent without this check it would
        // close one that is already open.
        if (!frame->GetSidebar()->m_root->IsShown())
            frame->OnSidebarToggle();
        frame->GetConversations()->SetDialogHooksForTesting(dialogs.Hooks());
        PumpWindowsFor(20);
        return frame;
    }
    // A left or right click at the middle of a row or header, as the mouse would send it.
    static void Click(ConversationSidebar* sidebar, const std::string& key, wxEventType type,
                      bool actions = false, bool ctrl = false) {
        // The list gives centres in scrolled content coordinates while a mouse event carries
        // window coordinates, so the point is converted first. A negative y would lie above the
        // visible part, and the click would miss the row.
        SidebarListCanvas* list = sidebar->List();
        const wxPoint at =
            list->CalcScrolledPosition(actions ? list->ActionsCentreOf(key) : list->CentreOf(key));
        ASSERT_GE(at.y, 0) << key;
        wxMouseEvent event(type);
        event.SetPosition(at);
        event.SetControlDown(ctrl);
        event.SetEventObject(list);
        // The event is processed within this call, without a real pointer. What the click sets off
        // may finish later, which is why tests that open a chat this way pump the window until its
        // path appears.
        list->GetEventHandler()->ProcessEvent(event);
    }
    // Keeps the order of the list. FindRow is dereferenced unchecked, so this relies on the model
    // having a row for each path it calls visible.
    static std::vector<std::string> Titles(ConversationSidebar* sidebar) {
        std::vector<std::string> titles;
        for (const std::string& path : sidebar->Model().VisiblePaths())
            titles.push_back(sidebar->Model().FindRow(path)->title);
        return titles;
    }
    Dialogs dialogs;
};

TEST_F(SidebarWindowTest, ListsGroupsAndOpensAConversationWithItsCards) {
    const std::string folder = GetConversationsDir();
    // Three chats cover the grouping: one without a project, one in a project with attachments and
    // a tool result, and one pinned without a project.
    const std::string plain = Simple("chat_plain", "Plain chat");
    const std::string rich = WriteConversation(
        "chat_rich", "Rich chat",
        [](ChatHistory& h) {
            h.m_projectId = "p1";
            h.m_projectName = "Home";
            h.m_projectRoot = "/nowhere";
            AttachmentInfo a;
            a.kind = kAttachmentImage;
            a.filename = "a.png";
            // One path climbs out with dots and the other is absolute; neither lies in the chat's
            // own folder, so no image may be loaded from them.
            a.storage_path = "../../x.png";
            // Copied after kind is set, so b is an image too and differs just in its name and
            // path.
            AttachmentInfo b = a;
            b.filename = "b.png";
            b.storage_path = "/etc/passwd";
            h.AddUserMessage("hi", "", {a, b});
            h.AddAssistantMessage("Let me look.", "");
            // A tool result is stored as a user message with a special text form. Replay has to
            // recognise that form, or the raw text would appear as something the user typed.
            h.AddUserMessage(FormatToolResultText("ls", "ls /w", "one\ntwo", "", {"exit 0"}, "", {}), "", {});
            h.AddAssistantMessage("Two files.", "");
        },
        "mystery-model");
    const std::string pinned = WriteConversation("chat_pinned", "Pinned chat", [](ChatHistory& h) {
        h.AddUserMessage("keep me", "", {});
        h.m_pinned = true;
    });

    cw_test::OpenAiStandIn server;
    UseRemote(server);
    MyFrame* frame = ShownFrame();
    ConversationSidebar* sidebar = frame->GetSidebar();
    std::vector<std::string> shown;
    // Headers get a # in front, so one vector checks the groups, the time buckets and the order of
    // the rows together. The Home project comes first, and the pinned bucket stands before TODAY.
    for (const SidebarItem& item : sidebar->Model().Items())
        shown.push_back(item.kind == SidebarItem::Kind::Row ? item.row->title : "#" + item.label);
    EXPECT_EQ(shown, (std::vector<std::string>{"#Home", "#TODAY", "Rich chat", "#Unassigned", "#PINNED",
                                               "Pinned chat", "#TODAY", "Plain chat"}));
    EXPECT_EQ(sidebar->Model().FindRow(rich)->relativeTime, "Just now");

    Click(sidebar, rich, wxEVT_LEFT_UP);
    ASSERT_TRUE(PumpWindowsUntil([&] { return frame->GetChatHistory()->m_filePath == rich; }, 3000));
    const std::string text = TranscriptText(frame);
    // Attachment chips without images (both storage paths leave the chat folder), the
    // stored tool result as its card, and the saved model that matches no connection.
    EXPECT_NE(text.find("[a.png, b.png] hi"), std::string::npos) << text;
    EXPECT_NE(text.find("List"), std::string::npos) << text;
    // The stored text starts from the tool's name in this form, so finding it would mean the raw
    // message was printed instead of the card.
    EXPECT_EQ(text.find("[tool: ls]"), std::string::npos) << text;
    EXPECT_NE(text.find("Two files."), std::string::npos);
    EXPECT_NE(
        text.find("This chat was saved with mystery-model, which doesn't match a single AI connection."),
        std::string::npos)
        << text;
    // With no connection to match the saved model the switcher holds the unmatched state and the
    // status dot must not claim to be ready.
    EXPECT_TRUE(frame->GetModelSwitcher()->IsSavedModelUnmatched());
    EXPECT_FALSE(frame->GetStatusDot()->m_ready);
    EXPECT_EQ(frame->GetTitle(), "[Home] Rich chat - Coralwing");
    EXPECT_EQ(sidebar->Model().CurrentPath(), rich);
    EXPECT_EQ(sidebar->List()->RowBackground(rich), sidebar->List()->RowBackground(rich));
    // The open chat's row must stand out from a row that is neither open nor selected.
    EXPECT_NE(sidebar->List()->RowBackground(rich), sidebar->List()->RowBackground(plain));

    // A click on the header collapses the group, the open conversation's included.
    Click(sidebar, "p1", wxEVT_LEFT_UP);
    EXPECT_EQ(app.LoadCollapsedProjects(), std::vector<std::string>{"p1"});
    // Of the three chats only the one in the collapsed project disappears.
    EXPECT_EQ(sidebar->Model().VisiblePaths().size(), 2u);
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(plain));
    // Opening another chat must neither expand the collapsed group nor reorder the list: the
    // pinned chat stays ahead of the one just opened.
    EXPECT_EQ(sidebar->Model().VisiblePaths(), (std::vector<std::string>{pinned, plain}));
    EXPECT_EQ(TranscriptText(frame).find("Two files."), std::string::npos);
    // This chat was saved with an empty model name, so the unmatched state of the previous chat
    // has to be cleared.
    EXPECT_FALSE(frame->GetModelSwitcher()->IsSavedModelUnmatched());
    (void)folder;
}

TEST_F(SidebarWindowTest, SearchFiltersInPlaceAndEndsWithTheCollapsedGroupsBack) {
    Simple("c1", "Alpha plan");
    Simple("c2", "Beta list");
    Simple("c3", "alphabet soup");
    MyFrame* frame = ShownFrame();
    ConversationSidebar* sidebar = frame->GetSidebar();
    ASSERT_TRUE(sidebar->IsSearchPlaceholderShown());
    // The placeholder is real text in the box, so code reading the box has to ask
    // IsSearchPlaceholderShown before taking its value for a query.
    EXPECT_EQ(sidebar->SearchBox()->GetValue(), "Search conversations...");

    EXPECT_TRUE(sidebar->HandleKey('F', {.ctrl = true}, nullptr));
    EXPECT_FALSE(sidebar->IsSearchPlaceholderShown());
    // Taken after Ctrl+F, so the counts below measure the typing alone and not the opening of the
    // search.
    const int scans = sidebar->RefreshCount();
    // Matching ignores case: ALP finds both "Alpha plan" and "alphabet soup" but not "Beta list".
    sidebar->SearchBox()->SetValue("ALP");
    EXPECT_EQ(sidebar->RefreshCount(), scans + 1) << "a search starting rebuilds once";
    EXPECT_EQ(Titles(sidebar).size(), 2u);
    sidebar->SearchBox()->SetValue("alph");
    // The trailing space counts. "alpha " still fits "Alpha plan" but no longer "alphabet soup",
    // where a b follows.
    sidebar->SearchBox()->SetValue("alpha ");
    EXPECT_EQ(sidebar->RefreshCount(), scans + 1) << "typing on filters in place";
    EXPECT_EQ(Titles(sidebar), std::vector<std::string>{"Alpha plan"});
    sidebar->SearchBox()->SetValue("");
    // Ending the search costs the second rebuild, so the whole session takes two however many
    // letters were typed.
    EXPECT_EQ(sidebar->RefreshCount(), scans + 2);
    EXPECT_EQ(Titles(sidebar).size(), 3u);
}

// Only the open chat's row is highlighted, however it was opened: after a click, after
// another chat was opened without the list, and after New Chat.
TEST_F(SidebarWindowTest, OnlyTheOpenChatsRowIsHighlighted) {
    const std::string a = Simple("ha", "First");
    const std::string b = Simple("hb", "Second");
    const std::string c = Simple("hc", "Third");
    MyFrame* frame = ShownFrame();
    ConversationSidebar* sidebar = frame->GetSidebar();
    // An empty key belongs to no row, so its background serves as the plain colour to compare
    // with. The result lists titles, so a stale second highlight shows up as an extra entry.
    const auto highlighted = [&] {
        const wxColour plain = sidebar->List()->RowBackground("");
        std::vector<std::string> rows;
        for (const std::string& path : sidebar->Model().VisiblePaths())
            if (sidebar->List()->RowBackground(path) != plain)
                rows.push_back(sidebar->Model().FindRow(path)->title);
        return rows;
    };
    Click(sidebar, a, wxEVT_LEFT_UP);
    ASSERT_TRUE(PumpWindowsUntil([&] { return frame->GetChatHistory()->m_filePath == a; }, 3000));
    EXPECT_EQ(highlighted(), std::vector<std::string>{"First"});

    // Opened through the controller without a click, so the highlight has to follow the open chat
    // and not the last row clicked.
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(b));
    PumpWindowsFor(20);
    EXPECT_EQ(highlighted(), std::vector<std::string>{"Second"});

    Click(sidebar, c, wxEVT_LEFT_UP);
    ASSERT_TRUE(PumpWindowsUntil([&] { return frame->GetChatHistory()->m_filePath == c; }, 3000));
    // The new chat has no file and so no row, and the highlight of the third chat has to go
    // without another row taking it.
    frame->GetNewChat()->OnNewChat();
    PumpWindowsFor(20);
    EXPECT_EQ(highlighted(), std::vector<std::string>{});
}

// A search counts what it shows: each project's badge counts its matching chats, and a
// search that matches nothing says so.
TEST_F(SidebarWindowTest, ASearchCountsItsMatchesAndSaysWhenThereAreNone) {
    // The three names are file names; the chats share the project id "proj", so one badge has to
    // count them together.
    for (const auto& [name, title] :
         {std::pair{"p1", "Alpha plan"}, {"p2", "Beta list"}, {"p3", "alpha notes"}})
        WriteConversation(name, title, [](ChatHistory& h) {
            h.m_projectId = "proj";
            h.m_projectName = "Work";
            h.m_projectRoot = "/nowhere";
            h.AddUserMessage("hi", "", {});
        });
    MyFrame* frame = ShownFrame();
    ConversationSidebar* sidebar = frame->GetSidebar();
    // Returns -1 when the project header is not listed, which keeps a missing header apart from a
    // count of zero.
    const auto badge = [&] {
        for (const SidebarItem& item : sidebar->Model().Items())
            if (item.kind == SidebarItem::Kind::ProjectHeader && item.key == "proj")
                return item.count;
        return -1;
    };
    ASSERT_EQ(badge(), 3);
    EXPECT_EQ(sidebar->Model().EmptyText(), "");
    sidebar->HandleKey('F', {.ctrl = true}, nullptr);
    sidebar->SearchBox()->SetValue("alp");
    EXPECT_EQ(badge(), 2);
    // With the n added only "alpha notes" is left, since "Alpha plan" goes on with a p, and the
    // badge falls from 2 to 1.
    sidebar->SearchBox()->SetValue("alpha n");
    EXPECT_EQ(badge(), 1);
    EXPECT_EQ(sidebar->Model().EmptyText(), "");
    sidebar->SearchBox()->SetValue("zebra");
    // The message belongs to a search without results; it was empty while chats matched and has to
    // be empty again once the search is cleared.
    EXPECT_TRUE(sidebar->Model().VisiblePaths().empty());
    EXPECT_EQ(sidebar->Model().EmptyText(), "No chats match");
    PumpWindowsFor(50);
    cw_test::Screenshot("sidebar_search_no_match");
    sidebar->SearchBox()->SetValue("");
    EXPECT_EQ(badge(), 3);
    EXPECT_EQ(sidebar->Model().EmptyText(), "");
}

// A long title is cut at its logical end in the row, whichever way it runs: an English one
// starts at the box's left and loses its end on the right; a Hebrew one keeps its beginning
// at the box's right and loses its end on the left. Short titles of either kind start left.
TEST_F(SidebarWindowTest, ALongRightToLeftTitleIsCutAtItsLogicalEndLikeAnEnglishOne) {
    // The bytes are spelled out as UTF-8 escapes, so the title does not depend on how the source
    // file is read. The adjacent literals join into one string.
    const std::string hebrew =
        "\xD7\x94\xD7\xA9\xD7\x99\xD7\x97\xD7\x94 \xD7\x94\xD7\x90\xD7\xA8\xD7\x95\xD7\x9B\xD7\x94 "
        "\xD7\xA9\xD7\x9C \xD7\x90\xD7\xAA\xD7\x9E\xD7\x95\xD7\x9C "
        "\xD7\x9E\xD7\x9E\xD7\xA9\xD7\x99\xD7\x9B\xD7\x94 "
        "\xD7\x94\xD7\x9C\xD7\x90\xD7\x94 \xD7\xA2\xD7\x93 \xD7\x94\xD7\xA1\xD7\x95\xD7\xA3";
    const std::string longRtl = Simple("rtl_long", hebrew);
    const std::string longLtr =
        Simple("ltr_long", "Yesterday's long conversation goes on and on until the very end");
    const std::string shortRtl = Simple("rtl_short", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
    const std::string shortLtr = Simple("ltr_short", "Hello");
    MyFrame* frame = ShownFrame();
    SidebarListCanvas* list = frame->GetSidebar()->List();
    PumpWindowsFor(50);
    // The column cut says whether the title is wider than its box, and fromRight which edge it is
    // anchored to. The short right-to-left title expects false, as short titles start at the left.
    const struct {
        std::string path;
        bool cut;
        bool fromRight;
    } rows[] = {
        {longRtl, true, true}, {longLtr, true, false}, {shortRtl, false, false}, {shortLtr, false, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(frame->GetSidebar()->Model().FindRow(r.path)->title);
        const SidebarListCanvas::TitlePlacement at = list->TitlePlacementOf(r.path);
        // A box without width would make each title count as cut, so that case ends the test
        // first.
        ASSERT_GT(at.box.width, 0);
        // The width is that of the whole title, not of the part that fits, so a larger value than
        // the box's means something is cut.
        EXPECT_EQ(at.width > at.box.width, r.cut) << at.width << " in " << at.box.width;
        // GetRight is the last pixel inside the box, hence the + 1. With a box at 10 that is 100
        // wide, GetRight is 109; a title 150 wide must start at -40, so that it ends at 110 and
        // overhangs on the left.
        if (r.fromRight)
            EXPECT_EQ(at.x + at.width, at.box.GetRight() + 1);
        else
            EXPECT_EQ(at.x, at.box.x);
    }
    cw_test::Screenshot("sidebar_rtl_titles");
}

// The rename dialog itself, in the dark theme: it paints in the theme's colours as the other
// dialogs do, starts with the current title, and its OK renames.
TEST_F(SidebarWindowTest, TheRenameDialogFollowsTheDarkTheme) {
    const std::string a = Simple("ta", "Harbour notes");
    // The theme is set before the window is made, so the window and the dialog it opens both start
    // out dark.
    app.theme = ResolveTheme("dark");
    MyFrame* frame = NewFrame();
    ConversationController* conversations = frame->GetConversations();
    ConversationController::DialogHooks hooks = dialogs.Hooks();
    // Leaving this hook empty makes the controller open its own dialog, while message boxes are
    // still answered by the test.
    hooks.textEntry = nullptr; // the real dialog
    conversations->SetDialogHooksForTesting(hooks);
    // Set inside the callback and checked after the rename. Without it the test could pass with no
    // dialog shown, as the checks in the callback would never have run.
    bool themed = false;
    // Has to be arranged before RenameConversation, which does not return until the modal dialog
    // ends.
    cw_test::WhenModal<wxDialog>([&](wxDialog& dialog) {
        auto* entry = dynamic_cast<CwThemedTextEntryDialog*>(&dialog);
        ASSERT_NE(entry, nullptr) << "a stock dialog";
        themed = true;
        EXPECT_EQ(entry->GetTitle(), "Rename Conversation");
        EXPECT_EQ(entry->GetBackgroundColour(), app.theme.surface);
        EXPECT_EQ(entry->GetAcceptButton()->GetLabel(), "OK");
        EXPECT_EQ(entry->GetValue(), "Harbour notes");
        cw_test::Screenshot("rename_dialog_dark");
        entry->GetTextCtrl()->SetValue("Harbour notes, renamed");
        entry->EndModal(wxID_OK);
    });
    conversations->RenameConversation(a);
    EXPECT_TRUE(themed);
    ChatHistory check;
    std::vector<std::string> models;
    // The new title is read back from the file, so the check does not rest on what the window
    // holds in memory.
    ASSERT_TRUE(check.LoadFromFile(a, models));
    EXPECT_EQ(check.m_title, "Harbour notes, renamed");
}

TEST_F(SidebarWindowTest, RenamePinAndArchiveRoundTripThroughFileAndList) {
    const std::string a = Simple("ca", "First");
    const std::string b = Simple("cb", "Second");
    MyFrame* frame = ShownFrame();
    ConversationSidebar* sidebar = frame->GetSidebar();
    ConversationController* conversations = frame->GetConversations();
    // One chat is open and the other closed, because a change to the open one has to reach the
    // window's history and title as well as the file.
    ASSERT_TRUE(conversations->LoadConversation(a));

    // The blanks around the name must be gone both in the file and in the list.
    dialogs.renameTo = "  Renamed closed  ";
    conversations->RenameConversation(b);
    ChatHistory check;
    std::vector<std::string> models;
    ASSERT_TRUE(check.LoadFromFile(b, models));
    EXPECT_EQ(check.m_title, "Renamed closed");
    EXPECT_EQ(sidebar->Model().FindRow(b)->title, "Renamed closed");

    dialogs.renameTo = "Renamed open";
    conversations->RenameConversation(a);
    EXPECT_EQ(frame->GetTitle(), "Renamed open - Coralwing");
    ASSERT_TRUE(check.LoadFromFile(a, models));
    EXPECT_EQ(check.m_title, "Renamed open");
    EXPECT_EQ(sidebar->Model().FindRow(a)->title, "Renamed open");

    conversations->SetConversationsPinned({a, b}, true);
    EXPECT_TRUE(dialogs.captions.empty());
    // The open chat's history in memory has to carry the flag too, or a later save from it could
    // write the old value back.
    EXPECT_TRUE(frame->GetChatHistory()->m_pinned);
    ASSERT_TRUE(check.LoadFromFile(b, models));
    EXPECT_TRUE(check.m_pinned);
    EXPECT_EQ(sidebar->Model().FindRow(a)->bucketKey, "pinned");
    EXPECT_EQ(sidebar->Model().FindRow(b)->bucketKey, "pinned");

    // Archiving takes the chat out of the normal list at once, and the footer appears with the
    // number of archived chats.
    conversations->SetConversationsArchived({b}, true);
    EXPECT_EQ(sidebar->Model().VisiblePaths(), std::vector<std::string>{a});
    EXPECT_TRUE(sidebar->ArchiveFooter()->IsShown());
    EXPECT_EQ(sidebar->ArchiveFooterLabel()->GetLabel(), "Archived chats");
    EXPECT_EQ(sidebar->ArchiveFooterCount()->GetLabel(), wxString::FromUTF8("1  \xE2\x86\x92"));
    // The same list now shows the archived chat and not the others, so b is visible and a is
    // hidden.
    sidebar->ToggleArchiveMode();
    EXPECT_EQ(sidebar->Model().VisiblePaths(), std::vector<std::string>{b});
    // Nothing archived remains after this, so the view returns to the normal list by itself and
    // the footer disappears.
    conversations->SetConversationsArchived({b}, false);
    EXPECT_FALSE(sidebar->Model().ArchiveMode()) << "restoring the last archived one ends the archive view";
    EXPECT_FALSE(sidebar->ArchiveFooter()->IsShown());
    EXPECT_EQ(sidebar->Model().VisiblePaths().size(), 2u);
}

TEST_F(SidebarWindowTest, DeleteConfirmsRemovesFileAndFoldersAndRefusesAnotherWindowsChat) {
    const std::string open = Simple("chat_open", "Open here");
    const std::string other = Simple("chat_other", "Open there");
    const std::string idle = Simple("chat_idle", "Idle");
    const std::string idleFolder = ResolveConversationFolder(idle);
    ASSERT_TRUE(fs::is_directory(idleFolder));
    // The file makes the folder non-empty, so deleting the chat has to remove the folder with its
    // contents.
    std::ofstream(idleFolder + "/note.txt") << "x";

    MyFrame* frame = ShownFrame();
    MyFrame* second = NewFrame();
    // The second window takes the chat first; from then on loading or deleting it from the first
    // window has to be refused.
    ASSERT_TRUE(second->GetConversations()->LoadConversation(other));
    ConversationController* conversations = frame->GetConversations();
    EXPECT_FALSE(conversations->LoadConversation(other)) << "held by the second window";
    ASSERT_TRUE(conversations->LoadConversation(open));

    ConversationSidebar* sidebar = frame->GetSidebar();
    sidebar->Refresh(open);
    // The first round answers No, so the same three chats are still there for the round that
    // really deletes.
    dialogs.answer = wxNO;
    // Control-clicks add to the selection, and they have to leave the open conversation as it is.
    Click(sidebar, idle, wxEVT_LEFT_UP, false, true);
    Click(sidebar, open, wxEVT_LEFT_UP, false, true);
    Click(sidebar, other, wxEVT_LEFT_UP, false, true);
    EXPECT_EQ(sidebar->Model().Selection().size(), 3u);
    EXPECT_TRUE(sidebar->HandleKey(WXK_DELETE, {.shift = true}, sidebar->List()));
    PumpWindowsFor(30);
    ASSERT_EQ(dialogs.captions, std::vector<std::string>{"Delete Conversation"});
    // Three chats are selected but the one held by the other window is left out before the
    // question is asked, so it speaks of 2.
    EXPECT_NE(dialogs.texts[0].find("Delete 2 conversations?"), std::string::npos);
    EXPECT_TRUE(fs::exists(idle));
    EXPECT_NE(TranscriptText(frame).find("1 conversation was skipped because it is open in another window."),
              std::string::npos);

    dialogs.answer = wxYES;
    cw_test::LogCapture log;
    // The application's logger is swapped for the duration of the deletion and put back before the
    // checks, so that it cannot point at the capture once that is gone.
    Poco::Logger* const appLogger = app.logger;
    app.logger = log.Logger();
    conversations->DeleteConversations({idle, open, other});
    app.logger = appLogger;
    for (const std::string& gone : {idle, open}) {
        const auto lines = log.Lines();
        // Exactly one line for each deleted chat: a missing line and a doubled one both fail.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "I Deleted conversation: " + gone), 1) << gone;
    }
    EXPECT_FALSE(fs::exists(idle));
    EXPECT_FALSE(fs::exists(open));
    EXPECT_FALSE(fs::exists(idleFolder));
    EXPECT_TRUE(fs::exists(other));
    // The open chat's file is gone, so the window must not keep its path; a later save would
    // otherwise bring the deleted file back.
    EXPECT_TRUE(frame->GetChatHistory()->m_filePath.empty()) << "the open conversation was reset";
    EXPECT_TRUE(frame->GetChatHistory()->m_messages.empty());
    EXPECT_EQ(frame->GetTitle(), "Coralwing");
    EXPECT_TRUE(sidebar->Model().Selection().empty());
    EXPECT_EQ(sidebar->Model().VisiblePaths(), std::vector<std::string>{other});
}

// Two windows on one list: what the second does to conversation files reaches the first
// window's list at once, and a click on a chat the other window holds says so.
TEST_F(SidebarWindowTest, EveryWindowsListFollowsChangesMadeInAnother) {
    const std::string gone = Simple("chat_gone", "Goes away");
    const std::string named = Simple("chat_named", "Old name");
    const std::string held = Simple("chat_held", "Held there");
    MyFrame* first = ShownFrame();
    MyFrame* second = ShownFrame();
    ConversationSidebar* list = first->GetSidebar();
    // Makes sure the row was there to begin with, since the wait below would otherwise end at once
    // and prove nothing.
    ASSERT_NE(list->Model().FindRow(gone), nullptr);

    ConversationController* there = second->GetConversations();
    there->DeleteConversations({gone});
    ASSERT_FALSE(fs::exists(gone));
    // The deletion itself is done when the call returns, but the other window learns of it through
    // its event loop, so the list is polled while events are pumped.
    EXPECT_TRUE(PumpWindowsUntil([&] { return list->Model().FindRow(gone) == nullptr; }, 1000))
        << "the first window still lists the deleted chat";

    dialogs.renameTo = "New name";
    there->RenameConversation(named);
    there->SetConversationsPinned({named}, true);
    EXPECT_TRUE(PumpWindowsUntil(
        [&] {
            // The row is looked up anew on each poll and may be null, because the list can be
            // rebuilt between two polls.
            const SidebarRow* row = list->Model().FindRow(named);
            // Both changes have to be visible together; the new name alone is not enough to end
            // the wait.
            return row && row->title == "New name" && row->pinned;
        },
        1000));
    there->SetConversationsArchived({named}, true);
    EXPECT_TRUE(PumpWindowsUntil([&] { return list->Model().FindRow(named) == nullptr; }, 1000));

    // The second window holds the chat now, so the click in the first must leave that window
    // without an open file and print the notice.
    ASSERT_TRUE(there->LoadConversation(held));
    Click(list, held, wxEVT_LEFT_UP);
    PumpWindowsFor(30);
    EXPECT_EQ(first->GetChatHistory()->m_filePath, "");
    EXPECT_NE(TranscriptText(first).find("That conversation is open in another Coralwing window."),
              std::string::npos)
        << TranscriptText(first);
}

// The list's relative times move on by themselves.
TEST_F(SidebarWindowTest, RelativeTimesMoveOn) {
    Poco::Timestamp almost;
    // The stamp has whole seconds, so the chat is between 58 and 59 seconds old when written.
    // Sleeping 2.5 seconds takes it to at least 60.5, past the minute, while the first check needs
    // it still below.
    almost -= Poco::Timespan(58, 0);
    const std::string stamp = Poco::DateTimeFormatter::format(almost, Poco::DateTimeFormat::ISO8601_FORMAT);
    const std::string path = JoinPath(GetConversationsDir(), "chat_recent.json");
    // One key a line, as the list reads a file's head.
    cw_test::Spit(path, "{\n  \"version\": 9,\n  \"title\": \"Recent\",\n  \"created_at\": \"" + stamp +
                            "\",\n  \"updated_at\": \"" + stamp +
                            "\",\n  \"messages\": [\n    {\"role\": \"user\", \"content\": \"hi\"}\n  ]\n}\n");
    MyFrame* frame = ShownFrame();
    ConversationSidebar* sidebar = frame->GetSidebar();
    ASSERT_EQ(sidebar->Model().FindRow(path)->relativeTime, "Just now");
    ASSERT_NE(sidebar->TimeTimer(), nullptr);
    EXPECT_TRUE(sidebar->TimeTimer()->IsRunning());
    // The labels count in minutes, so a longer interval could leave one more than a minute behind.
    EXPECT_LE(sidebar->TimeTimer()->GetInterval(), 60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // Fires the timer's handler directly instead of waiting for the interval to run out.
    sidebar->TimeTimer()->Notify();
    EXPECT_EQ(sidebar->Model().FindRow(path)->relativeTime, "1 min ago");
}

TEST_F(SidebarWindowTest, BrokenFileShowsLoadFailedAndKeepsTheOpenChat) {
    const std::string good = Simple("chat_good", "Good");
    const std::string truncated = JoinPath(GetConversationsDir(), "chat_cut.json");
    const std::string text = cw_test::Slurp(good);
    // Half of a valid file is broken JSON, while the array below is valid JSON of the wrong shape;
    // loading has to refuse both. The temporary stream closes at the end of the statement, so the
    // text is on disk before the window starts.
    std::ofstream(truncated) << text.substr(0, text.size() / 2);
    const std::string array = JoinPath(GetConversationsDir(), "chat_array.json");
    std::ofstream(array) << "[1, 2, 3]";

    MyFrame* frame = ShownFrame();
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(good));
    // The transcript is kept so that a failed load can be compared with it in full: neither the
    // history nor the display may have changed.
    const std::string before = TranscriptText(frame);
    for (const std::string& broken : {truncated, array}) {
        // Cleared on each pass, so the comparison below sees the boxes of this file alone.
        dialogs.captions.clear();
        EXPECT_FALSE(frame->GetConversations()->LoadConversation(broken)) << broken;
        ASSERT_EQ(dialogs.captions, std::vector<std::string>{"Load Failed"});
        EXPECT_EQ(dialogs.texts[0],
                  "Failed to load conversation file. The current conversation is still open.");
        EXPECT_EQ(frame->GetChatHistory()->m_filePath, good);
        EXPECT_EQ(TranscriptText(frame), before);
    }
    // Both are still listed, under their file names.
    EXPECT_EQ(frame->GetSidebar()->Model().FindRow(array)->title, "chat_array.json");
}

TEST_F(SidebarWindowTest, SaveAsProposesASafeNameAndRecoveryWritesACopyElsewhere) {
    MyFrame* frame = ShownFrame();
    ConversationController* conversations = frame->GetConversations();
    ChatHistory* h = frame->GetChatHistory();
    // The chat has no title of its own, so the proposed name comes from this message. The colon,
    // slash and question mark each become an underscore: "plan: a/b? now" gives "plan_ a_b_
    // now.json".
    h->AddUserMessage("plan: a/b? now", "", {});
    h->MarkDirty(true);
    wxString proposed, folder;
    const std::string chosen = JoinPath(GetConversationsDir(), "mine.json");
    auto hooks = dialogs.Hooks();
    hooks.file = [&](const wxString&, const wxString& dir, const wxString& name, const wxString&, bool save) {
        EXPECT_TRUE(save);
        folder = dir;
        proposed = name;
        return wxString::FromUTF8(chosen);
    };
    conversations->SetDialogHooksForTesting(hooks);
    conversations->SaveConversationAs();
    EXPECT_EQ(proposed, "plan_ a_b_ now.json");
    EXPECT_EQ(folder.utf8_string(), GetConversationsDir());
    EXPECT_EQ(h->m_filePath, chosen);
    EXPECT_TRUE(fs::exists(chosen));
    EXPECT_NE(TranscriptText(frame).find("Conversation saved."), std::string::npos);

    // The disk refuses: without a dialog the recovery writes its copy beside the settings;
    // Save Elsewhere writes a copy under the same name and leaves the open conversation where
    // it was.
    h->m_filePath = JoinPath(cw_test::CurrentHome(), "gone/chat_x.json");
    h->AddUserMessage("more", "", {});
    h->MarkDirty(true);
    dialogs.captions.clear();
    // The argument says whether a dialog may be shown. With false the recovery has to pick the
    // place itself and still report success.
    EXPECT_TRUE(conversations->ShowSaveFailureRecovery(false));
    EXPECT_TRUE(dialogs.captions.empty()) << "no dialog";
    EXPECT_TRUE(fs::exists(JoinPath(ParentDirectory(GetSettingsFilePath()), "Coralwing-recovered-chat_x.json")));
    const std::string elsewhere = JoinPath(cw_test::CurrentHome(), "rescue");
    fs::create_directories(elsewhere);
    int shown = 0;
    // Plays the recovery dialog. The first call answers wxID_NO, which is Save Elsewhere; a
    // further call would answer Cancel, so a repeated dialog ends instead of looping.
    hooks.recovery = [&] {
        ++shown;
        EXPECT_TRUE(conversations->IsSaveFailureRecoveryOpen());
        // Calls the recovery from within itself: a second one must be turned away while the first
        // is still waiting for its answer.
        EXPECT_FALSE(conversations->ShowSaveFailureRecovery(true)) << "refused while open";
        return shown == 1 ? wxID_NO : wxID_CANCEL;
    };
    hooks.folder = [&](const wxString&) { return wxString::FromUTF8(elsewhere); };
    // The hooks are handed over again, since recovery and folder were added after the first time.
    conversations->SetDialogHooksForTesting(hooks);
    EXPECT_TRUE(conversations->ShowSaveFailureRecovery(true));
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(conversations->IsSaveFailureRecoveryOpen());
    ChatHistory copy;
    std::vector<std::string> models;
    ASSERT_TRUE(copy.LoadFromFile(elsewhere + "/chat_x.json", models));
    // Both messages are in the copy, the one from before the first save and the one added after
    // it.
    EXPECT_EQ(copy.m_messages.size(), 2u);
    EXPECT_EQ(h->m_filePath, JoinPath(cw_test::CurrentHome(), "gone/chat_x.json"));
    // A copy elsewhere does not count as saving the open chat, so it stays dirty under its old
    // path.
    EXPECT_TRUE(h->m_dirty);
    h->m_filePath.clear(); // the window may close without a recovery now
    h->m_messages.clear();
}

TEST_F(SidebarWindowTest, GripResizesWithinBoundsAndSavesTheWidthOnce) {
    MyFrame* frame = ShownFrame();
    ConversationSidebar* sidebar = frame->GetSidebar();
    const int start = sidebar->m_root->GetMinSize().x;
    // The drag starts at x 1000, and later positions count from there: the new width is the
    // starting width plus the distance moved.
    sidebar->BeginResize(1000);
    // Moving 1000 to the left would make the width negative unless the start were wider than that,
    // so it stops at the lower bound of 300; the move to 5000 stops at the upper bound of 600.
    sidebar->ResizeTo(0);
    EXPECT_EQ(sidebar->m_root->GetMinSize().x, 300);
    sidebar->ResizeTo(5000);
    EXPECT_EQ(sidebar->m_root->GetMinSize().x, 600);
    {
        // The config is opened in a scope of its own, so it is closed again before the drag goes
        // on. The default of -1 cannot be a width, so reading it means nothing is stored.
        SettingsConfig config = OpenSettingsConfig();
        EXPECT_EQ(config->ReadLong("SidebarWidth", -1), -1) << "nothing written while dragging";
    }
    // Chosen so that the width comes out as 420 whatever the start was. From 320 the position is
    // 1100, which is 100 to the right, and 320 + 100 is 420.
    sidebar->ResizeTo(1000 + 420 - start);
    sidebar->EndResize(true);
    // Opened anew after the drag has ended, so the value read is the one EndResize stored.
    SettingsConfig config = OpenSettingsConfig();
    EXPECT_EQ(config->ReadLong("SidebarWidth", -1), 420);
}

} // namespace
