// The About dialog's update flow on a real display against the TLS stand-in update server:
// the check when it opens, the offers, the download with its failures, Cancel and the
// verified installer.
#include "ui/models/about_dialog.h"

#include "app/sha256.h"
#include "app/themes.h"
#include "connections/service_hosts.h"
#include "support/dialog_pump.h"
#include "models/update_flow.h"
#include "models/update_installer.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/update_server.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using cw_test::Reply;
using cw_test::StubRequest;
using cw_test::StubResponse;
using State = CwAboutDialog::UpdateState;

// Reaches the dialog's own controls so that a test can compare the labels a user would see and
// press the buttons through their events. It keeps a reference, so it must not outlive the dialog.
// Run builds one inside the modal loop, where that holds.
struct AboutDialogTestAccess {
    CwAboutDialog& d;
    // The status line as set, before its wrap at 460 px.
    std::string Status() const {
        std::string text = d.m_statusText->GetLabel().utf8_string();
        // Wrapping turns some spaces of the label into newlines. Each goes back to one space, so
        // an expected text can be written on one line wherever the wrap happens to fall.
        for (char& c : text)
            if (c == '\n')
                c = ' ';
        return text;
    }
    // Hidden notes read as empty, so text left in the control by an earlier offer cannot pass for
    // notes on screen.
    std::string Notes() const {
        return d.m_notesText->IsShown() ? d.m_notesText->GetLabel().utf8_string() : "";
    }
    std::string Primary() const { return d.m_primaryButton->GetLabel().utf8_string(); }
    std::string Close() const { return d.m_closeButton->GetLabel().utf8_string(); }
    bool CloseEnabled() const { return d.m_closeButton->IsEnabled(); }
    bool PrimaryEnabled() const { return d.m_primaryButton->IsEnabled(); }
    bool ProgressShown() const { return d.m_progress->IsShown(); }
    // Sends the button event straight to the handlers, which have finished when this returns, so a
    // test can check the state on the next line. No native input is involved, so the event is
    // delivered to a disabled button too.
    static void Click(wxButton* b) {
        wxCommandEvent click(wxEVT_BUTTON, b->GetId());
        click.SetEventObject(b);
        b->ProcessWindowEvent(click);
    }
    void ClickPrimary() { Click(d.m_primaryButton); }
    void ClickClose() { Click(d.m_closeButton); }
};

namespace {

namespace fs = std::filesystem;

using cw_test::PumpDialogUntil;

// The arguments are pasted in without JSON escaping, so they must hold no quotes or backslashes.
// An empty argument still writes its key, with an empty string as the value.
std::string Manifest(const std::string& version, const std::string& installerUrl, const std::string& sha,
                     const std::string& url = "", const std::string& notes = "") {
    return "{\"version\": \"" + version + "\", \"installer_url\": \"" + installerUrl + "\", \"sha256\": \"" +
           sha + "\", \"url\": \"" + url + "\", \"notes\": \"" + notes + "\"}";
}

class AboutDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Ok()) << server.Error();
        tmp = cw_test::UseTestTempFolder();
        parent = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(20, 20), wxSize(800, 600));
        parent->Show();
    }
    // Destroy only schedules the frame's deletion, and handling the pending events carries it out.
    // The workers are joined while the server and the fixture's other members still exist. The
    // environment is changed after that, because unsetenv races with threads that read it.
    void TearDown() override {
        parent->Destroy();
        wxTheApp->ProcessPendingEvents();
        UpdateWorkerThreads::Instance().JoinAll();
        unsetenv("TMPDIR");
    }
    // Takes effect from the next request, so a script may call it while its dialog is open to
    // change the answer between two checks. Leaving out the installer clears the earlier route,
    // and paths other than the manifest then get a 404.
    void Serve(const std::string& manifest, std::function<StubResponse(const StubRequest&)> installer = {}) {
        std::lock_guard<std::mutex> lock(mutex);
        manifestBody = manifest;
        installerRoute = std::move(installer);
    }
    // Shows a dialog and runs script in its modal loop once its first check has ended.
    int Run(std::function<void(CwAboutDialog&, AboutDialogTestAccess&)> script,
            std::function<wxString()> blocked = {}) {
        // The installed version is fixed at 1.0.0, so a manifest with 1.0.0 means up to date and
        // one with 2.0 is an offer.
        CwAboutDialog dialog(parent, BuildDarkTheme(), "1.0.0", "alpha", "http://127.0.0.1:8384", "/models",
                             std::move(blocked));
        dialog.SetUrlOpenerForTesting([this](const std::string& url) { opened.push_back(url); });
        // Queued before ShowModal, which blocks, so the script runs once the modal loop handles
        // its pending events. The dialog reference stays valid because Run does not return before
        // that loop has ended.
        dialog.CallAfter([&dialog, script] {
            AboutDialogTestAccess a{dialog};
            // Waits until the opening check has left both Idle and Checking. A timeout is recorded
            // but the script still runs, so the dialog is closed below and the test does not hang.
            EXPECT_TRUE(PumpDialogUntil(
                [&] { return dialog.State() != State::Idle && dialog.State() != State::Checking; }, 15000));
            script(dialog, a);
            // A script may have ended the loop itself, by Close or a finished download, and that
            // result must stand. In the other cases this line is what lets ShowModal return. A
            // failed ASSERT in the script leaves only the script, so this is still reached.
            if (dialog.IsModal())
                dialog.EndModal(wxID_CANCEL);
        });
        const int result = dialog.ShowModal();
        // Copied now because the dialog is destroyed when Run returns, while tests look at the
        // path afterwards.
        installerPath = dialog.InstallerPath();
        return result;
    }
    // The error code overload gives an empty set for a folder that does not exist, where the plain
    // one would throw. Empty therefore means that no file is left, whether or not the folder was
    // ever made.
    std::set<std::string> UpdateFolderEntries() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(UpdateInstaller::UpdateFolder(), ec))
            names.insert(e.path().filename().string());
        return names;
    }

    // Guards the manifest and the route, which the test sets while the server's handler reads
    // them. All three are declared before the server, so they are built before it and destroyed
    // after it, and a late request still finds them.
    std::mutex mutex;
    std::string manifestBody;
    std::function<StubResponse(const StubRequest&)> installerRoute;
    cw_test::UpdateServer server{[this](const StubRequest& r) {
        // Held while the route builds its answer, so a route must not call Serve, which locks the
        // same mutex.
        std::lock_guard<std::mutex> lock(mutex);
        if (r.target == "/version.json")
            return Reply(200, "application/json", manifestBody);
        return installerRoute ? installerRoute(r) : Reply(404, "text/plain", "");
    }};
    std::string tmp;
    wxFrame* parent = nullptr;
    // Collects the addresses from all the dialogs of one test in the order they were opened, in
    // place of starting a browser.
    std::vector<std::string> opened;
    std::string installerPath;
};

TEST_F(AboutDialogTest, EachOpeningChecksOnceAndReportsTheOutcome) {
    Serve(Manifest("1.0.0", "", ""));
    EXPECT_EQ(Run([&](CwAboutDialog& d, AboutDialogTestAccess& a) {
                  EXPECT_EQ(d.GetTitle(), "About Coralwing");
                  EXPECT_EQ(d.State(), State::UpToDate);
                  EXPECT_EQ(a.Status(), "You're up to date (v1.0.0).");
                  EXPECT_EQ(a.Primary(), "Check for Updates");
                  EXPECT_EQ(a.Close(), "Close");
                  a.ClickClose();
              }),
              wxID_CANCEL);
    EXPECT_EQ(server.Server().CountRequests("/version.json"), 1u);

    // The reply still has status 200 and a JSON content type, so the body alone shows that this is
    // a web page.
    Serve("<html>");
    Run([&](CwAboutDialog& d, AboutDialogTestAccess& a) {
        EXPECT_EQ(d.State(), State::CheckFailed);
        EXPECT_EQ(a.Status(),
                  "Couldn't check for updates: 127.0.0.1/version.json returned a web page, not JSON (is "
                  "version.json deployed at the site root?).");
        // A new check from the button.
        Serve(Manifest("v1.5", "", "", "", "Faster replies."));
        a.ClickPrimary();
        EXPECT_TRUE(PumpDialogUntil([&] { return d.State() == State::UpdateAvailable; }, 15000));
        EXPECT_EQ(a.Status(), "vv1.5 is available  (installed: v1.0.0)");
        EXPECT_EQ(a.Notes(), "Faster replies.");
        EXPECT_EQ(a.Primary(), "Open Download Page");
        // The condition is never true, so this just pumps events for 150 ms to let layout and
        // painting settle before the screenshot.
        PumpDialogUntil([] { return false; }, 150);
        cw_test::Screenshot("about_dialog_update_available");
    });
    // One request came from the first dialog and two from the second: its opening check and the
    // one from the button.
    EXPECT_EQ(server.Server().CountRequests("/version.json"), 3u);
}

TEST_F(AboutDialogTest, WithoutAnUpdateHostItSaysSoAndContactsNothing) {
    Serve(Manifest("9.0", server.Url("/setup"), std::string(64, 'a')));
    // Kept because the next line clears the hosts, and the port is needed again for the settings
    // written further down.
    const ServiceHosts stand_in = GetServiceHosts();
    SetServiceHostsForTesting(ServiceHosts{}); // what a build without a release host has
    Run([&](CwAboutDialog& d, AboutDialogTestAccess& a) {
        EXPECT_EQ(d.State(), State::NotConfigured);
        // Finding the text at position 0 means the status starts with it, and what follows is left
        // open. The other rfind checks in this file work the same way.
        EXPECT_EQ(a.Status().rfind("Update checks are not configured: no update host is set, so Coralwing "
                                   "contacts no update server.",
                                   0),
                  0u)
            << a.Status();
        EXPECT_FALSE(a.PrimaryEnabled());
        // The click reaches the handler although the button is disabled, so this shows that the
        // handler itself starts nothing without a host.
        a.ClickPrimary();
        EXPECT_EQ(d.State(), State::NotConfigured);
    });
    // A worker still on its way could send its request after the count was read, so the zero is
    // only meaningful after the join.
    UpdateWorkerThreads::Instance().JoinAll();
    EXPECT_EQ(server.Server().CountRequests("/version.json"), 0u);

    // A user's UpdateHost setting names the host; the check then asks it.
    cw_test::WriteUpdateHostSettings("127.0.0.1:" + std::to_string(stand_in.update_port), "127.0.0.1");
    Run([&](CwAboutDialog& d, AboutDialogTestAccess& a) {
        EXPECT_EQ(d.State(), State::UpdateAvailable);
        EXPECT_EQ(a.Primary(), "Download and Install");
    });
    EXPECT_EQ(server.Server().CountRequests("/version.json"), 1u);
}

TEST_F(AboutDialogTest, OnlyAnAllowedInstallerWithAFullDigestIsOfferedInTheApp) {
    const std::string sha(64, 'a');
    const struct {
        std::string manifest;
        std::string primary;
    } cases[] = {
        {Manifest("2.0", server.Url("/setup"), sha), "Download and Install"},
        {Manifest("2.0", server.OffListUrl("/setup"), sha), "Open Download Page"},
        {Manifest("2.0", "http://127.0.0.1/setup", sha), "Open Download Page"},
        {Manifest("2.0", server.Url("/setup"), sha.substr(1)), "Open Download Page"},
    };
    // The last three cases each spoil the first one differently: an address off the list, a plain
    // http address, and a digest of 63 digits in place of 64. The update is still announced, but
    // only through the download page.
    for (const auto& c : cases) {
        Serve(c.manifest);
        Run([&](CwAboutDialog& d, AboutDialogTestAccess& a) {
            EXPECT_EQ(d.State(), State::UpdateAvailable);
            EXPECT_EQ(a.Primary(), c.primary) << c.manifest;
        });
    }

    // The download page: the manifest's own when allowed, else the product's.
    Serve(Manifest("2.0", "", "", "https://www.update.invalid/get"));
    Run([&](CwAboutDialog& d, AboutDialogTestAccess& a) {
        a.ClickPrimary();
        EXPECT_EQ(d.State(), State::UpdateAvailable);
    });
    Serve(Manifest("2.0", "", "", "https://elsewhere.example/get"));
    Run([&](CwAboutDialog&, AboutDialogTestAccess& a) { a.ClickPrimary(); });
    // The first address is the manifest's own. The second manifest names a host that is not
    // allowed, so the dialog opened its fallback page instead.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://www.update.invalid/get", "https://127.0.0.1"}));
}

// No thread to be had (the system refused one) ends the check and the download with a
// message, as a failed request does; the process lives on.
TEST_F(AboutDialogTest, AWorkerThatCannotStartIsReportedNotFatal) {
    Serve(Manifest("2.0", server.Url("/setup"), std::string(64, 'a')));
    // Only one start fails: the opening check gets no thread, while the check from the button
    // below gets one and finds the offer.
    cw_update_testing::FailNextWorkerStarts(1);
    Run([&](CwAboutDialog& d, AboutDialogTestAccess& a) {
        EXPECT_EQ(d.State(), State::CheckFailed);
        EXPECT_EQ(a.Status().rfind("Couldn't check for updates: the check could not run (", 0), 0u)
            << a.Status();
        a.ClickPrimary();
        ASSERT_TRUE(PumpDialogUntil([&] { return d.State() == State::UpdateAvailable; }, 15000))
            << a.Status();
        // Armed again just before the click, so it hits the download worker. The dialog then goes
        // back to the offer, not to CheckFailed, and the installer is never requested.
        cw_update_testing::FailNextWorkerStarts(1);
        a.ClickPrimary();
        ASSERT_TRUE(PumpDialogUntil([&] { return d.State() == State::UpdateAvailable; }, 15000));
        EXPECT_EQ(a.Status().rfind("Download failed: The download could not run (", 0), 0u) << a.Status();
        EXPECT_TRUE(a.CloseEnabled());
    });
    EXPECT_EQ(server.Server().CountRequests("/setup"), 0u);
}

TEST_F(AboutDialogTest, DownloadFailuresAndABlockedStartKeepTheOffer) {
    const std::string body(3000, 'i');
    // The digest belongs to another text, so all 3000 bytes arrive and the download fails only at
    // the final comparison.
    Serve(Manifest("2.0", server.Url("/setup"), Sha256Hex("not the body")),
          [&](const StubRequest&) { return Reply(200, "application/octet-stream", body); });
    bool running = true;
    Run(
        [&](CwAboutDialog& d, AboutDialogTestAccess& a) {
            a.ClickPrimary();
            EXPECT_EQ(d.State(), State::UpdateAvailable);
            EXPECT_EQ(a.Status(),
                      "A chat is still running. Stop it or let it finish, then install the update.");
            // The callback is asked again at each click, so clearing the flag is enough for the
            // same button to start the download.
            running = false;
            a.ClickPrimary();
            EXPECT_EQ(d.State(), State::Downloading);
            EXPECT_EQ(a.Close(), "Cancel");
            EXPECT_TRUE(a.ProgressShown());
            EXPECT_TRUE(PumpDialogUntil([&] { return d.State() != State::Downloading; }, 15000));
            EXPECT_EQ(d.State(), State::UpdateAvailable);
            EXPECT_EQ(a.Status(),
                      "Download failed: Downloaded installer failed the SHA-256 check and was deleted.");
            EXPECT_EQ(a.Primary(), "Download and Install");
            EXPECT_FALSE(a.ProgressShown());
        },
        [&] {
            return running
                       ? wxString(
                             "A chat is still running. Stop it or let it finish, then install the update.")
                       : wxString();
        });
    EXPECT_TRUE(UpdateFolderEntries().empty());
}

TEST_F(AboutDialogTest, CancelStopsTheDownloadAndAVerifiedOneEndsTheDialog) {
    Serve(Manifest("2.0", server.Url("/slow"), std::string(64, 'b')), [](const StubRequest&) {
        StubResponse answer = Reply(200, "application/octet-stream", "");
        // With no length announced the dialog cannot work out a percentage, which is why the
        // status is expected to hold no percent sign.
        answer.content_length = -1;
        answer.writer = [](std::ostream& out) {
            const std::string piece(65536, 'x');
            // Up to 400 pieces of 65536 bytes make 26214400 bytes over at least four seconds, long
            // enough to cancel midway. The loop also ends once the stream fails, as it can when
            // the client hangs up.
            for (int i = 0; i < 400 && out; ++i) {
                out.write(piece.data(), std::streamsize(piece.size()));
                out.flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        return answer;
    });
    Run([&](CwAboutDialog& d, AboutDialogTestAccess& a) {
        a.ClickPrimary();
        // Waits for a received size in the status, so Cancel hits a transfer that is really
        // running.
        ASSERT_TRUE(PumpDialogUntil([&] { return a.Status().find(" MB") != std::string::npos; }, 15000));
        EXPECT_EQ(a.Status().rfind("Downloading v2.0...  ", 0), 0u) << a.Status();
        EXPECT_EQ(a.Status().find('%'), std::string::npos) << "no total: the received size alone";
        a.ClickClose();
        // Cancelling is only a request to the worker. The state stays Downloading and the button
        // stays disabled until the worker has stopped, so a second click cannot close the dialog
        // in between.
        EXPECT_FALSE(a.CloseEnabled());
        EXPECT_EQ(a.Status(), "Cancelling\xE2\x80\xA6");
        EXPECT_TRUE(d.IsModal()) << "Cancel only cancels";
        ASSERT_TRUE(PumpDialogUntil([&] { return d.State() != State::Downloading; }, 15000));
        EXPECT_EQ(a.Status(), "Download cancelled.");
        EXPECT_TRUE(a.CloseEnabled());
        EXPECT_EQ(a.Close(), "Close");
    });
    EXPECT_TRUE(UpdateFolderEntries().empty());

    const std::string body(700000, 'i');
    Serve(Manifest("2.0", server.Url("/setup"), Sha256Hex(body)),
          [&](const StubRequest&) { return Reply(200, "application/octet-stream", body); });
    const int result = Run([&](CwAboutDialog& d, AboutDialogTestAccess& a) {
        a.ClickPrimary();
        // A verified installer makes the dialog end its own modal loop. Run then skips its
        // EndModal, and ShowModal returns kInstallReady.
        PumpDialogUntil([&] { return !d.IsModal(); }, 15000);
    });
    EXPECT_EQ(result, CwAboutDialog::kInstallReady);
    // Fatal because file_size throws for a path that does not exist.
    ASSERT_FALSE(installerPath.empty());
    EXPECT_EQ(fs::file_size(installerPath), body.size());
    EXPECT_EQ(fs::path(installerPath).parent_path().string(), UpdateInstaller::UpdateFolder());
}

} // namespace
