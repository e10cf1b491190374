// A signal while any dialog of the window is open, a table of them: the chat is written first,
// every dialog ends as Cancel from the innermost out (native choosers, boxes and dialogs
// opened from dialogs among them), only then does the window close, and nothing the
// cancelled dialog would have done is done.
// A termination signal's close with a download running in Manage Models: the modal dialog
// ends, its download stops and leaves no part-file, and then the window closes as its close
// box would close it. A signal while "Conversation Not Saved" asks: the dialog ends first,
// and the conversation is written where it can be before the window goes.
#include "ui/mainwindow/signal_close.h"

#include "app/app_folders.h"
#include "connections/service_hosts.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_file.h"
#include "conversation/conversation_ids.h"
#include "sidebar/conversation_autosave.h"
#include "support/file_text.h"
#include "support/log_capture.h"
#include "support/openai_standin.h"
#include "support/stderr_capture.h"
#include "support/stub_http_server.h"
#include "support/temp_home.h"
#include "support/test_pki.h"
#include "support/window_fixture.h"
#include "transport/tls_setup.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/attachment_controller.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/mainwindow/settings_controller.h"
#include "ui/models/model_manager_dialog.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/widgets/modal_loops.h"
#include "ui/widgets/themed_dialogs.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/textdlg.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>
#include <wx/timer.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace fs = std::filesystem;

namespace {

class SignalCloseTest : public cw_test::WindowTest {
protected:
    void TearDown() override {
        server.reset();
        SetServiceHostsForTesting(ServiceHosts{});
        unsetenv("SSL_CERT_FILE");
        cw_tls_testing::Reset();
        WindowTest::TearDown();
    }
    cw_test::TestPki pki;
    std::unique_ptr<cw_test::StubHttpServer> server;
};

bool HasPartFile(const std::string& folder) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.path().filename().string().find(".download.") != std::string::npos)
            return true;
    return false;
}

TEST_F(SignalCloseTest, ARunningDownloadEndsWithItsDialogAndLeavesNoPartFile) {
    std::string error;
    ASSERT_TRUE(cw_test::MakeTestPki(cw_test::CurrentHome() + "/pki", pki, error)) << error;
    setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
    cw_tls_testing::Reset();
    server = std::make_unique<cw_test::StubHttpServer>(
        [](const cw_test::StubRequest& r) {
            cw_test::StubResponse answer = cw_test::Reply(200, "application/octet-stream", "");
            if (r.headers.count("Range")) {
                answer = cw_test::Reply(206, "application/octet-stream", "GGUF");
                answer.headers = {{"Content-Range", "bytes 0-3/" + std::to_string(64ll << 20)}};
                return answer;
            }
            answer.content_length = 64ll << 20;
            answer.writer = cw_test::StreamGgufBody(64ull << 20, 3);
            return answer;
        },
        pki.serverCert, pki.serverKey);
    const std::string link =
        "https://localhost:" + std::to_string(server->Port()) + "/o/r/resolve/main/Slow-Q4.gguf";
    const std::string models = GetDefaultModelsFolder();

    MyFrame* frame = NewFrame();
    wxWeakRef<MyFrame> alive(frame);
    bool partSeen = false, downloading = false, closed = false;
    int step = 0, shown = 0;
    SignalClose road({.chatsWritten = {}, .closed = [&] { closed = true; }});
    {
        ModelManagerDialog dialog(frame, nullptr, "", "", {});
        dialog.GetServices().ask = [](const wxString&, const wxString&, long) { return wxYES; };
        dialog.GetServices().freeSpace = [](const std::string&, uint64_t& bytes) {
            bytes = 1ull << 40;
            return true;
        };
        wxTimer driver;
        driver.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (step == 0) {
                dialog.GetLinkField()->ChangeValue(wxString::FromUTF8(link));
                wxCommandEvent click(wxEVT_BUTTON, ModelManagerDialog::kIdDownload);
                click.SetEventObject(dialog.GetDownloadButton());
                dialog.GetDownloadButton()->GetEventHandler()->ProcessEvent(click);
                step = 1;
            } else if (step == 1 && dialog.NoteValue().rfind("Downloading Slow-Q4.gguf - ", 0) == 0) {
                partSeen = HasPartFile(models);
                road.Begin();
                step = 2;
            } else if (step >= 2 && ++step > 250 && dialog.IsModal()) {
                dialog.EndModal(wxID_ABORT); // the signal did not end it: do not hang
            }
        });
        driver.Start(20);
        shown = CwShowModal(dialog);
        driver.Stop();
        downloading = dialog.GetLinkState() == ModelManagerDialog::LinkState::Downloading;
        // The owner's scope ends when ShowModal returns: the dialog goes, and its download with it.
    }
    EXPECT_EQ(shown, wxID_CANCEL);
    EXPECT_GE(step, 2) << "the download never ran";
    EXPECT_TRUE(partSeen);
    EXPECT_FALSE(closed) << "the window waits for its dialog";
    EXPECT_TRUE(downloading) << "nothing but the signal ended the dialog";
    ASSERT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(10)), 0);
    EXPECT_FALSE(HasPartFile(models));
    EXPECT_FALSE(fs::exists(models + "/Slow-Q4"));

    frames.clear(); // it destroys itself
    EXPECT_TRUE(cw_test::PumpWindowsUntil([&] { return closed && (!alive || wxPendingDelete.Member(frame)); }, 5000))
        << "the window closed";
    cw_test::PumpWindowsFor(20);
    wxTheApp->ProcessIdle();
}

// A message box of GTK's own runs a loop wx knows nothing of, and no EndModal ends it: the
// test answers it Cancel when the signal could not, rather than hang.
void CancelToolkitDialogs() {
    struct List {
        void* data;
        List* next;
        List* prev;
    };
    void* gtk = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD);
    void* gobject = ::dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!gtk || !gobject)
        return;
    auto toplevels = reinterpret_cast<List* (*)()>(::dlsym(gtk, "gtk_window_list_toplevels"));
    auto dialogType = reinterpret_cast<unsigned long (*)()>(::dlsym(gtk, "gtk_dialog_get_type"));
    auto respond = reinterpret_cast<void (*)(void*, int)>(::dlsym(gtk, "gtk_dialog_response"));
    auto isA = reinterpret_cast<int (*)(void*, unsigned long)>(::dlsym(gobject, "g_type_check_instance_is_a"));
    auto freeList = reinterpret_cast<void (*)(List*)>(::dlsym(::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_NOLOAD),
                                                               "g_list_free"));
    if (!toplevels || !dialogType || !respond || !isA || !freeList)
        return;
    List* all = toplevels();
    for (List* at = all; at; at = at->next)
        if (at->data && isA(at->data, dialogType()))
            respond(at->data, -6); // GTK_RESPONSE_CANCEL
    freeList(all);
}

cw_test::StandInReply Noted() {
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("noted"), cw_test::ChatFinishChunk("stop"),
                    cw_test::SseDone()};
    return reply;
}

std::string FileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

} // namespace

// The user closes the window with the disk full and "Conversation Not Saved" asks; a signal
// comes. The dialog ends as any modal one does, the window goes only after it, and the turn
// is written where it can be: in place when the disk has room again, else as a recovery copy
// beside the settings, else named in the log and on standard error.
TEST_F(SignalCloseTest, ASignalDuringTheSaveFailureDialogEndsItAndKeepsTheChat) {
    enum class Then { Retry, Copy, Said };
    const struct {
        const char* name;
        Then then;
    } cases[] = {{"the disk has room again", Then::Retry},
                 {"only the settings folder takes it", Then::Copy},
                 {"nothing takes it", Then::Said}};
    cw_test::OpenAiStandIn chat;
    chat.SetReply(Noted());
    cw_test::LogCapture log;
    app.logger = log.Logger();
    const std::string turn = "a turn typed while the disk was full";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseRemote(chat); // again: the last window's close let the connection go
        MyFrame* frame = NewFrame();
        SetConversationWriteFailureForTesting(ENOSPC);
        frame->GetInput()->SetValue(wxString::FromUTF8(turn + "\nand its second line"));
        frame->GetSend()->OnSend();
        ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return !frame->IsBusy(); }, 20000));
        frame->GetConversations()->AutosaveWorker().WaitUntilIdle();
        const std::string path = frame->GetChatHistory()->m_filePath;
        ASSERT_FALSE(path.empty()) << cw_test::TranscriptText(frame);
        ASSERT_FALSE(fs::exists(path));

        bool dialogModal = false, windowWentUnderItsDialog = false, signalled = false;
        CwResetModalLoopsForTest(); // each case is a program of its own
        SignalClose road({});
        std::vector<std::string> labels;
        int ticks = 0;
        wxWeakRef<MyFrame> alive(frame);
        wxTimer driver;
        driver.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!alive)
                return;
            const bool open = frame->GetConversations()->IsSaveFailureRecoveryOpen();
            if (!signalled) {
                if (!open || ++ticks < 5)
                    return; // the dialog shows
                if (c.then == Then::Retry)
                    SetConversationWriteFailureForTesting(0);
                else if (c.then == Then::Copy)
                    SetConversationWriteFailureForTesting(ENOSPC, GetConversationsDir());
                for (wxWindow* window : wxTopLevelWindows)
                    if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal()) {
                        dialogModal = true;
                        for (wxWindow* child : dialog->GetChildren())
                            if (auto* button = dynamic_cast<wxButton*>(child))
                                labels.push_back(button->GetLabel().utf8_string());
                    }
                signalled = true;
                road.Begin();
            }
            if (open && wxPendingDelete.Member(frame))
                windowWentUnderItsDialog = true;
            if (++ticks > 250 && open)
                CancelToolkitDialogs();
        });
        driver.Start(20);
        frames.erase(std::find(frames.begin(), frames.end(), frame)); // it destroys itself
        cw_test::StderrCapture stderrText;
        frame->Close(); // the user's close: the dialog asks
        const bool closed =
            cw_test::PumpWindowsUntil([&] { return !alive || wxPendingDelete.Member(frame); }, 10000);
        driver.Stop();
        const std::string said = stderrText.Stop();
        SetConversationWriteFailureForTesting(0);
        EXPECT_TRUE(dialogModal) << "the dialog is not one a signal can end";
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labels, (std::vector<std::string>{"Keep Chat Open", "Retry", "Save Elsewhere..."}));
        EXPECT_FALSE(windowWentUnderItsDialog);
        ASSERT_TRUE(closed) << "the signal did not close the window";
        cw_test::PumpWindowsFor(20);
        wxTheApp->ProcessIdle();

        const std::string copy = fs::path(GetSettingsFilePath()).parent_path().string() + "/Coralwing-recovered-" +
                                 FileNameOf(path);
        std::vector<std::string> models;
        ChatHistory saved;
        switch (c.then) {
        case Then::Retry:
            ASSERT_TRUE(saved.LoadFromFile(path, models));
            EXPECT_NE(saved.m_messages.front()->getValue<std::string>("content").find(turn), std::string::npos);
            EXPECT_EQ(saved.LastAssistantText(), "noted");
            EXPECT_FALSE(fs::exists(copy));
            break;
        case Then::Copy:
            EXPECT_FALSE(fs::exists(path));
            ASSERT_TRUE(saved.LoadFromFile(copy, models)) << log.Joined();
            EXPECT_EQ(saved.LastAssistantText(), "noted");
            EXPECT_TRUE(log.Has(copy)) << log.Joined();
            EXPECT_NE(said.find(copy), std::string::npos) << said;
            break;
        case Then::Said:
            EXPECT_FALSE(fs::exists(path));
            EXPECT_FALSE(fs::exists(copy));
        {
            std::string line;
            for (const std::string& l : log.Lines())
                if (l.rfind("E Conversation could not be saved: " + path, 0) == 0)
                    line = l;
            EXPECT_NE(line.find(turn), std::string::npos) << log.Joined();
            EXPECT_EQ(line.find("second line"), std::string::npos) << "the first line only: " << line;
        }
            EXPECT_NE(said.find(path), std::string::npos) << said;
            EXPECT_NE(said.find(turn), std::string::npos) << said;
            break;
        }
    }
    app.logger = nullptr;
}

namespace {

using cw_test::PumpWindowsUntil;

// One step inside the dialogs: when the innermost loop is a dialog of this kind, act on it.
struct Step {
    std::function<bool(wxDialog*)> is;
    std::function<void(wxDialog*)> act;
};

template <class T> std::function<bool(wxDialog*)> Is() {
    return [](wxDialog* d) { return dynamic_cast<T*>(d) != nullptr; };
}

wxButton* FindButton(wxWindow* root, const wxString& label) {
    for (wxWindow* child : root->GetChildren()) {
        if (auto* button = dynamic_cast<wxButton*>(child); button && button->GetLabel() == label)
            return button;
        if (wxButton* found = FindButton(child, label))
            return found;
    }
    return nullptr;
}

// Clicks the button from the dialog's own loop, as the user's click would arrive.
std::function<void(wxDialog*)> Click(const wxString& label) {
    return [label](wxDialog* d) {
        wxButton* button = FindButton(d, label);
        ASSERT_NE(button, nullptr) << label.utf8_string();
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->AddPendingEvent(click);
    };
}

std::function<void(wxDialog*)> Answer(int id) {
    return [id](wxDialog* d) { d->EndModal(id); };
}

struct Case {
    const char* name;
    // What the user did to open the first dialog (runs from the window's loop).
    std::function<void(MyFrame*, const std::string& path)> open;
    std::vector<Step> steps; // then, inside the dialogs
    // The signal comes once this many loops are open and the innermost is of this kind.
    int depth;
    std::function<bool(wxDialog*)> innermost;
    bool diskFull = false;
};

class SignalDialogsTest : public cw_test::WindowTest {
protected:
    // A window whose chat holds one exchange, saved; answers the chat's path.
    std::string ChatWithOneExchange(MyFrame* frame) {
        frame->GetInput()->SetValue("remember the heron");
        frame->GetSend()->OnSend();
        EXPECT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 20000));
        frame->GetConversations()->AutosaveWorker().WaitUntilIdle();
        cw_test::PumpWindowsFor(50);
        return frame->GetChatHistory()->m_filePath;
    }
    // Runs one case to the window's end; false when something hung.
    void RunCase(const Case& c) {
        MyFrame* frame = NewFrame();
        const std::string path = ChatWithOneExchange(frame);
        ASSERT_FALSE(path.empty());
        frames.erase(std::find(frames.begin(), frames.end(), frame)); // the signal closes it
        wxWeakRef<MyFrame> alive(frame);
        if (c.diskFull) {
            SetConversationWriteFailureForTesting(ENOSPC, GetConversationsDir());
            frame->GetChatHistory()->MarkDirty(true); // a change the full disk refuses
        }

        size_t next = 0;
        bool signalled = false, closed = false;
        SignalClose road({.chatsWritten = {}, .closed = [&] { closed = true; }});
        wxTimer watch;
        watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxDialog* inner = CwInnermostModalLoop();
            if (signalled || !inner || !inner->IsModal())
                return;
            if (next < c.steps.size() && c.steps[next].is(inner)) {
                c.steps[next++].act(inner);
                return;
            }
            if (next == c.steps.size() && CwOpenModalLoops() == c.depth && c.innermost(inner)) {
                signalled = true;
                road.Begin();
            }
        });
        watch.Start(30);
        wxTheApp->CallAfter([&c, frame, path] { c.open(frame, path); });
        const bool ended = PumpWindowsUntil([&] { return closed && !alive; }, 15000);
        watch.Stop();
        SetConversationWriteFailureForTesting(0);
        EXPECT_TRUE(signalled) << "the dialogs never reached depth " << c.depth;
        EXPECT_TRUE(ended) << "the window did not close; loops open: " << CwOpenModalLoops();
        EXPECT_EQ(CwOpenModalLoops(), 0);

        // The chat is on disk whole (so a cancelled delete deleted nothing): in place, or in a
        // recovery copy when the folder refused.
        const std::string copy =
            (fs::path(GetSettingsFilePath()).parent_path() / ("Coralwing-recovered-" + fs::path(path).filename().string()))
                .string();
        const std::string saved = cw_test::Slurp(c.diskFull ? copy : path);
        EXPECT_NE(saved.find("remember the heron"), std::string::npos) << (c.diskFull ? copy : path);
        EXPECT_NE(saved.find("noted"), std::string::npos);
        if (!alive)
            return;
        alive->Destroy(); // a window that did not close goes now, so the next case starts clean
        cw_test::PumpWindowsFor(20);
    }
};

const char* const kEmptyTitle = "The conversation title cannot be empty.";

std::vector<Case> Cases() {
    const auto conversations = [](MyFrame* f) { return f->GetConversations(); };
    return {
        {"delete confirmation",
         [=](MyFrame* f, const std::string& path) { conversations(f)->DeleteConversations({path}); },
         {},
         1,
         Is<wxGenericMessageDialog>()},
        {"rename",
         [=](MyFrame* f, const std::string& path) { conversations(f)->RenameConversation(path); },
         {},
         1,
         Is<CwThemedTextEntryDialog>()},
        {"rename's empty-title box",
         [=](MyFrame* f, const std::string& path) { conversations(f)->RenameConversation(path); },
         {{Is<CwThemedTextEntryDialog>(),
           [](wxDialog* d) {
               static_cast<CwThemedTextEntryDialog*>(d)->SetValue("   ");
               d->EndModal(wxID_OK);
           }}},
         1,
         [](wxDialog* d) {
             auto* box = dynamic_cast<wxGenericMessageDialog*>(d);
             return box && box->GetMessage() == kEmptyTitle;
         }},
        {"settings", [](MyFrame* f, const std::string&) { f->GetSettings()->OnSettings(); }, {}, 1,
         [](wxDialog* d) { return d->GetTitle() == "Settings"; }},
        {"settings > download models",
         [](MyFrame* f, const std::string&) { f->GetSettings()->OnSettings(); },
         {{[](wxDialog* d) { return d->GetTitle() == "Settings"; }, Click("Download models")}},
         2,
         [](wxDialog* d) { return d->GetTitle() != "Settings"; }},
        {"settings > manage models",
         [](MyFrame* f, const std::string&) { f->GetSettings()->OnSettings(); },
         {{[](wxDialog* d) { return d->GetTitle() == "Settings"; }, Click("Manage models")}},
         2,
         [](wxDialog* d) { return d->GetTitle() != "Settings"; }},
        {"settings > models folder chooser",
         [](MyFrame* f, const std::string&) { f->GetSettings()->OnSettings(); },
         {{[](wxDialog* d) { return d->GetTitle() == "Settings"; }, Click("Change")}},
         2,
         Is<wxDirDialog>()},
        {"attach files", [](MyFrame* f, const std::string&) { f->GetAttachmentController()->OnAttachFiles(); }, {}, 1,
         Is<wxFileDialog>()},
        {"open conversation", [=](MyFrame* f, const std::string&) { conversations(f)->OpenConversationFile(); }, {}, 1,
         Is<wxFileDialog>()},
        {"export", [=](MyFrame* f, const std::string& path) { conversations(f)->ExportConversation(path, false); }, {},
         1, Is<wxFileDialog>()},
        {"conversation not saved",
         [](MyFrame* f, const std::string&) { f->GetNewChat()->OnNewChat(); },
         {},
         1,
         Is<wxGenericMessageDialog>(),
         true},
        {"conversation not saved > save elsewhere",
         [](MyFrame* f, const std::string&) { f->GetNewChat()->OnNewChat(); },
         {{Is<wxGenericMessageDialog>(), Answer(wxID_NO)}},
         1,
         Is<wxDirDialog>(),
         true},
    };
}

TEST_F(SignalDialogsTest, EveryDialogEndsBeforeItsWindowClosesAndTheChatIsOnDisk) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("noted"), cw_test::ChatFinishChunk("stop"),
                    cw_test::SseDone()};
    server.SetReply(reply);
    UseRemote(server);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        CwResetModalLoopsForTest();
        UseRemote(server); // again: the last window's close let the connection go
        RunCase(c);
    }
}

} // namespace
