// The model manager dialog on a real display: the list of the models folder, delete, eject,
// the folder opener, and adding a model from a link against a TLS stand-in of the hub.
#include "ui/models/model_manager_dialog.h"

#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/themes.h"
#include "connections/service_hosts.h"
#include "support/download_standins.h"
#include "support/file_text.h"
#include "support/log_capture.h"
#include "support/screenshot.h"
#include "support/stub_http_server.h"
#include "support/temp_home.h"
#include "support/test_pki.h"
#include "transport/tls_setup.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using cw_test::Reply;
using cw_test::StubRequest;
using cw_test::StubResponse;

namespace {

// One binary gigabyte, 2^30 bytes. The dialog's "GB" texts use this unit: 100 * kGiB of free space
// is shown as "100.0 GB".
constexpr uint64_t kGiB = 1073741824ULL;

// Runs the event loop by hand until done() holds or ms milliseconds have passed. done() is checked
// before the deadline, so a condition that came true during a slow last round still counts as
// reached, and a condition that already holds returns at once without handling any event.
bool PumpUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Both calls are needed on each round: worker threads report to the dialog through queued
        // events, and the widgets need the toolkit's own events handled. The short sleep keeps the
        // loop from taking a whole core.
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Keeps handling events for the full time, since its condition never holds. It is used where there
// is nothing definite to wait for, such as giving an unwanted event the chance to show up.
void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

// Builds filler that starts with the four magic bytes of a GGUF file, which is enough for the
// listing tests and the simple downloads here. For n of 4 or more the result is exactly n bytes
// long; a smaller n still gives the 4 magic bytes.
std::string GgufBody(size_t n) {
    std::string body(n, 'm');
    body.replace(0, 4, "GGUF");
    return body;
}

// One question the dialog put to the user, kept as UTF-8 so that tests can compare it with plain
// literals.
struct Asked {
    std::string title;
    std::string message;
};

// Opens the real dialog with its message boxes and its free-space lookup replaced by members of
// this fixture. Tests set answer and freeBytes before a click and read asked after it. ServeHub
// starts the HTTPS server that download tests talk to and fills hub with its address, so it has to
// run before a link is built. Controls are driven by events sent straight to their handlers, while
// results of background work arrive only as the test pumps the event loop.
class ModelManagerTest : public ::testing::Test {
protected:
    // The folders are created before the models path is asked for. The global context points at
    // members of this fixture, so it is valid only until TearDown clears it.
    void SetUp() override {
        EnsureAppFolders();
        models = GetDefaultModelsFolder();
        theme = BuildDarkTheme();
        state.logger = log.Logger();
        context.appState = &state;
        SetAppContext(&context);
    }
    void TearDown() override {
        // The order matters. The dialog goes first because its callbacks use this fixture, then
        // events still queued are handled, and then background work must have ended before the
        // context and the server it may use are taken away. The last calls undo process-wide
        // settings that would otherwise leak into the next test.
        dialog.reset();
        Pump(20);
        EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(10)), 0);
        SetAppContext(nullptr);
        SetDownloadTimeoutForTesting(0);
        server.reset();
        SetServiceHostsForTesting(ServiceHosts{});
        unsetenv("SSL_CERT_FILE");
        cw_tls_testing::Reset();
    }
    // Writes a model file below the models folder, creating subfolders as needed. The returned
    // path is joined with plain slashes, and tests compare it character for character with
    // ListedPaths().
    std::string Put(const std::string& relative, size_t bytes = 2048) {
        const std::string path = models + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        cw_test::Spit(path, GgufBody(bytes));
        return path;
    }
    void Open(const std::string& loaded, const std::string& selected,
              std::function<bool(std::string&)> eject = nullptr, const ThemeData* withTheme = nullptr) {
        // The new dialog is fully built before the assignment destroys a previous one, so a second
        // Open in the same test has both alive for a moment. A null withTheme means the fixture's
        // dark theme.
        dialog = std::make_unique<ModelManagerDialog>(nullptr, withTheme ? withTheme : &theme, loaded,
                                                      selected, std::move(eject));
        auto& services = dialog->GetServices();
        // The question is recorded before it is answered, so asked also counts questions answered
        // with No, and answer can decide by title. The replacement is in place before the dialog
        // is shown, so no real message box can block the test.
        services.ask = [this](const wxString& message, const wxString& title, long) {
            asked.push_back({title.utf8_string(), message.utf8_string()});
            return answer(asked.back());
        };
        // Reads freeBytes at the time of the call, so a test can change the drive's free space
        // between two clicks on the same dialog.
        services.freeSpace = [this](const std::string&, uint64_t& bytes) {
            bytes = freeBytes;
            return true;
        };
        dialog->Show();
        Pump(50);
    }
    // The handler runs inside this call, so a test sees the state set by the click itself before
    // any background result is delivered. A missing button fails the test but leaves only this
    // helper, not the calling test.
    void Click(int id) {
        wxWindow* button = dialog->FindWindow(id);
        ASSERT_NE(button, nullptr) << id;
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }
    void Select(long row) {
        dialog->GetList()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    // Returns the first selected row, or -1 when nothing is selected. Callers use the result as an
    // index, so they have to rule out -1 first where that is possible.
    long SelectedRow() const {
        return dialog->GetList()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    }
    // Sends the command of the context menu's delete entry without opening the menu, which would
    // wait for a user.
    void DeleteSelected() {
        wxCommandEvent event(wxEVT_MENU, ModelManagerDialog::kIdDeleteModel);
        dialog->ProcessWindowEvent(event);
    }
    std::string RowText(long row, int column = 0) const {
        return dialog->GetList()->GetItemText(row, column).utf8_string();
    }
    // ChangeValue sets the text without sending a text-changed event, so the link is acted on only
    // when Download is clicked.
    void Paste(const std::string& link) { dialog->GetLinkField()->ChangeValue(wxString::FromUTF8(link)); }

    // A TLS stand-in of the hub at https://localhost:<port>.
    void ServeHub(cw_test::StubHttpServer::Handler handler) {
        std::string error;
        // Keys and certificates have to exist before the server can start with them, and the
        // environment has to name the test CA before the TLS state is reset, so that the client's
        // next setup trusts this server. A failure here returns only from ServeHub and leaves hub
        // empty.
        ASSERT_TRUE(cw_test::MakeTestPki(cw_test::CurrentHome() + "/pki", pki, error)) << error;
        setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
        cw_tls_testing::Reset();
        server = std::make_unique<cw_test::StubHttpServer>(std::move(handler), pki.serverCert, pki.serverKey);
        ServiceHosts hosts;
        hosts.model_hub_host = "localhost";
        SetServiceHostsForTesting(hosts);
        // The port is known only once the server is listening, so the address is built last.
        hub = "https://localhost:" + std::to_string(server->Port());
    }
    // Answers the probe's range request with the size, and a plain GET with the body.
    static StubResponse ServeFile(const StubRequest& r, const std::string& body, uint64_t announcedSize) {
        // The announced size is separate from the body, so a test can claim a 9.5 GiB file while
        // holding 1000 bytes. For a size of 300000 the header reads "bytes 0-3/300000", which
        // means the first four bytes out of 300000.
        if (r.headers.count("Range")) {
            StubResponse answer = Reply(206, "application/octet-stream", body.substr(0, 4));
            answer.headers = {{"Content-Range", "bytes 0-3/" + std::to_string(announcedSize)}};
            return answer;
        }
        return Reply(200, "application/octet-stream", body);
    }

    std::string models;
    ThemeData theme;
    std::unique_ptr<ModelManagerDialog> dialog;
    std::vector<Asked> asked;
    // Every question is answered with Yes unless a test replaces this.
    std::function<int(const Asked&)> answer = [](const Asked&) { return wxYES; };
    uint64_t freeBytes = 100 * kGiB;
    cw_test::TestPki pki;
    std::unique_ptr<cw_test::StubHttpServer> server;
    std::string hub;
    cw_test::LogCapture log;
    AppState state;
    AppContext context;

    // Pastes the link of name, answers Yes and waits for the download's end.
    void DownloadLink(const std::string& name) {
        Paste(hub + "/o/r/resolve/main/" + name);
        Click(ModelManagerDialog::kIdDownload);
        // Idle alone is not enough, because a declined question also ends idle. The wait ends on
        // an error note or a note starting with "Downloaded ", so a download refused with No would
        // run into the time limit. An old note cannot end it early, since the click has already
        // left the idle state.
        ASSERT_TRUE(PumpUntil(
            [&] {
                return dialog->GetLinkState() == ModelManagerDialog::LinkState::Idle &&
                       (dialog->NoteIsError() || dialog->NoteValue().rfind("Downloaded ", 0) == 0);
            },
            60000));
        // The worker may still be cleaning up after the dialog has its result. Callers look at the
        // disk next, so it has to be finished first.
        ASSERT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(10)), 0);
    }
};

TEST_F(ModelManagerTest, ListsTheModelsFolderAndMarksTheLoadedModel) {
    const std::string alpha = Put("Alpha.gguf", 2048);
    // The sizes are chosen for the size column: 2048 bytes read "2.0 KB", and 3 << 20 = 3145728
    // bytes read "3.0 MB".
    const std::string beta = Put("Beta-Q4/Beta-Q4.gguf", 3 << 20);
    // This companion file lies next to the model but must not get a row of its own: the list below
    // has two entries and the status counts two models.
    Put("Beta-Q4/mmproj-Beta-f16.gguf");
    Open(alpha, "", [](std::string&) { return true; });
    ASSERT_EQ(dialog->ListedPaths(), (std::vector<std::string>{alpha, beta}));
    EXPECT_EQ(RowText(0), "Alpha   \xE2\x97\x8F loaded");
    EXPECT_EQ(RowText(0, 1), "2.0 KB");
    EXPECT_EQ(RowText(1), "Beta-Q4");
    EXPECT_EQ(RowText(1, 1), "3.0 MB");
    EXPECT_EQ(dialog->StatusValue(), "2 model(s) found \xC2\xB7 Alpha is loaded in VRAM");
    ASSERT_NE(dialog->GetEjectButton(), nullptr);
    EXPECT_TRUE(dialog->GetEjectButton()->IsEnabled());
    EXPECT_EQ(dialog->GetTitle(), "Manage Models");
    cw_test::Screenshot("model_manager_list");
}

TEST_F(ModelManagerTest, DeleteRefusesTheLoadedModelAndDeletesAnotherAfterConfirmation) {
    const std::string alpha = Put("Alpha.gguf");
    const std::string beta = Put("Beta-Q4/Beta-Q4.gguf");
    // The second argument names the configured model. It does not select a row, as the first
    // delete shows by asking for a selection; it only adds a warning to the confirmation further
    // down.
    Open(alpha, beta);

    DeleteSelected();
    EXPECT_EQ(dialog->StatusValue(), "Select a model to delete");
    EXPECT_TRUE(asked.empty());

    Select(0);
    DeleteSelected();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Model In Use");
    EXPECT_EQ(asked[0].message,
              "This model is currently loaded by llama-server.\n\nEject it or switch to another "
              "model before deleting it.");
    EXPECT_EQ(dialog->StatusValue(), "Cannot delete loaded model: Alpha");
    // The default answer is Yes, so the file is still there because a loaded model is refused, not
    // because someone declined.
    EXPECT_TRUE(fs::exists(alpha));

    Select(1);
    answer = [](const Asked&) { return wxNO; };
    DeleteSelected();
    EXPECT_TRUE(fs::exists(beta));

    answer = [](const Asked&) { return wxYES; };
    DeleteSelected();
    // The three questions are the refusal for Alpha, the one for Beta answered with No, and the
    // one for Beta answered with Yes, so index 2 is the confirmation that led to the deletion.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].title, "Confirm Delete");
    EXPECT_NE(asked[2].message.find("File: " + beta), std::string::npos);
    EXPECT_NE(asked[2].message.find("This model is currently selected/configured for Coralwing."),
              std::string::npos);
    EXPECT_FALSE(fs::exists(beta));
    EXPECT_TRUE(fs::exists(models + "/Beta-Q4")); // only the model file goes
    EXPECT_EQ(dialog->StatusValue(), "Deleted: Beta-Q4");
    EXPECT_EQ(dialog->ListedPaths(), std::vector<std::string>{alpha});
}

TEST_F(ModelManagerTest, TheDeleteKeyDeletesOnlyFromTheList) {
    Put("Alpha.gguf");
    const std::string beta = Put("Beta.gguf");
    Open("", "");
    // A row is selected before either key press. Without it the first press would ask nothing for
    // lack of a selection and would prove nothing about the focus.
    Select(1);
    auto pressDelete = [&] {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_DELETE;
        // The event goes to the dialog but carries the focused window as its source, as a real key
        // press would.
        key.SetEventObject(wxWindow::FindFocus());
        dialog->ProcessWindowEvent(key);
    };
    dialog->GetLinkField()->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == dialog->GetLinkField(); }, 3000));
    pressDelete();
    EXPECT_TRUE(asked.empty());

    dialog->GetList()->SetFocus();
    // The list may give the focus to an inner window of its own, so the test waits for the focus
    // to leave the link field instead of comparing it with the list.
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() != dialog->GetLinkField(); }, 3000));
    pressDelete();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Confirm Delete");
    EXPECT_FALSE(fs::exists(beta));
}

TEST_F(ModelManagerTest, ResizingGivesTheModelColumnTheRest) {
    Put("Alpha.gguf");
    Open("", "");
    for (const wxSize size : {wxSize(1000, 700), wxSize(400, 500)}) {
        dialog->SetSize(size);
        Pump(100);
        wxListCtrl* list = dialog->GetList();
        EXPECT_EQ(list->GetColumnWidth(1), 100);
        // The metric can be -1 where the platform has no value, hence the clamp to 0 below. With a
        // client width of 980 and a 15 pixel scroll bar the model column gets 980 - 100 - 15 =
        // 865; it never goes below 160 device-independent pixels.
        const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list);
        EXPECT_EQ(list->GetColumnWidth(0),
                  std::max(dialog->FromDIP(160), list->GetClientSize().x - 100 - std::max(scrollBar, 0)));
    }
}

TEST_F(ModelManagerTest, EjectUnloadsAndTheMarkGoes) {
    const std::string alpha = Put("Alpha.gguf");
    int ejects = 0;
    bool allow = false;
    // The callback refuses the first time and agrees the second. Its error text has to reach the
    // status line unchanged, and the loaded mark may go only after it returned true.
    Open(alpha, "", [&](std::string& error) {
        ++ejects;
        if (!allow)
            error = "A response is streaming.";
        return allow;
    });
    Click(ModelManagerDialog::kIdEject);
    EXPECT_EQ(dialog->StatusValue(), "A response is streaming.");
    EXPECT_EQ(RowText(0), "Alpha   \xE2\x97\x8F loaded");

    allow = true;
    Click(ModelManagerDialog::kIdEject);
    EXPECT_EQ(ejects, 2);
    EXPECT_EQ(RowText(0), "Alpha");
    EXPECT_EQ(dialog->StatusValue(), "Model unloaded. VRAM freed. It reloads on your next message.");
    EXPECT_FALSE(dialog->GetEjectButton()->IsEnabled());
    EXPECT_EQ(dialog->GetEjectButton()->GetToolTipText(), "No local model is loaded.");

    // Opened without a callback (from the settings) there is no Eject button at all.
    Open("", "", nullptr, nullptr);
    EXPECT_EQ(dialog->GetEjectButton(), nullptr);
    EXPECT_EQ(dialog->FindWindow(ModelManagerDialog::kIdEject), nullptr);
    EXPECT_EQ(dialog->StatusValue(), "1 model(s) found");
}

TEST_F(ModelManagerTest, OpenFolderHandsTheModelsFolderToTheOpenerAsOneArgument) {
    const std::string bin = cw_test::CurrentHome() + "/bin";
    fs::create_directories(bin);
    const std::string log = cw_test::CurrentHome() + "/xdg-open.args";
    {
        std::ofstream script(bin + "/xdg-open");
        // Writes the argument count and then each argument, every one followed by a bar, so a
        // single argument gives "1|path|" and a split path would give a higher count. The text
        // goes to a side file that is then renamed, so once the log exists it is complete.
        script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << log << ".part'\nmv '" << log << ".part' '"
               << log << "'\n";
    }
    // The script's stream was closed at the end of the block above. Linux refuses to execute a
    // file that is still open for writing.
    chmod((bin + "/xdg-open").c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    // A folder name a shell would split or expand.
    const std::string custom = cw_test::CurrentHome() + "/my models $(touch pwned)";
    fs::create_directories(custom);
    WriteModelsFolderOverride(custom);
    Open("", "");
    Click(ModelManagerDialog::kIdOpenFolder);
    EXPECT_TRUE(PumpUntil([&] { return fs::exists(log); }, 10000));
    EXPECT_EQ(cw_test::Slurp(log), "1|" + custom + "|");
    // A shell that expanded the folder name would have run touch and left this file in the working
    // directory.
    EXPECT_FALSE(fs::exists("pwned"));
    // PATH and the folder override outlive the test unless they are put back. The checks above do
    // not end the test on failure, so these lines are reached either way.
    setenv("PATH", oldPath.c_str(), 1);
    WriteModelsFolderOverride("");
}

TEST_F(ModelManagerTest, APastedLinkIsProbedConfirmedDownloadedAndSelected) {
    const std::string body = GgufBody(300000);
    // Only the resolve form of the address is served, and the test pastes the blob form. The
    // download can succeed only if the dialog rewrites the link; the prefix match leaves room for
    // a query after the name.
    ServeHub([&](const StubRequest& r) {
        if (r.target.rfind("/owner/repo/resolve/main/New-Q4.gguf", 0) == 0)
            return ServeFile(r, body, body.size());
        return Reply(404, "text/plain", "");
    });
    const std::string alpha = Put("Alpha.gguf");
    Open(alpha, "");
    // The blanks, the angle brackets and the line break around the link have to be stripped before
    // it is used.
    Paste("  <" + hub + "/owner/repo/blob/main/New-Q4.gguf?download=true>\n");
    Click(ModelManagerDialog::kIdDownload);
    // No events are handled between the click and these checks, so the probe's result cannot have
    // arrived yet and the checking state is seen reliably.
    EXPECT_EQ(dialog->GetLinkState(), ModelManagerDialog::LinkState::Checking);
    EXPECT_EQ(dialog->GetDownloadButton()->GetLabel(), "Checking...");
    EXPECT_FALSE(dialog->GetDownloadButton()->IsEnabled());
    EXPECT_FALSE(dialog->GetLinkField()->IsEnabled());
    EXPECT_EQ(dialog->NoteValue(), "Checking New-Q4.gguf...");

    ASSERT_TRUE(
        PumpUntil([&] { return dialog->GetLinkState() == ModelManagerDialog::LinkState::Idle; }, 30000));
    ASSERT_EQ(asked.size(), 1u) << dialog->NoteValue();
    EXPECT_EQ(asked[0].title, "Download Model");
    // 300000 / 1024 = 292.97, shown as 293.0 KB. The target folder is the file name without its
    // extension.
    EXPECT_EQ(asked[0].message,
              "Download New-Q4.gguf (293.0 KB)?\n\nFree space on the drive: 100.0 GB\nSaved to: " + models +
                  "/New-Q4");
    const std::string saved = models + "/New-Q4/New-Q4.gguf";
    EXPECT_EQ(dialog->NoteValue(), "Downloaded New-Q4.gguf. It's now in your model picker.");
    EXPECT_FALSE(dialog->NoteIsError());
    EXPECT_EQ(cw_test::Slurp(saved), body);
    EXPECT_TRUE(dialog->GetLinkField()->GetValue().empty());
    ASSERT_EQ(dialog->ListedPaths().size(), 2u);
    ASSERT_GE(SelectedRow(), 0);
    EXPECT_EQ(dialog->ListedPaths()[size_t(SelectedRow())], saved);
    EXPECT_EQ(dialog->GetDownloadButton()->GetLabel(), "Download");
    EXPECT_FALSE(dialog->GetProgressGauge()->IsShown());

    // The same link again finds the copy without asking the network.
    const size_t requests = server->Requests().size();
    // Another row is selected first, so the selection check below can pass only if the click
    // itself moves the selection to the saved file.
    Select(0);
    Paste(hub + "/owner/repo/resolve/main/New-Q4.gguf");
    Click(ModelManagerDialog::kIdDownload);
    EXPECT_EQ(dialog->GetLinkState(), ModelManagerDialog::LinkState::Idle);
    EXPECT_EQ(dialog->NoteValue(), "New-Q4.gguf is already in your models folder (in New-Q4).");
    EXPECT_EQ(dialog->ListedPaths()[size_t(SelectedRow())], saved);
    // Gives a stray request time to reach the server before the count is compared.
    Pump(100);
    EXPECT_EQ(server->Requests().size(), requests);
}

TEST_F(ModelManagerTest, TheDriveMustKeepOneGibibyteFree) {
    const std::string body = GgufBody(1000);
    // Multiplying before dividing keeps the half in integer arithmetic: 19 GiB / 2 = 10200547328
    // bytes.
    const uint64_t announced = kGiB * 19 / 2; // 9.5 GiB
    ServeHub([&](const StubRequest& r) { return ServeFile(r, body, announced); });
    Open("", "");
    Paste(hub + "/o/r/resolve/main/Big.gguf");

    // With 10 GiB free, a 9.5 GiB file would leave 0.5 GiB, less than the gibibyte that has to
    // stay, so the dialog refuses without asking. With 11 GiB further down, 1.5 GiB would remain
    // and the question is asked.
    freeBytes = 10 * kGiB;
    Click(ModelManagerDialog::kIdDownload);
    ASSERT_TRUE(
        PumpUntil([&] { return dialog->GetLinkState() == ModelManagerDialog::LinkState::Idle; }, 30000));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(dialog->NoteValue(),
              "Not enough disk space: Big.gguf needs 9.5 GB and the drive has 10.0 GB free.");
    EXPECT_TRUE(dialog->NoteIsError());

    freeBytes = 11 * kGiB;
    answer = [](const Asked&) { return wxNO; };
    Click(ModelManagerDialog::kIdDownload);
    ASSERT_TRUE(
        PumpUntil([&] { return dialog->GetLinkState() == ModelManagerDialog::LinkState::Idle; }, 30000));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].message.find("Free space on the drive: 11.0 GB\n"), std::string::npos);
    EXPECT_EQ(dialog->NoteValue(), "Download not started.");
    EXPECT_FALSE(dialog->NoteIsError());
    EXPECT_FALSE(fs::exists(models + "/Big")); // no folder is made before Yes
    // A declined download keeps the link in the field, whereas a finished one clears it.
    EXPECT_EQ(dialog->GetLinkField()->GetValue(), hub + "/o/r/resolve/main/Big.gguf");
}

TEST_F(ModelManagerTest, FailuresEndIdleWithTheReasonOnOneLine) {
    ServeHub([&](const StubRequest& r) {
        if (r.headers.count("Range")) {
            StubResponse answer = Reply(206, "application/octet-stream", "GGUF");
            answer.headers = {{"Content-Range", "bytes 0-3/*"}}; // the size is not told
            return answer;
        }
        return Reply(200, "text/html", "<html>sign in</html>");
    });
    Open("", "");

    // Refused from the text alone: the error is already there when the click returns, with no
    // event handled and no question asked.
    Paste("http://example.com/x.gguf");
    Click(ModelManagerDialog::kIdDownload);
    EXPECT_EQ(dialog->NoteValue(), "Use an https:// link. Plain http downloads are not allowed.");
    EXPECT_TRUE(dialog->NoteIsError());

    // The page passes the probe's four bytes but not the download's check; the folder made
    // for it goes again.
    Paste(hub + "/o/r/resolve/main/Gone.gguf");
    Click(ModelManagerDialog::kIdDownload);
    ASSERT_TRUE(PumpUntil(
        [&] { return asked.size() == 1 && dialog->GetLinkState() == ModelManagerDialog::LinkState::Idle; },
        30000));
    EXPECT_EQ(asked[0].message,
              "Download Gone.gguf (unknown size)?\n\nFree space on the drive: 100.0 GB\nSaved to: " + models +
                  "/Gone");
    EXPECT_EQ(dialog->NoteValue(),
              "The server sent something that isn't a GGUF model file (often a web page or an "
              "error message). Check that the link points to a .gguf file.");
    EXPECT_TRUE(dialog->NoteIsError());
    EXPECT_FALSE(fs::exists(models + "/Gone"));

    // A probe thread that cannot start leaves the section usable.
    dialog->GetServices().startProbe = [](wxEvtHandler*, WeakAliveToken, std::string, int) { return false; };
    Click(ModelManagerDialog::kIdDownload);
    EXPECT_EQ(dialog->GetLinkState(), ModelManagerDialog::LinkState::Idle);
    EXPECT_EQ(dialog->NoteValue(), "Could not start the download.");
    EXPECT_TRUE(dialog->NoteIsError());
    EXPECT_TRUE(dialog->GetLinkField()->IsEnabled());
}

TEST_F(ModelManagerTest, ClosingDuringADownloadAsksAndNoKeepsBoth) {
    ServeHub([&](const StubRequest& r) {
        if (r.headers.count("Range"))
            return ServeFile(r, "GGUF", 64ull << 20);
        StubResponse answer = Reply(200, "application/octet-stream", "");
        // The reply announces 64 MiB and a writer streams the body, so the download is still
        // running while the test deals with the close question.
        answer.content_length = 64ll << 20;
        answer.writer = cw_test::StreamGgufBody(64ull << 20, 3);
        return answer;
    });
    Open("", "");
    Paste(hub + "/o/r/resolve/main/Slow.gguf");
    Click(ModelManagerDialog::kIdDownload);
    ASSERT_TRUE(
        PumpUntil([&] { return dialog->NoteValue().rfind("Downloading Slow.gguf - ", 0) == 0; }, 30000));
    EXPECT_EQ(dialog->GetDownloadButton()->GetLabel(), "Cancel");
    EXPECT_TRUE(dialog->GetProgressGauge()->IsShown());
    cw_test::Screenshot("model_manager_downloading");

    answer = [](const Asked& a) { return a.title == "Download in Progress" ? wxNO : wxYES; };
    // Close returns false when the window refuses to close, which is what No has to cause.
    EXPECT_FALSE(dialog->Close());
    ASSERT_EQ(asked.back().title, "Download in Progress");
    EXPECT_EQ(asked.back().message,
              "A model is still downloading. Closing this window cancels the download.\n\n"
              "Cancel the download and close?");
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->GetLinkState(), ModelManagerDialog::LinkState::Downloading);
    const std::string note = dialog->NoteValue();
    // The progress note changes only while data keeps arriving, so a new text shows that the
    // download survived the refused close.
    EXPECT_TRUE(PumpUntil([&] { return dialog->NoteValue() != note; }, 20000)) << "the download stopped";

    answer = [](const Asked&) { return wxYES; };
    const size_t questions = asked.size();
    dialog->Close();
    Pump(50);
    EXPECT_EQ(asked.size(), questions + 1); // asked once, not again by the close button
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(dialog->GetLinkState(), ModelManagerDialog::LinkState::Idle);
    EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(5)), 0);
    // Neither the cancelled download's temporary file nor the folder made for it is left.
    EXPECT_FALSE(fs::exists(models + "/Slow"));
}

TEST_F(ModelManagerTest, OnlyADownloadWhoseEndIsProvenIsKept) {
    const std::string body = cw_test::WholeGgufModel(3 << 20);
    // The pointer below refers to elements of this vector, so the vector must not change while the
    // loop runs.
    const std::vector<cw_test::DownloadStandIn> standIns = cw_test::DownloadStandIns();
    const cw_test::DownloadStandIn* current = nullptr;
    ServeHub([&](const StubRequest& r) { return current->serve(r, body); });
    Open("", "");
    int n = 0;
    for (const cw_test::DownloadStandIn& standIn : standIns) {
        SCOPED_TRACE(standIn.name);
        current = &standIn;
        // Each case gets its own name, such as "Case1-Q4". With a shared name, the file kept by a
        // successful case would be found as already present and the next one would not download.
        const std::string name = "Case" + std::to_string(++n) + "-Q4";
        DownloadLink(name + ".gguf");
        if (standIn.whole) {
            EXPECT_EQ(dialog->NoteValue(), "Downloaded " + name + ".gguf. It's now in your model picker.");
            // Compares with == inside EXPECT_TRUE, so a mismatch does not print two bodies of
            // several megabytes.
            EXPECT_TRUE(cw_test::Slurp(models + "/" + name + "/" + name + ".gguf") == body)
                << "the file as served";
            EXPECT_TRUE(log.Has("Download finished: " + models + "/" + name + "/" + name + ".gguf"));
        } else {
            EXPECT_TRUE(dialog->NoteIsError());
            EXPECT_EQ(dialog->NoteValue().rfind(standIn.failure, 0), 0u) << dialog->NoteValue();
            EXPECT_FALSE(fs::exists(models + "/" + name))
                << "nothing is kept, not even the folder made for it";
            // The page is refused by the link check, before any download starts.
            if (standIn.name != "web page") {
                EXPECT_TRUE(log.Has("Download failed: " + hub + "/o/r/resolve/main/" + name +
                                    ".gguf: " + standIn.failure));
            }
        }
    }
}

TEST_F(ModelManagerTest, CancelLeavesNoFolderAndEachStepIsLogged) {
    ServeHub([&](const StubRequest& r) {
        if (r.headers.count("Range"))
            return ServeFile(r, "GGUF", 64ull << 20);
        StubResponse answer = Reply(200, "application/octet-stream", "");
        answer.content_length = 64ll << 20;
        answer.writer = cw_test::StreamGgufBody(64ull << 20, 3);
        return answer;
    });
    Open("", "");
    // The query carries a value that must not reach the log. The expected log lines below name the
    // link without its query, and the loop at the end searches every captured line.
    Paste(hub + "/o/r/resolve/main/Slow.gguf?token=secret");
    Click(ModelManagerDialog::kIdDownload);
    ASSERT_TRUE(
        PumpUntil([&] { return dialog->NoteValue().rfind("Downloading Slow.gguf - ", 0) == 0; }, 30000));
    Click(ModelManagerDialog::kIdDownload); // the button reads "Cancel"
    EXPECT_EQ(dialog->NoteValue(), "Download cancelled.");
    // The folder is checked only after the worker has ended, because the cancelled note appears at
    // the click, before the clean-up is known to be done.
    ASSERT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(10)), 0);
    EXPECT_FALSE(fs::exists(models + "/Slow"));
    EXPECT_TRUE(log.Has("I Download started: " + hub + "/o/r/resolve/main/Slow.gguf -> " + models +
                        "/Slow/Slow.gguf"))
        << ::testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Has("I Download cancelled: " + hub + "/o/r/resolve/main/Slow.gguf"));
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(ModelManagerTest, AWriteFailureGivesItsReasonAndAStalledReadTimesOut) {
    // The stalled reply's writer may outlive the test's body: it owns what it reads.
    auto release = std::make_shared<std::atomic<bool>>(false);
    const std::string body = cw_test::WholeGgufModel(3 << 20);
    ServeHub([&](const StubRequest& r) {
        if (r.headers.count("Range"))
            return ServeFile(r, body, body.size());
        if (r.target.find("Stall") == std::string::npos)
            return Reply(200, "application/octet-stream", body);
        return cw_test::RawReply([release, body](std::ostream& out) {
            // The head promises the whole body, but only the first 65536 bytes follow. The client
            // therefore has to treat the silence as a stall and not as the end of the file.
            out << cw_test::RawHead("Content-Length: " + std::to_string(body.size()) + "\r\n")
                << body.substr(0, 65536);
            out.flush();
            // Holds the connection open for at most 3000 * 10 ms = 30 seconds, far longer than the
            // 4 second time-out, and ends early once the test sets release.
            for (int i = 0; i < 3000 && !*release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    });
    Open("", "");

    // A file-size limit stands in for a full disk: the write fails with the system's reason.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error instead, and that error's text is what the note
    // shows.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without privileges. At 1 MiB the 3
    // MiB body fails partway through. The limit holds for the whole process, which is why it is
    // restored right after the download.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    DownloadLink("Full-Q4.gguf");
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(dialog->NoteValue(), "Disk write failed while downloading: " + models +
                                       "/Full-Q4/Full-Q4.gguf Reason: File too large");
    EXPECT_FALSE(fs::exists(models + "/Full-Q4"));

    SetDownloadTimeoutForTesting(4);
    const auto start = std::chrono::steady_clock::now();
    DownloadLink("Stall-Q4.gguf");
    const auto waited = std::chrono::steady_clock::now() - start;
    *release = true;
    EXPECT_EQ(dialog->NoteValue(),
              "The download timed out: the server sent nothing for 4 seconds. Nothing was saved. Try again.");
    // One time-out takes about 4 seconds and a second attempt would bring it to 8, so the bound of
    // 7 tells the two apart. The measured time includes the link check.
    EXPECT_LT(waited, std::chrono::seconds(7)) << "the time-out holds, not twice over";
    EXPECT_FALSE(fs::exists(models + "/Stall-Q4"));
}

} // namespace
