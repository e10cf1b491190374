// A termination signal's close with a download running in Manage Models: the modal dialog
// ends, its download stops and leaves no part-file, and then the window closes as its close
// box would close it.
#include "ui/mainwindow/signal_close.h"

#include "connections/service_hosts.h"
#include "support/stub_http_server.h"
#include "support/temp_home.h"
#include "support/test_pki.h"
#include "support/window_fixture.h"
#include "transport/tls_setup.h"
#include "ui/models/model_manager_dialog.h"

#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool IsMainWindow(wxWindow* window) { return dynamic_cast<MyFrame*>(window) != nullptr; }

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
    bool partSeen = false, endedModal = false, downloading = false;
    int step = 0, shown = 0;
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
                endedModal = CloseWindowsForSignal(IsMainWindow);
                step = 2;
            } else if (step >= 2 && ++step > 250 && dialog.IsModal()) {
                dialog.EndModal(wxID_ABORT); // the signal did not end it: do not hang
            }
        });
        driver.Start(20);
        shown = dialog.ShowModal();
        driver.Stop();
        downloading = dialog.GetLinkState() == ModelManagerDialog::LinkState::Downloading;
        // The owner's scope ends when ShowModal returns: the dialog goes, and its download with it.
    }
    EXPECT_EQ(shown, wxID_CANCEL);
    EXPECT_GE(step, 2) << "the download never ran";
    EXPECT_TRUE(partSeen);
    EXPECT_TRUE(endedModal);
    EXPECT_TRUE(downloading) << "nothing but the signal ended the dialog";
    ASSERT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(10)), 0);
    EXPECT_FALSE(HasPartFile(models));
    EXPECT_FALSE(fs::exists(models + "/Slow-Q4"));

    EXPECT_FALSE(CloseWindowsForSignal(IsMainWindow));
    EXPECT_TRUE(wxPendingDelete.Member(frame)) << "the window closed";
    frames.clear(); // it destroys itself
    cw_test::PumpWindowsFor(20);
    wxTheApp->ProcessIdle();
}

} // namespace
