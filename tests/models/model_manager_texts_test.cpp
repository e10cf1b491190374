/*
 * Pins the exact wording of the model manager's user-visible texts. Each test passes literal
 * names, paths and byte counts to free functions and compares the whole returned string, so a
 * changed space, dash or line break fails here. Disk space is passed in as a number, which keeps
 * the refusal cases independent of the machine.
 */
#include "models/model_manager_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr uint64_t kGiB = 1073741824ULL;

TEST(ModelManagerTexts, ListRowsAndStatus) {
    // The marker appears when the row's path equals the second argument, the loaded path. The
    // circle is spelled as UTF-8 bytes so the expectation doesn't depend on the source encoding.
    EXPECT_EQ(ModelListRowName("/m/Foo/Foo-Q4.gguf", "/m/Foo/Foo-Q4.gguf"), "Foo-Q4   \xE2\x97\x8F loaded");
    EXPECT_EQ(ModelListRowName("/m/Foo/Foo-Q4.gguf", "/m/Bar.gguf"), "Foo-Q4");
    EXPECT_EQ(ModelListRowName("/m/Bar.gguf", ""), "Bar");
    EXPECT_EQ(ModelListStatusText(0, ""), "0 model(s) found");
    EXPECT_EQ(ModelListStatusText(3, "/elsewhere/Bar.gguf"),
              "3 model(s) found \xC2\xB7 Bar is loaded in VRAM");
}

TEST(ModelManagerTexts, DeleteQuestionWarnsAboutTheSelectedModel) {
    EXPECT_EQ(DeleteModelQuestion("Foo", "/m/Foo.gguf", false),
              "Delete \"Foo\"?\n\nFile: /m/Foo.gguf\n\nThis cannot be undone.");
    EXPECT_EQ(
        DeleteModelQuestion("Foo", "/m/Foo.gguf", true),
        "Delete \"Foo\"?\n\nFile: /m/Foo.gguf\n\nThis model is currently selected/configured for Coralwing. "
        "If "
        "you delete it, choose another model before sending your next message.\n\nThis cannot be undone.");
}

TEST(ModelManagerTexts, ExistingCopyNoteSaysWhere) {
    EXPECT_EQ(ExistingModelNote("x.gguf", "/m/x.gguf", "/m"), "x.gguf is already in your models folder.");
    // A trailing slash on the models folder must not change the result, and a copy in a subfolder
    // is located relative to that folder.
    EXPECT_EQ(ExistingModelNote("x.gguf", "/m/x/x.gguf", "/m/"),
              "x.gguf is already in your models folder (in x).");
}

TEST(ModelManagerTexts, DownloadQuestionKeepsOneGibibyteFree) {
    // 9.5 GiB leaves 0.5 GiB of the 10 GiB drive, less than the margin, so the first offer is
    // refused; on 11 GiB, 1.5 GiB remain and it passes.
    const int64_t size = int64_t(9.5 * double(kGiB));
    const LinkDownloadOffer tight =
        BuildLinkDownloadOffer("Big.gguf", size, true, 10 * kGiB, "/m/Big/Big.gguf");
    EXPECT_TRUE(tight.refused);
    EXPECT_EQ(tight.text, "Not enough disk space: Big.gguf needs 9.5 GB and the drive has 10.0 GB free.");

    const LinkDownloadOffer roomy =
        BuildLinkDownloadOffer("Big.gguf", size, true, 11 * kGiB, "/m/Big/Big.gguf");
    EXPECT_FALSE(roomy.refused);
    EXPECT_EQ(roomy.text,
              "Download Big.gguf (9.5 GB)?\n\nFree space on the drive: 11.0 GB\nSaved to: /m/Big");

    // Exactly the file plus the margin is enough.
    EXPECT_FALSE(
        BuildLinkDownloadOffer("Big.gguf", size, true, uint64_t(size) + kGiB, "/m/Big.gguf").refused);

    // Unknown size: never refused; free space unknown: no line about it.
    const LinkDownloadOffer unknown = BuildLinkDownloadOffer("x.gguf", -1, true, 1, "/m/x/x.gguf");
    EXPECT_FALSE(unknown.refused);
    EXPECT_EQ(unknown.text,
              "Download x.gguf (unknown size)?\n\nFree space on the drive: 1 B\nSaved to: /m/x");
    EXPECT_EQ(BuildLinkDownloadOffer("x.gguf", 2048, false, 0, "/m/x.gguf").text,
              "Download x.gguf (2.0 KB)?\n\nSaved to: /m");
}

TEST(ModelManagerTexts, ProgressTextAndNote) {
    const std::vector<std::tuple<std::string, int64_t, int64_t>> cases = {
        {"100|2000", 100, 2000},
        {"-5|7", -5, 7},
        {"12abc|34x", 12, 34},
        {"x|34", 0, 0},
        {"12|y", 12, 0},
        {"12", 0, 0},
        {"", 0, 0},
        {"+3|+4", 3, 4},
    };
    // Both outputs start at -1, so a zero proves that the parser wrote it. An unreadable first
    // number also discards the second, while "12|y" keeps 12 and zeroes only the total.
    for (const auto& [text, received, total] : cases) {
        int64_t r = -1, t = -1;
        ParseDownloadProgressText(text, r, t);
        EXPECT_EQ(r, received) << text;
        EXPECT_EQ(t, total) << text;
    }
    EXPECT_EQ(DownloadProgressNote("x.gguf", 1536, 3072, 50), "Downloading x.gguf - 1.5 KB of 3.0 KB (50%)");
    // A total of 0 means the size is unknown, so the "of" part and the percentage are dropped.
    EXPECT_EQ(DownloadProgressNote("x.gguf", 1536, 0, 0), "Downloading x.gguf - 1.5 KB");
}

TEST(ModelManagerTexts, FailureTextsShowOnOneLine) {
    EXPECT_EQ(FlattenDownloadError("Could not save downloaded file to:\n/m/x.gguf\n\nReason: Is a directory"),
              "Could not save downloaded file to: /m/x.gguf Reason: Is a directory");
    // One newline or a pair becomes one space, so three in a row give two.
    EXPECT_EQ(FlattenDownloadError("a\n\n\nb"), "a  b");
    EXPECT_EQ(FlattenDownloadError("plain"), "plain");
}

} // namespace
