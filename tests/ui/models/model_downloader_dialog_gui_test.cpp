// The model downloader dialog with its download threads stood in for: row order and badge,
// one download at a time, the projector after a vision model, dropped events of a
// cancelled download, progress texts and the first-run close.
#include "ui/models/model_downloader_dialog.h"

#include "app/app_folders.h"
#include "models/model_catalogue.h"
#include "support/window_fixture.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include <filesystem>
#include <fstream>

namespace {

struct Started {
    std::string url, path;
    int64_t size;
    int tag;
};

size_t FirstVisionEntry() {
    for (size_t i = 0; i < kDownloadableModels.size(); ++i)
        if (!kDownloadableModels[i].projectorFile.empty()) return i;
    return kDownloadableModels.size();
}

size_t FirstTextEntry() {
    for (size_t i = 0; i < kDownloadableModels.size(); ++i)
        if (kDownloadableModels[i].projectorFile.empty()) return i;
    return kDownloadableModels.size();
}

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
    void Hook(ModelDownloaderDialog& dialog) {
        dialog.SetStartThreadForTesting([this](const std::string& url, const std::string& path, int64_t size, int tag) {
            started.push_back({url, path, size, tag});
            return startWorks;
        });
        dialog.SetBusyNoticeForTesting([this] { ++busyNotices; });
    }
    std::vector<Started> started;
    bool startWorks = true;
    int busyNotices = 0;
};

TEST(DownloadSizeTest, SizesReadAsAUserExpects) {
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
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(started[0].path).parent_path()));
    EXPECT_EQ(Status(dialog, vision), "Connecting...");
    EXPECT_EQ(dialog.Rows()[vision].button->GetLabel(), "Cancel");

    // One download at a time.
    dialog.ClickRow(FirstTextEntry());
    EXPECT_EQ(busyNotices, 1);
    EXPECT_EQ(started.size(), 1u);

    Post(&dialog, EVT_MODEL_DOWNLOAD_PROGRESS, started[0].tag, "1536|0", 0);
    EXPECT_EQ(Status(dialog, vision), "1.5 KB downloaded");
    Post(&dialog, EVT_MODEL_DOWNLOAD_PROGRESS, started[0].tag, "1073741824|5368709120", 20);
    EXPECT_EQ(Status(dialog, vision), "1.0 GB / 5.0 GB  (20%)");
    EXPECT_EQ(dialog.Rows()[vision].gauge->GetValue(), 20);

    // The model is done: the projector follows under a new tag, and the dialog stays.
    Post(&dialog, EVT_MODEL_DOWNLOAD_DONE, started[0].tag, started[0].path);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].path, ProjectorDownloadPath(entry));
    EXPECT_NE(started[1].tag, started[0].tag);
    EXPECT_TRUE(dialog.AnyDownloaded());
    EXPECT_TRUE(dialog.DownloadedModelPath().empty());
    EXPECT_EQ(Status(dialog, vision), "Downloading vision component (" + entry.projectorSizeText + ")...");
    Post(&dialog, EVT_MODEL_DOWNLOAD_DONE, started[0].tag, started[0].path); // the old thread: dropped
    EXPECT_EQ(started.size(), 2u);
    Post(&dialog, EVT_MODEL_DOWNLOAD_DONE, started[1].tag, started[1].path);
    EXPECT_EQ(Status(dialog, vision), "\xE2\x9C\x93 Downloaded successfully");
    EXPECT_FALSE(dialog.Rows()[vision].button->IsEnabled());
    EXPECT_EQ(dialog.DownloadedModelPath(), ModelDownloadPath(entry)) << "the model, not the projector";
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
    EXPECT_EQ(dialog.ActiveRow(), -1);
    EXPECT_EQ(Status(dialog, text), kDownloadableModels[text].description);
    EXPECT_EQ(dialog.Rows()[text].button->GetLabel(), "Download");
    Post(&dialog, EVT_MODEL_DOWNLOAD_PROGRESS, started[0].tag, "10|100", 10);
    EXPECT_EQ(Status(dialog, text), kDownloadableModels[text].description) << "a queued event of the cancelled thread";

    dialog.ClickRow(text);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_NE(started[1].tag, started[0].tag);
    Post(&dialog, EVT_MODEL_DOWNLOAD_FAILED, started[0].tag, "old");
    EXPECT_EQ(dialog.ActiveRow(), static_cast<int>(text));
    Post(&dialog, EVT_MODEL_DOWNLOAD_FAILED, started[1].tag, "The download was interrupted.\nTry again.");
    EXPECT_EQ(Status(dialog, text), "Error: The download was interrupted.\nTry again.");
    EXPECT_EQ(dialog.Rows()[text].button->GetLabel(), "Retry");
    EXPECT_FALSE(dialog.AnyDownloaded());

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
    std::ofstream(ProjectorDownloadPath(entry)) << "GGUF";
    ModelDownloaderDialog dialog(nullptr, nullptr, false);
    EXPECT_TRUE(dialog.Rows()[vision].installed);
    EXPECT_FALSE(dialog.Rows()[vision].button->IsEnabled());
}

} // namespace
