/*
 * Checks the thumbnail cache on real PNG files, and the size arithmetic of image layout. The cache
 * tests make an image, load it through LoadThumbnailCached and then look at both the returned
 * picture and the files in the cache folder. Folder and pruned flag are handed in from the
 * fixture, so pruning can start afresh in each cache test. Path, modification time and size
 * together name an entry, which is how a cached answer is told from a new decode.
 */
#include "transcript/image_thumbnails.h"

#include "app/app_folders.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "transcript/image_layout.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class Thumbnails : public ::testing::Test {
protected:
    // The handler list is shared by the process and wxImage owns what is added, so the PNG handler
    // goes in only if no earlier test has put it there.
    void SetUp() override {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
        cache = cw_test::CurrentHome() + "/thumbcache";
    }
    std::string Image(const std::string& name, int w, int h) {
        const std::string path = cw_test::CurrentHome() + "/" + name;
        wxImage image(w, h);
        image.SetRGB(wxRect(0, 0, w, h), 200, 40, 40);
        EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG));
        return path;
    }
    // Derives an entry's name as the loader must: the file time is moved to the system clock and
    // floored to milliseconds before it enters the key. Any other rounding could name a file that
    // does not exist.
    static std::string CacheNameFor(const std::string& path) {
        const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(path));
        const int64_t ms = std::chrono::floor<std::chrono::milliseconds>(sys).time_since_epoch().count();
        return ThumbnailCacheFileName(ThumbnailKeyHash(ThumbnailCacheKey(path, ms, fs::file_size(path))));
    }
    // Throws when the cache folder does not exist, so call it only once something has created the
    // folder.
    size_t CacheFiles() const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(cache))
            n += e.is_regular_file() && e.path().extension() == ".png";
        return n;
    }
    std::string cache;
    // googletest builds a new fixture for each test, so this starts out false as at the start of a
    // process.
    std::atomic<bool> pruned{false};
};

TEST_F(Thumbnails, KeyAndHash) {
    // The key holds path, time in milliseconds, size in bytes and the thumbnail bounds. The fixed
    // names below matter because entries outlive the process: another hash or key layout would
    // leave those on disk unfound.
    EXPECT_EQ(ThumbnailCacheKey("/img/a.png", 1700000000123, 4096), "/img/a.png|1700000000123|4096|440x440");
    EXPECT_EQ(ThumbnailCacheKey("x", -5, 0), "x|-5|0|440x440");
    EXPECT_EQ(ThumbnailCacheFileName(ThumbnailKeyHash("")), "14650fb0739d0383.png");
    EXPECT_EQ(ThumbnailCacheFileName(ThumbnailKeyHash("a")), "44bd8ad473cd9906.png");
    EXPECT_EQ(ThumbnailCacheFileName(ThumbnailKeyHash("/img/a.png|1700000000123|4096|440x440")),
              "d4f293bd41ea533d.png");
    EXPECT_EQ(ThumbnailCacheFolder(), GetDataDir() + "/thumbcache");
}

TEST_F(Thumbnails, OnlyImagesLargerThanTheThumbnailAreScaledAndCached) {
    wxImage image;
    const std::string square = Image("square.png", 440, 440);
    ASSERT_TRUE(LoadThumbnailCached(square, image, cache, pruned));
    EXPECT_EQ(image.GetSize(), wxSize(440, 440));
    // 440 by 440 already fits, so not even the cache folder is made.
    EXPECT_FALSE(fs::exists(cache));

    const std::string wide = Image("wide.png", 441, 100);
    ASSERT_TRUE(LoadThumbnailCached(wide, image, cache, pruned));
    // 100 * 440 / 441 is 99.8 and is cut to 99, not rounded; further down, 1 * 440 / 2000 would
    // give 0 and is held at 1.
    EXPECT_EQ(image.GetSize(), wxSize(440, 99));
    const std::string cached = cache + "/" + CacheNameFor(wide);
    ASSERT_TRUE(fs::exists(cached));
    wxImage onDisk(wxString::FromUTF8(cached), wxBITMAP_TYPE_PNG);
    EXPECT_EQ(onDisk.GetSize(), wxSize(440, 99));

    ASSERT_TRUE(LoadThumbnailCached(Image("line.png", 2000, 1), image, cache, pruned));
    EXPECT_EQ(image.GetSize(), wxSize(440, 1));
    EXPECT_FALSE(LoadThumbnailCached(cw_test::CurrentHome() + "/missing.png", image, cache, pruned));
}

TEST_F(Thumbnails, SameSizeAndTimeMeansTheCachedThumbnail) {
    const std::string path = Image("big.png", 900, 600);
    wxImage image;
    ASSERT_TRUE(LoadThumbnailCached(path, image, cache, pruned));
    EXPECT_EQ(image.GetSize(), wxSize(440, 293));
    const auto stamp = fs::last_write_time(path);
    const auto size = fs::file_size(path);
    // These bytes cannot be decoded, so a second load that succeeds must come from the cache. The
    // write changes the file time, and with it the key, so the old time has to be put back.
    cw_test::Spit(path, std::string(size, 'g')); // garbage, same size
    fs::last_write_time(path, stamp);
    wxImage again;
    ASSERT_TRUE(LoadThumbnailCached(path, again, cache, pruned));
    EXPECT_EQ(again.GetSize(), wxSize(440, 293));

    // A touched file is a new key: it is decoded again (and here fails), the old entry stays.
    fs::last_write_time(path, stamp + std::chrono::seconds(5));
    wxImage touched;
    EXPECT_FALSE(LoadThumbnailCached(path, touched, cache, pruned));
    EXPECT_EQ(CacheFiles(), 1u);
}

TEST_F(Thumbnails, TheFirstWriteOfTheProcessPrunesToTheNewest750) {
    fs::create_directories(cache);
    // One second apart, so no two times tie: 10000 is the oldest, 11500 the newest, and all lie
    // hours before the thumbnail made below.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(10);
    for (int i = 0; i < 1501; ++i) {
        const std::string name = cache + "/" + std::to_string(10000 + i) + ".png";
        cw_test::Spit(name, "x");
        fs::last_write_time(name, base + std::chrono::seconds(i));
    }
    fs::create_directories(cache + "/folder.png"); // not a file: neither counted nor deleted
    wxImage image;
    ASSERT_TRUE(LoadThumbnailCached(Image("one.png", 500, 500), image, cache, pruned));
    // The prune keeps 750 of the 1501 older entries, deleting 10000 to 10750; the new thumbnail
    // comes on top of them.
    EXPECT_EQ(CacheFiles(), 751u);
    EXPECT_FALSE(fs::exists(cache + "/10750.png")); // the 751 oldest are gone
    EXPECT_TRUE(fs::exists(cache + "/10751.png"));
    EXPECT_TRUE(fs::exists(cache + "/folder.png"));

    for (int i = 0; i < 800; ++i)
        cw_test::Spit(cache + "/extra" + std::to_string(i) + ".png", "x");
    ASSERT_TRUE(LoadThumbnailCached(Image("two.png", 500, 500), image, cache, pruned));
    // 751 + 800 + 1, as the flag set by the first load holds back a second prune.
    EXPECT_EQ(CacheFiles(), 1552u); // pruned once per process only
}

TEST(ImageLayout, FitsExactlyAndSizesTheLightbox) {
    // The tighter side decides the scale: 4000x1000 in 320x240 is bound by width and gives 320x80,
    // 2000x2000 by height and gives 240x240. Smaller images are not enlarged.
    const struct {
        int w, h, maxW, maxH, outW, outH;
    } cases[] = {
        {441, 100, 440, 440, 440, 99},   {551, 551, 440, 440, 440, 440}, {551, 1, 440, 440, 440, 1},
        {1, 2000, 440, 440, 1, 440},     {300, 200, 440, 440, 300, 200}, {2000, 2000, 320, 240, 240, 240},
        {4000, 1000, 320, 240, 320, 80},
    };
    for (const auto& c : cases) {
        const ImageSize fit = FitWithin(c.w, c.h, c.maxW, c.maxH);
        EXPECT_EQ(fit.width, c.outW) << c.w << "x" << c.h;
        EXPECT_EQ(fit.height, c.outH) << c.w << "x" << c.h;
    }
    // 320x240 is a floor, applied even though it exceeds the 300x200 passed in. In the larger case
    // 1408 is 88% of 1600, and 832 is 88% of 1000 less the 48.
    const ImageSize small = LightboxRoom(300, 200, 76);
    EXPECT_EQ(small.width, 320);
    EXPECT_EQ(small.height, 240);
    const ImageSize large = LightboxRoom(1600, 1000, 48);
    EXPECT_EQ(large.width, 1408);
    EXPECT_EQ(large.height, 832);
    EXPECT_EQ(LightboxCaption("a.png", 2000, 1000), "a.png  \xC2\xB7  2000 \xC3\x97 1000");
}

} // namespace
