// The model downloader dialog with its download threads stood in for: row order and badge,
// one download at a time, the projector after a vision model, dropped events of a
// cancelled download, progress texts and the first-run close.
#include "ui/models/model_downloader_dialog.h"

#include "app/app_folders.h"
#include "connections/service_hosts.h"
#include "models/model_catalogue.h"
#include "support/download_standins.h"
#include "support/event_pump.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "support/test_pki.h"
#include "support/window_fixture.h"
#include "transport/tls_setup.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using cw_test::StubRequest;
using cw_test::StubResponse;

namespace {

// One recorded call of the start hook, kept in place of a running thread. Tests send the tag back
// in their events to speak as that thread.
struct Started {
    std::string url, path;
    int64_t size;
    int tag;
};

// Gives a catalogue index, or the catalogue's size when no entry has a projector. That value means
// not found and must not be used as an index.
size_t FirstVisionEntry() {
    for (size_t i = 0; i < kDownloadableModels.size(); ++i)
        if (!kDownloadableModels[i].projectorFile.empty()) return i;
    return kDownloadableModels.size();
}

// An entry without a projector is finished after a single file, so one click leads to one thread
// start.
size_t FirstTextEntry() {
    for (size_t i = 0; i < kDownloadableModels.size(); ++i)
        if (kDownloadableModels[i].projectorFile.empty()) return i;
    return kDownloadableModels.size();
}

// Plays the part of a download thread. The tag travels in the event's int and the percentage in
// its extra long. The text is "received|total" for progress, the path when done, or the error
// message. ProcessEvent runs the handler before it returns, so the row can be checked at once.
void Post(wxEvtHandler* dialog, wxEventType type, int tag, const std::string& text, long percent = 0) {
    wxCommandEvent event(type, 0);
    event.SetInt(tag);
    event.SetString(wxString::FromUTF8(text));
    event.SetExtraLong(percent);
    dialog->ProcessEvent(event);
}

std::string Status(const ModelDownloaderDialog& d, size_t i) { return d.Rows()[i].statusText->GetLabel().utf8_string(); }

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureAppFolders(); }
    // Must be called before the first click, or the dialog would start a real download. The
    // callbacks point into the fixture, which outlives the dialogs a test creates.
    void Hook(ModelDownloaderDialog& dialog) {
        dialog.SetStartThreadForTesting([this](const std::string& url, const std::string& path, int64_t size, int tag) {
            started.push_back({url, path, size, tag});
            return startWorks;
        });
        dialog.SetBusyNoticeForTesting([this] { ++busyNotices; });
    }
    std::vector<Started> started;
    // What the start hook returns. False stands for a thread that could not be started.
    bool startWorks = true;
    int busyNotices = 0;
};

TEST(DownloadSizeTest, SizesReadAsAUserExpects) {
    // Units step by 1024, so 1023 stays in bytes and 1536 / 1024 gives 1.5 KB. A negative size is
    // unknown and reads as a question mark. GB is the largest unit, so 2048 GB is not turned into
    // a bigger one.
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {{-1, "?"}, {0, "0 B"}, {1023, "1023 B"}, {1536, "1.5 KB"}, {5LL << 30, "5.0 GB"},
                 {2048LL << 30, "2048.0 GB"}};
    for (const auto& c : cases) EXPECT_EQ(FormatDownloadSize(c.bytes), c.text) << c.bytes;
}

TEST_F(DownloaderTest, FirstRunPutsStartHereFirstAndClosesAfterTheProjector) {
    ModelDownloaderDialog dialog(nullptr, nullptr, true);
    Hook(dialog);
    EXPECT_EQ(dialog.GetTitle(), "Welcome to Coralwing");
    ASSERT_EQ(dialog.RowOrder().size(), kDownloadableModels.size());
    // RowOrder maps a place on screen to a catalogue index, whereas Rows and ClickRow take the
    // catalogue index itself. Moving an entry to the top therefore leaves the indices used below
    // unchanged.
    EXPECT_TRUE(kDownloadableModels[dialog.RowOrder()[0]].startHere);
    ModelDownloaderDialog normal(nullptr, nullptr, false);
    EXPECT_EQ(normal.GetTitle(), "Download Models");
    for (size_t i = 0; i < normal.RowOrder().size(); ++i) EXPECT_EQ(normal.RowOrder()[i], i);

    const size_t vision = FirstVisionEntry();
    ASSERT_LT(vision, kDownloadableModels.size());
    const DownloadableModel& entry = kDownloadableModels[vision];
    dialog.ClickRow(vision);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].path, ModelDownloadPath(entry));
    EXPECT_EQ(started[0].path, GetDefaultModelsFolder() + "/" + ModelFileStem(entry) + "/" + entry.fileName);
    EXPECT_EQ(started[0].url.rfind("https://", 0), 0u);
    // The hook creates nothing, so the folder can only come from the dialog, which makes it before
    // it starts the thread.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(started[0].path).parent_path()));
    EXPECT_EQ(Status(dialog, vision), "Connecting...");
    EXPECT_EQ(dialog.Rows()[vision].button->GetLabel(), "Cancel");

    // One download at a time.
    dialog.ClickRow(FirstTextEntry());
    EXPECT_EQ(busyNotices, 1);
    EXPECT_EQ(started.size(), 1u);

    // A total of 0 means the size is unknown, so the row shows only what has arrived: 1536 bytes,
    // or 1.5 KB.
    Post(&dialog, EVT_MODEL_DOWNLOAD_PROGRESS, started[0].tag, "1536|0", 0);
    EXPECT_EQ(Status(dialog, vision), "1.5 KB downloaded");
    // 1073741824 of 5368709120 bytes is 1 GB of 5 GB. The 20 percent is passed in the event and
    // goes to both the text and the gauge.
    Post(&dialog, EVT_MODEL_DOWNLOAD_PROGRESS, started[0].tag, "1073741824|5368709120", 20);
    EXPECT_EQ(Status(dialog, vision), "1.0 GB / 5.0 GB  (20%)");
    EXPECT_EQ(dialog.Rows()[vision].gauge->GetValue(), 20);

    // The model is done: the projector follows under a new tag, and the dialog stays.
    Post(&dialog, EVT_MODEL_DOWNLOAD_DONE, started[0].tag, started[0].path);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].path, ProjectorDownloadPath(entry));
    EXPECT_NE(started[1].tag, started[0].tag);
    EXPECT_TRUE(dialog.AnyDownloaded());
    // The two answers differ between the files: something has been downloaded, but no model path
    // is given out until the projector is there too.
    EXPECT_TRUE(dialog.DownloadedModelPath().empty());
    EXPECT_EQ(Status(dialog, vision), "Downloading vision component (" + entry.projectorSizeText + ")...");
    Post(&dialog, EVT_MODEL_DOWNLOAD_DONE, started[0].tag, started[0].path); // the old thread: dropped
    EXPECT_EQ(started.size(), 2u);
    Post(&dialog, EVT_MODEL_DOWNLOAD_DONE, started[1].tag, started[1].path);
    EXPECT_EQ(Status(dialog, vision), "\xE2\x9C\x93 Downloaded successfully");
    EXPECT_FALSE(dialog.Rows()[vision].button->IsEnabled());
    EXPECT_EQ(dialog.DownloadedModelPath(), ModelDownloadPath(entry)) << "the model, not the projector";
    // -1 means that no download is active, so another row may start.
    EXPECT_EQ(dialog.ActiveRow(), -1);
}

TEST_F(DownloaderTest, CancelDropsLateEventsAndFailuresOfferRetry) {
    ModelDownloaderDialog dialog(nullptr, nullptr, false);
    Hook(dialog);
    const size_t text = FirstTextEntry();
    ASSERT_LT(text, kDownloadableModels.size());
    dialog.ClickRow(text);
    ASSERT_EQ(started.size(), 1u);
    dialog.ClickRow(text); // Cancel
    // Cancelling frees the row at once, without waiting for an event from the thread. Its
    // description and its Download button are back straight away.
    EXPECT_EQ(dialog.ActiveRow(), -1);
    EXPECT_EQ(Status(dialog, text), kDownloadableModels[text].description);
    EXPECT_EQ(dialog.Rows()[text].button->GetLabel(), "Download");
    Post(&dialog, EVT_MODEL_DOWNLOAD_PROGRESS, started[0].tag, "10|100", 10);
    EXPECT_EQ(Status(dialog, text), kDownloadableModels[text].description) << "a queued event of the cancelled thread";

    dialog.ClickRow(text);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_NE(started[1].tag, started[0].tag);
    // The row is active again, but this event carries the tag of the cancelled start. Without the
    // tag check it would end the new download with the old error.
    Post(&dialog, EVT_MODEL_DOWNLOAD_FAILED, started[0].tag, "old");
    EXPECT_EQ(dialog.ActiveRow(), static_cast<int>(text));
    Post(&dialog, EVT_MODEL_DOWNLOAD_FAILED, started[1].tag, "The download was interrupted.\nTry again.");
    EXPECT_EQ(Status(dialog, text), "Error: The download was interrupted.\nTry again.");
    EXPECT_EQ(dialog.Rows()[text].button->GetLabel(), "Retry");
    EXPECT_FALSE(dialog.AnyDownloaded());

    // A start that fails reports no event later, so the dialog has to show the error and free the
    // row within the click itself.
    startWorks = false;
    dialog.ClickRow(text);
    EXPECT_EQ(Status(dialog, text), "Error: Failed to start download thread");
    EXPECT_EQ(dialog.ActiveRow(), -1);
}

TEST_F(DownloaderTest, AModelOnDiskWithoutItsProjectorFetchesOnlyTheVision) {
    const size_t vision = FirstVisionEntry();
    ASSERT_LT(vision, kDownloadableModels.size());
    const DownloadableModel& entry = kDownloadableModels[vision];
    std::filesystem::create_directories(std::filesystem::path(ModelDownloadPath(entry)).parent_path());
    // Four bytes are enough here, because the dialog counts this file as a downloaded model when
    // it is built.
    std::ofstream(ModelDownloadPath(entry)) << "GGUF";
    {
        ModelDownloaderDialog dialog(nullptr, nullptr, false);
        Hook(dialog);
        EXPECT_EQ(dialog.Rows()[vision].button->GetLabel(), "Get vision");
        EXPECT_EQ(Status(dialog, vision), "Model downloaded; vision component missing (" + entry.projectorSizeText +
                                              "). Text chat works now.");
        dialog.ClickRow(vision);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].path, ProjectorDownloadPath(entry));
        EXPECT_TRUE(dialog.ProjectorPhase());
    }
    // Written after the first dialog is gone. A new one is needed because the rows take their
    // installed state from the disk when the dialog is built.
    std::ofstream(ProjectorDownloadPath(entry)) << "GGUF";
    ModelDownloaderDialog dialog(nullptr, nullptr, false);
    EXPECT_TRUE(dialog.Rows()[vision].installed);
    EXPECT_FALSE(dialog.Rows()[vision].button->IsEnabled());
}

// The dialog's own download threads against a TLS stand-in of the hub.
class CatalogueDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureAppFolders();
        std::string error;
        ASSERT_TRUE(cw_test::MakeTestPki(cw_test::CurrentHome() + "/pki", pki, error)) << error;
        setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
        cw_tls_testing::Reset();
    }
    void TearDown() override {
        server.reset();
        SetServiceHostsForTesting(ServiceHosts{});
        unsetenv("SSL_CERT_FILE");
        cw_tls_testing::Reset();
    }
    void Serve(cw_test::StubHttpServer::Handler handler) {
        server = std::make_unique<cw_test::StubHttpServer>(std::move(handler), pki.serverCert, pki.serverKey);
        ServiceHosts hosts;
        hosts.model_hub_host = "localhost:" + std::to_string(server->Port());
        SetServiceHostsForTesting(hosts);
    }
    // Clicks the row's button and waits for the download to end.
    static void Download(ModelDownloaderDialog& dialog, size_t index) {
        dialog.ClickRow(index);
        // The click marks the row active before it returns. Without this check, a click that
        // started nothing would leave -1 and the wait below would pass at once.
        ASSERT_EQ(dialog.ActiveRow(), static_cast<int>(index));
        ASSERT_TRUE(cw_test::PumpUntil([&] { return dialog.ActiveRow() == -1; }, 60000));
        // The row is freed by the thread's last event, when the thread itself may still be
        // finishing. Waiting until it is idle keeps the file checks and the next round from racing
        // with it.
        ASSERT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(10)), 0);
    }
    // A missing folder gives an empty list. The order of the names is not defined, so compare the
    // result only with a list of one name or sort it first.
    static std::vector<std::string> Entries(const std::string& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            names.push_back(entry.path().filename().string());
        return names;
    }

    cw_test::TestPki pki;
    std::unique_ptr<cw_test::StubHttpServer> server;
};

TEST_F(CatalogueDownloadTest, OnlyADownloadWhoseEndIsProvenIsKept) {
    const size_t index = FirstTextEntry();
    const DownloadableModel& entry = kDownloadableModels[index];
    const std::string path = ModelDownloadPath(entry);
    const std::string folder = fs::path(path).parent_path().string();
    // Far from the catalogue's size: only the file's own table can prove it whole.
    const std::string body = cw_test::WholeGgufModel(3 << 20);
    const std::vector<cw_test::DownloadStandIn> standIns = cw_test::DownloadStandIns();
    const cw_test::DownloadStandIn* current = nullptr;
    Serve([&](const StubRequest& r) { return current->serve(r, body); });
    for (const cw_test::DownloadStandIn& standIn : standIns) {
        SCOPED_TRACE(standIn.name);
        current = &standIn;
        // A file kept by the round before would make the next dialog show the model as installed,
        // so the folder goes before the dialog is built.
        fs::remove_all(folder);
        ModelDownloaderDialog dialog(nullptr, nullptr, false);
        Download(dialog, index);
        const std::string status = Status(dialog, index);
        if (standIn.whole) {
            EXPECT_EQ(status, "\xE2\x9C\x93 Downloaded successfully");
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary
            // data.
            EXPECT_TRUE(cw_test::Slurp(path) == body) << "the file as served";
            // The model is the only entry, so no partial or temporary file was left next to it.
            EXPECT_EQ(Entries(folder), std::vector<std::string>{entry.fileName});
        } else {
            EXPECT_EQ(status.rfind("Error: " + standIn.failure, 0), 0u) << status;
            EXPECT_EQ(dialog.Rows()[index].button->GetLabel(), "Retry");
            EXPECT_FALSE(fs::exists(folder)) << "nothing is kept, not even the folder made for it";
        }
    }
}

TEST_F(CatalogueDownloadTest, AVisionFileCutOffIsNotKeptAndRetryFetchesOnlyIt) {
    const size_t index = FirstVisionEntry();
    ASSERT_LT(index, kDownloadableModels.size());
    const DownloadableModel& entry = kDownloadableModels[index];
    const std::string model = cw_test::WholeGgufModel(1 << 20), projector = cw_test::WholeGgufModel(2 << 20);
    bool cut = true;
    Serve([&](const StubRequest& r) {
        const bool isProjector = r.target.find(entry.projectorFile) != std::string::npos;
        const std::string& body = isProjector ? projector : model;
        // The reply is written after this handler has returned, so the body is copied in and the
        // choice to cut is fixed now. Only the projector is cut, to its first third, and the model
        // is sent whole.
        return cw_test::RawReply([body, truncate = isProjector && cut](std::ostream& out) {
            out << cw_test::RawHead("") << (truncate ? body.substr(0, body.size() / 3) : body);
        });
    });
    ModelDownloaderDialog dialog(nullptr, nullptr, false);
    Download(dialog, index);
    const std::string status = Status(dialog, index);
    EXPECT_EQ(status.rfind("Error: Incomplete download.", 0), 0u) << status;
    // The failed projector does not cost the user the finished model: it stays on disk unchanged,
    // and nothing of the projector is left beside it.
    EXPECT_TRUE(cw_test::Slurp(ModelDownloadPath(entry)) == model);
    EXPECT_FALSE(fs::exists(ProjectorDownloadPath(entry)));
    EXPECT_EQ(Entries(fs::path(ModelDownloadPath(entry)).parent_path().string()),
              std::vector<std::string>{entry.fileName});

    cut = false;
    // Counted before the retry, so that exactly one further request proves that only the projector
    // was fetched.
    const size_t before = server->Requests().size();
    // The same dialog is used again, so this click is the Retry of the failed row and goes on with
    // the missing projector.
    Download(dialog, index);
    EXPECT_EQ(Status(dialog, index), "\xE2\x9C\x93 Downloaded successfully");
    EXPECT_TRUE(cw_test::Slurp(ProjectorDownloadPath(entry)) == projector);
    EXPECT_EQ(server->Requests().size(), before + 1) << "the model is not fetched again";
}

} // namespace
