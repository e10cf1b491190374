/*
 * Checks how image files become data URLs for a request. Raw bytes go through normalizing, which
 * scales, turns or re-encodes them where that helps and returns false when the original bytes
 * should be sent, and the result is base64-encoded behind a MIME type. Files that cannot be used
 * give an empty string, and damaged or oversized headers must be recognised before any decoding.
 * The cache tests use their own cache objects and rely on file size and modification time to tell
 * whether a file has changed.
 */
#include "conversation/image_data_url.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <wx/image.h>
#include <wx/mstream.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Registers the image handlers once for the suite and offers helpers that put files in the
// temporary home.
class ImageDataUrlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The handler list belongs to wxImage and is shared by the whole process, so each handler
        // is added only if absent. AddHandler takes ownership, so nothing is deleted here.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) wxImage::AddHandler(new wxJPEGHandler);
    }

    std::string PathOf(const std::string& name) { return (fs::path(cw_test::CurrentHome()) / name).string(); }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = PathOf(name);
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the path is returned. Writing the same name again replaces the content, which the cache
        // test uses.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

std::string Encode(const wxImage& image, wxBitmapType type) {
    wxMemoryOutputStream out;
    // EXPECT is used because the fatal ASSERT macros need a function returning void.
    EXPECT_TRUE(image.SaveFile(out, type));
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

wxImage Decode(const std::string& bytes) {
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxImage image;
    EXPECT_TRUE(image.LoadFile(in, wxBITMAP_TYPE_ANY));
    return image;
}

// Fills the pixels from a generator with a fixed seed, so every run gets the same image. The top
// byte of the state is used because the low bits of such a generator repeat quickly.
wxImage Noise(int w, int h) {
    wxImage image(w, h);
    unsigned char* data = image.GetData();
    uint32_t state = 12345;
    for (int i = 0; i < w * h * 3; ++i) {
        state = state * 1664525u + 1013904223u;
        data[i] = static_cast<unsigned char>(state >> 24);
    }
    return image;
}

// A JPEG with an APP1 Exif segment (big-endian TIFF, one IFD entry) right after SOI.
std::string WithExifOrientation(const std::string& jpeg, uint16_t orientation) {
    // The lengths are given explicitly because the literals contain zero bytes, which would
    // otherwise end the string. The offset 8 places the directory right after this 8-byte header.
    std::string tiff("MM\0*\0\0\0\x08", 8);
    tiff += std::string("\0\x01", 2);                                             // one entry
    tiff += std::string("\x01\x12\0\x03\0\0\0\x01", 8);                           // tag 0x0112, SHORT, count 1
    // A SHORT fills only the first half of the four-byte value field, high byte first; two of the
    // six zeros that follow pad the rest.
    tiff += static_cast<char>(orientation >> 8);
    tiff += static_cast<char>(orientation & 0xFF);
    tiff += std::string("\0\0\0\0\0\0", 6);                                       // padding, next IFD 0
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // A segment length counts its own two bytes but not the marker: 6 bytes of Exif header and 26
    // of TIFF give 32, so 34 is stored.
    const size_t length = payload.size() + 2;
    std::string segment("\xFF\xE1", 2);
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    segment += payload;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// Leaves room for the colour shifts that JPEG compression causes.
bool IsRed(const wxImage& image, int x, int y) {
    return image.GetRed(x, y) > 200 && image.GetGreen(x, y) < 60 && image.GetBlue(x, y) < 60;
}

TEST_F(ImageDataUrlTest, LargePngKeepsAlphaAndIsScaledToTheLimit) {
    wxImage image(3000, 2000);
    image.SetRGB(wxRect(0, 0, 3000, 2000), 10, 120, 200);
    // The image needs an alpha channel before single values can be set. One transparent corner is
    // enough to require PNG output.
    image.InitAlpha();
    for (int y = 0; y < 500; ++y) {
        for (int x = 0; x < 500; ++x) image.SetAlpha(x, y, 0);
    }
    std::string out, mime;
    ASSERT_TRUE(NormalizeImageForUpload(Encode(image, wxBITMAP_TYPE_PNG), "image/png", out, mime));
    EXPECT_EQ(mime, "image/png");
    wxImage result = Decode(out);
    EXPECT_EQ(result.GetWidth(), 1600);
    // 2000 * 1600 / 3000 is 1066.67, rounded to 1067.
    EXPECT_EQ(result.GetHeight(), 1067);
    EXPECT_TRUE(result.HasAlpha());

    // Same size but no alpha, so the result may become a JPEG.
    wxImage opaque(3000, 2000);
    ASSERT_TRUE(NormalizeImageForUpload(Encode(opaque, wxBITMAP_TYPE_PNG), "image/png", out, mime));
    EXPECT_EQ(mime, "image/jpeg");
    EXPECT_EQ(Decode(out).GetWidth(), 1600);
}

TEST_F(ImageDataUrlTest, JpegWithExifOrientationComesOutUpright) {
    // 40 x 80 portrait stored sideways: red in the top-left corner of the stored pixels.
    wxImage image(40, 80);
    image.SetRGB(wxRect(0, 0, 40, 80), 255, 255, 255);
    image.SetRGB(wxRect(0, 0, 10, 10), 255, 0, 0);
    const std::string jpeg = WithExifOrientation(Encode(image, wxBITMAP_TYPE_JPEG), 6);
    EXPECT_EQ(ReadJpegExifOrientation(jpeg), 6);
    std::string out, mime;
    ASSERT_TRUE(NormalizeImageForUpload(jpeg, "image/jpeg", out, mime)) << "re-oriented although not scaled";
    EXPECT_EQ(mime, "image/jpeg");
    wxImage upright = Decode(out);
    ASSERT_EQ(upright.GetWidth(), 80);
    ASSERT_EQ(upright.GetHeight(), 40);
    // Turning clockwise sends a stored pixel (x, y) to (79 - y, x), so (3, 3) lands on (76, 3),
    // inside the red block.
    EXPECT_TRUE(IsRed(upright, 76, 3)) << "clockwise: the top-left corner moves to the top right";
    EXPECT_FALSE(IsRed(upright, 3, 3));
    // Without an Exif segment the orientation is 1, meaning upright.
    EXPECT_EQ(ReadJpegExifOrientation(Encode(image, wxBITMAP_TYPE_JPEG)), 1);
}

TEST_F(ImageDataUrlTest, UprightSmallImagesAreSentUnchangedAndBigOnesOnlyWhenSmaller) {
    std::string out, mime;
    wxImage plain(800, 600);
    EXPECT_FALSE(NormalizeImageForUpload(Encode(plain, wxBITMAP_TYPE_PNG), "image/png", out, mime));
    // Noise does not compress in PNG: above 1.5 MiB, and smaller as JPEG.
    const std::string noisy = Encode(Noise(1000, 700), wxBITMAP_TYPE_PNG);
    // Makes sure the premise holds. Both sides are below 1600, so the byte size alone has to
    // trigger the new encoding.
    ASSERT_GT(noisy.size(), 1572864u);
    ASSERT_TRUE(NormalizeImageForUpload(noisy, "image/png", out, mime));
    EXPECT_EQ(mime, "image/jpeg");
    EXPECT_LT(out.size(), noisy.size());
}

TEST_F(ImageDataUrlTest, GifIsNeverReencodedAndUnknownBytesAreSentAsTheyAre) {
    // The literal is split before the D because a hex escape takes in every hex digit after it,
    // and D is one.
    static const char kGif[] = "GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\x01\0\0\0\0,\0\0\0\0\x01\0"
                               "\x01\0\0\x02\x02"
                               "D\x01\0;";
    const std::string gif(kGif, sizeof kGif - 1);
    std::string out, mime;
    EXPECT_FALSE(NormalizeImageForUpload(gif, "image/gif", out, mime));
    const std::string path = Write("a.gif", gif);
    EXPECT_EQ(BuildImageDataUrl(path, "image/gif"), "data:image/gif;base64," + Base64EncodeBytes(gif));
    const std::string other = Write("x.bin", "not an image");
    // With no MIME type given and bytes of no known format, image/png is used.
    EXPECT_EQ(BuildImageDataUrl(other, ""), "data:image/png;base64,bm90IGFuIGltYWdl");
    EXPECT_EQ(BuildImageDataUrl(Write("empty.png", ""), "image/png"), "");
    EXPECT_EQ(BuildImageDataUrl(PathOf("missing.png"), "image/png"), "");
}

TEST_F(ImageDataUrlTest, OnlyRegularFilesWithinTheLimitAreRead) {
    // A FIFO would block a reader for good, and a huge file would bloat the request.
    const std::string fifo = PathOf("fifo.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(BuildImageDataUrl(fifo, "image/png"), "");
    EXPECT_EQ(GetCachedImageDataUrl(fifo, "image/png"), "");
    const std::string big = Write("big.png", "");
    // Growing the file sets its size to one byte over the limit without writing that much data.
    fs::resize_file(big, kMaxImageSourceBytes + 1);
    EXPECT_EQ(BuildImageDataUrl(big, "image/png"), "");
    fs::create_directory(PathOf("folder.png"));
    EXPECT_EQ(BuildImageDataUrl(PathOf("folder.png"), "image/png"), "");
}

TEST_F(ImageDataUrlTest, HeadersAnnouncingHugeImagesAreNotDecoded) {
    std::string png = Encode(wxImage(2, 2), wxBITMAP_TYPE_PNG);
    uint64_t w = 0, h = 0;
    ASSERT_TRUE(ReadImageHeaderSize(png, w, h));
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 2u);
    // 20000 x 20000 = 400 megapixels.
    png[16] = 0, png[17] = 0, png[18] = 0x4E, png[19] = 0x20;
    png[20] = 0, png[21] = 0, png[22] = 0x4E, png[23] = 0x20;
    ASSERT_TRUE(ReadImageHeaderSize(png, w, h));
    EXPECT_EQ(w * h, 400000000u);
    std::string out, mime;
    // The padding also lifts the data above 1.5 MiB, so neither the size nor the dimensions may
    // lead to a decode.
    EXPECT_FALSE(NormalizeImageForUpload(png + std::string(2 * 1024 * 1024, '\0'), "image/png", out, mime));
}

TEST_F(ImageDataUrlTest, MalformedExifNeverReadsOutOfBounds) {
    const std::string soi("\xFF\xD8", 2);
    // The length 0x20 is 32: two bytes for itself, 6 for the Exif header and 24 for the TIFF part.
    // The cases using it fill those 24 bytes exactly, so only the TIFF content is wrong.
    const std::string exifHead = std::string("\xFF\xE1\x00\x20", 4) + std::string("Exif\0\0", 6);
    const std::string cases[] = {
        "",
        soi,
        soi + "\xFF\xE1",
        soi + std::string("\xFF\xE1\xFF\xFF", 4) + "short",                              // length past the end
        soi + exifHead + std::string("XX\0*\0\0\0\x08", 8) + std::string(16, '\0'),     // bad byte order
        soi + exifHead + std::string("MM\0*\xFF\xFF\xFF\xFF", 8) + std::string(16, '\0'), // IFD far away
        soi + exifHead + std::string("II*\0\x08\0\0\0\xFF\xFF", 10) + std::string(14, '\0'), // count too big
        soi + std::string("\xFF\xE0\x00\x01", 4) + std::string(10, 'x'), // length below 2
    };
    for (const std::string& bytes : cases) EXPECT_EQ(ReadJpegExifOrientation(bytes), 1) << bytes.size();
    // Orientation out of range counts as none.
    EXPECT_EQ(ReadJpegExifOrientation(WithExifOrientation(soi + std::string("\xFF\xD9", 2) + "pad", 9)), 1);
}

TEST_F(ImageDataUrlTest, CacheServesRepeatsAndNoticesChanges) {
    ImageDataUrlCache cache;
    const std::string path = Write("a.bin", "first");
    const std::string url = cache.Get(path, "image/png");
    EXPECT_EQ(url, "data:image/png;base64,Zmlyc3Q=");
    // Same size and time: served from the cache, the file is not read again.
    Poco::File file(path);
    const Poco::Timestamp stamp = file.getLastModified();
    // The new content has the same five bytes in length, and the old time is put back. Getting the
    // old URL then proves that the file was not read again.
    Write("a.bin", "FIRST");
    file.setLastModified(stamp);
    EXPECT_EQ(cache.Get(path, "image/png"), url);
    // A new modification time makes a new URL.
    file.setLastModified(stamp + 2000000);
    EXPECT_EQ(cache.Get(path, "image/png"), "data:image/png;base64,RklSU1Q=");
    EXPECT_EQ(cache.Get(path, "image/jpeg"), "data:image/jpeg;base64,RklSU1Q=");
    // A new time or MIME type replaces the entry for the path instead of adding one, and the total
    // drops the old URL's length.
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_EQ(cache.TotalBytes(), std::string("data:image/jpeg;base64,RklSU1Q=").size());
    EXPECT_EQ(cache.Get(PathOf("missing.png"), "image/png"), "");
    EXPECT_EQ(cache.Count(), 1u);
}

TEST_F(ImageDataUrlTest, CacheHonoursItsBoundLeastRecentlyUsedFirst) {
    ImageDataUrlCache cache; // the real 64 MiB bound
    // The raw size is 7864290 bytes, so each URL takes 10485720 base64 characters plus a prefix of
    // 20. Six fit in 64 MiB, but seven need about 70 MiB.
    const size_t raw = 7864320 - 30; // ~10 MiB of URL each
    std::vector<std::string> paths;
    for (int i = 0; i < 7; ++i) paths.push_back(Write("big" + std::to_string(i) + ".bin", std::string(raw, char('a' + i))));
    for (int i = 0; i < 6; ++i) ASSERT_FALSE(cache.Get(paths[i], "image/x").empty());
    EXPECT_EQ(cache.Count(), 6u);
    EXPECT_GT(cache.TotalBytes(), 59ull * 1024 * 1024);
    // This read moves the first file to the recent end, which leaves the second as the one to be
    // dropped.
    cache.Get(paths[0], "image/x"); // now the most recent
    cache.Get(paths[6], "image/x");
    EXPECT_LE(cache.TotalBytes(), kImageCacheLimitBytes);
    EXPECT_TRUE(cache.Contains(paths[0]));
    EXPECT_FALSE(cache.Contains(paths[1]));
    EXPECT_TRUE(cache.Contains(paths[6]));
    EXPECT_EQ(cache.Count(), 6u);

    // A URL longer than the bound is returned but not kept.
    ImageDataUrlCache small(100);
    const std::string bigPath = Write("small.bin", std::string(200, 'z'));
    // 200 bytes become 268 base64 characters, more than the bound of 100.
    EXPECT_FALSE(small.Get(bigPath, "image/x").empty());
    EXPECT_EQ(small.Count(), 0u);
}

} // namespace
