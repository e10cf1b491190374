/*
 * Builds base64 data URLs from image files and caches them by path. ImageDataUrlCache::Get
 * compares the file's time and size with the stored entry and calls BuildImageDataUrl on a miss,
 * which reads the file and lets NormalizeImageForUpload shrink or turn it. If that declines or
 * throws, the original bytes are encoded instead. The header parsers find the pixel size before
 * any decoding, so an oversized image is refused without allocating its pixels.
 */
#include "conversation/image_data_url.h"

#include "platform/fs.h"

#include <Poco/Base64Encoder.h>
#include <Poco/File.h>

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <sstream>

namespace {

// Limit in pixels for the longer side; the other side is scaled by the same factor.
constexpr int kMaxSide = 1600;
constexpr size_t kReencodeFromBytes = 1572864; // 1.5 MiB

// Bounded big- or little-endian reads; every caller checks the range first.
uint32_t Read16(const std::string& b, uint64_t at, bool little) {
    // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended into the
    // upper bits.
    const auto b0 = static_cast<unsigned char>(b[at]), b1 = static_cast<unsigned char>(b[at + 1]);
    return little ? (b0 | (b1 << 8)) : ((b0 << 8) | b1);
}

uint32_t Read32(const std::string& b, uint64_t at, bool little) {
    // hi and lo name the first and second half by position, which is their weight only in
    // big-endian data. Little-endian 2A 00 01 00 reads as 0x002A and 0x0001, and the next line
    // swaps the roles to give 0x0001002A.
    const uint32_t hi = Read16(b, at, little), lo = Read16(b, at + 2, little);
    return little ? (hi | (lo << 16)) : ((hi << 16) | lo);
}

unsigned char Byte(const std::string& b, uint64_t at) { return static_cast<unsigned char>(b[at]); }

// Offset of the 12-byte entry for tag in the IFD at ifd (relative to tiff), all of it
// before end; 0 when absent. Offsets are 64-bit so no 32-bit value from the file can wrap.
uint64_t FindTiffEntry(const std::string& b, uint64_t tiff, uint64_t end, bool little, uint64_t ifd, uint32_t tag) {
    // The returned offset counts from the start of b, not from tiff. A real entry lies at 2 or
    // later, behind the entry count, which leaves 0 free to mean absent.
    const uint64_t at = tiff + ifd;
    if (at + 2 > end) return 0;
    const uint32_t count = Read16(b, at, little);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = at + 2 + 12ull * i;
        // Later entries lie even further on, so a count larger than the data ends the search here.
        if (entry + 12 > end) break;
        if (Read16(b, entry, little) == tag) return entry;
    }
    return 0;
}

// A SHORT or LONG tag value.
bool FindTiffTag(const std::string& b, uint64_t end, bool little, uint64_t ifd, uint32_t tag, uint32_t& value) {
    const uint64_t entry = FindTiffEntry(b, 0, end, little, ifd, tag);
    if (entry == 0) return false;
    // Type 4 is a 32-bit LONG; other types are read as 16 bits. Both kinds start at byte 8 of the
    // entry, in either byte order.
    value = Read16(b, entry + 2, little) == 4 ? Read32(b, entry + 8, little) : Read16(b, entry + 8, little);
    return true;
}

bool ReadTiffSize(const std::string& b, uint64_t& width, uint64_t& height) {
    if (b.size() < 8) return false;
    const bool little = b[0] == 'I' && b[1] == 'I';
    if (!little && !(b[0] == 'M' && b[1] == 'M')) return false;
    const uint64_t ifd = Read32(b, 4, little);
    uint32_t w = 0, h = 0;
    if (!FindTiffTag(b, b.size(), little, ifd, 256, w) || !FindTiffTag(b, b.size(), little, ifd, 257, h)) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

bool ReadJpegSize(const std::string& b, uint64_t& width, uint64_t& height) {
    const uint64_t n = b.size();
    // Starts behind the two-byte start marker, which ReadImageHeaderSize has already checked.
    uint64_t off = 2;
    while (off + 4 <= n) {
        if (Byte(b, off) != 0xFF) return false;
        const unsigned char marker = Byte(b, off + 1);
        if (marker == 0xFF) { // fill byte
            ++off;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            off += 2;
            continue;
        }
        // End of image or start of scan data: no frame header came before it, so the size is
        // unknown.
        if (marker == 0xD9 || marker == 0xDA) return false;
        const uint64_t length = Read16(b, off + 2, false);
        // The length counts its own two bytes but not the marker, hence the minimum of 2 and the
        // step of 2 + length to the next segment.
        if (length < 2 || off + 2 + length > n) return false;
        // C4, C8 and CC fall inside the frame header range but do not describe a frame.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // Height sits at off + 5 and width at off + 7, so the last byte read is off + 8. A
            // length of 7 ends the segment at off + 9, just enough.
            if (length < 7) return false;
            height = Read16(b, off + 5, false);
            width = Read16(b, off + 7, false);
            return true;
        }
        off += 2 + length;
    }
    return false;
}

// Undoes the EXIF orientation so that the pixels themselves are upright. Values 5 to 8 swap width
// and height; 1 and anything unknown return the image as it is.
wxImage ApplyOrientation(const wxImage& image, int orientation) {
    switch (orientation) {
    case 2: return image.Mirror(true);
    case 3: return image.Rotate180();
    case 4: return image.Mirror(false);
    case 5: return image.Rotate90(true).Mirror(true);
    case 6: return image.Rotate90(true);
    case 7: return image.Rotate90(false).Mirror(true);
    case 8: return image.Rotate90(false);
    default: return image;
    }
}

} // namespace

int ReadJpegExifOrientation(const std::string& b) {
    const uint64_t n = b.size();
    if (n < 6 || Byte(b, 0) != 0xFF || Byte(b, 1) != 0xD8) return 1;
    uint64_t off = 2;
    while (off + 1 < n && Byte(b, off) == 0xFF) {
        const unsigned char marker = Byte(b, off + 1);
        if (marker == 0xD9 || marker == 0xDA) break;
        if (off + 4 > n) break;
        const uint64_t length = Read16(b, off + 2, false);
        const uint64_t end = off + 2 + length;
        if (length < 2 || end > n) break;
        // 16 is the least that holds the length field (2), the Exif identifier (6) and the TIFF
        // header (8), so the header reads below stay inside the segment. The explicit 6 keeps the
        // two null bytes in the comparison. Other data in an E1 segment fails it and is stepped
        // over.
        if (marker == 0xE1 && length > 15 && b.compare(off + 4, 6, std::string("Exif\0\0", 6)) == 0) {
            // Offsets inside the EXIF data count from here: marker 2, length 2 and identifier 6
            // bytes after off.
            const uint64_t tiff = off + 10;
            const bool little = b[tiff] == 'I' && b[tiff + 1] == 'I';
            if (!little && !(b[tiff] == 'M' && b[tiff + 1] == 'M')) return 1;
            const uint64_t ifd = tiff + 8 <= end ? Read32(b, tiff + 4, little) : 0;
            const uint64_t entry = FindTiffEntry(b, tiff, end, little, ifd, 0x0112);
            if (entry == 0) return 1;
            const uint32_t value = Read16(b, entry + 8, little);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
        if (end + 4 > n) return 1;
        off = end;
    }
    return 1;
}

bool ReadImageHeaderSize(const std::string& b, uint64_t& width, uint64_t& height) {
    const size_t n = b.size();
    // 24 bytes cover the signature (8), the chunk length and name (4 + 4), then width at 16 and
    // height at 20.
    if (n >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && b.compare(12, 4, "IHDR") == 0) {
        width = Read32(b, 16, false);
        height = Read32(b, 20, false);
        return true;
    }
    if (n >= 4 && Byte(b, 0) == 0xFF && Byte(b, 1) == 0xD8) return ReadJpegSize(b, width, height);
    if (n >= 10 && (b.compare(0, 6, "GIF87a") == 0 || b.compare(0, 6, "GIF89a") == 0)) {
        width = Read16(b, 6, true);
        height = Read16(b, 8, true);
        return true;
    }
    if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
        const uint32_t header = Read32(b, 14, true);
        // The 12-byte header form stores 16-bit sizes; the longer forms use signed 32-bit values.
        if (header == 12) {
            width = Read16(b, 18, true);
            height = Read16(b, 20, true);
        } else {
            const auto w = static_cast<int32_t>(Read32(b, 18, true));
            const auto h = static_cast<int32_t>(Read32(b, 22, true));
            // A negative height marks rows stored top to bottom, so only the magnitude counts.
            // Widening before the negation keeps -2147483648 from overflowing.
            width = static_cast<uint64_t>(w < 0 ? -static_cast<int64_t>(w) : w);
            height = static_cast<uint64_t>(h < 0 ? -static_cast<int64_t>(h) : h);
        }
        return true;
    }
    // The length argument is needed because both signatures contain a null byte.
    if (n >= 8 && (b.compare(0, 4, "II*\0", 4) == 0 || b.compare(0, 4, "MM\0*", 4) == 0)) {
        return ReadTiffSize(b, width, height);
    }
    return false;
}

std::string Base64EncodeBytes(const std::string& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Writes the last incomplete group with its padding; reading out before this would lose the
    // end of the data.
    encoder.close();
    return out.str();
}

bool NormalizeImageForUpload(const std::string& bytes, const std::string& mimeType, std::string& outBytes,
                             std::string& outMimeType) {
    if (bytes.empty() || mimeType == "image/gif") return false;
    // Only formats whose header announces a size are decoded, and none above the pixel cap.
    uint64_t announcedW = 0, announcedH = 0;
    if (!ReadImageHeaderSize(bytes, announcedW, announcedH)) return false;
    // Both sides fit in 32 bits, so the 64-bit product cannot wrap. 10000 x 10000 is exactly the
    // cap and still passes.
    if (announcedW == 0 || announcedH == 0 || announcedW * announcedH > kMaxDecodePixels) return false;

    // Silences wxWidgets log messages until the function returns, so an undecodable file just
    // gives false.
    wxLogNull quiet;
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(in, wxBITMAP_TYPE_ANY) || !image.IsOk()) return false;

    const int orientation = (static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8)
                                ? ReadJpegExifOrientation(bytes)
                                : 1;
    bool scaled = false;
    const int longer = std::max(image.GetWidth(), image.GetHeight());
    if (longer > kMaxSide) {
        const double factor = static_cast<double>(kMaxSide) / longer;
        // Rounds to the nearest pixel but never to zero: 4000 x 3000 becomes 1600 x 1200, while
        // 8000 x 2 would give a height of 0 without the minimum.
        const int w = std::max(1, static_cast<int>(image.GetWidth() * factor + 0.5));
        const int h = std::max(1, static_cast<int>(image.GetHeight() * factor + 0.5));
        image.Rescale(w, h, wxIMAGE_QUALITY_HIGH);
        scaled = true;
    }
    const bool reoriented = orientation != 1;
    if (scaled || reoriented) {
        // Turning after scaling handles fewer pixels, and the longer side stays the same length
        // either way.
        image = ApplyOrientation(image, orientation);
    } else if (bytes.size() <= kReencodeFromBytes) {
        return false;
    }

    wxMemoryOutputStream out;
    std::string newMime;
    bool saved = false;
    // JPEG can hold neither alpha nor a mask, so such images are written as PNG.
    if (image.HasAlpha() || image.HasMask()) {
        newMime = "image/png";
        saved = image.SaveFile(out, wxBITMAP_TYPE_PNG);
    } else {
        newMime = "image/jpeg";
        image.SetOption(wxIMAGE_OPTION_QUALITY, 90);
        saved = image.SaveFile(out, wxBITMAP_TYPE_JPEG);
    }
    if (!saved || out.GetLength() == 0) return false;
    std::string encoded(static_cast<size_t>(out.GetLength()), '\0');
    out.CopyTo(encoded.data(), encoded.size());
    // An image re-encoded only for its size must really get smaller. A scaled or turned one is
    // kept regardless, since its pixels have changed.
    if (!scaled && !reoriented && encoded.size() >= bytes.size()) return false;
    outBytes = std::move(encoded);
    outMimeType = newMime;
    return true;
}

std::string BuildImageDataUrl(const std::string& path, const std::string& mimeType) {
    std::string bytes;
    if (!cw_platform::ReadRegularFile(path, kMaxImageSourceBytes, bytes) || bytes.empty()) return std::string();
    std::string mime = mimeType.empty() ? std::string("image/png") : mimeType;
    std::string encoded;
    try {
        std::string newBytes, newMime;
        if (NormalizeImageForUpload(bytes, mime, newBytes, newMime)) {
            encoded = Base64EncodeBytes(newBytes);
            // Changed only after the new bytes are encoded, so the fallback for an exception pairs
            // the original bytes with the original type.
            mime = newMime;
        } else {
            encoded = Base64EncodeBytes(bytes);
        }
    } catch (...) {
        encoded = Base64EncodeBytes(bytes);
    }
    if (encoded.empty()) return std::string();
    return "data:" + mime + ";base64," + encoded;
}

ImageDataUrlCache& ImageDataUrlCache::Instance() {
    static ImageDataUrlCache cache;
    return cache;
}

std::string ImageDataUrlCache::Get(const std::string& path, const std::string& mimeType) {
    // Time and size are taken before the file is read. If it changes during the build, the entry
    // keeps the older stamp and the next call sees the difference and rebuilds.
    Poco::Timestamp modified;
    uint64_t size = 0;
    try {
        Poco::File file(path);
        if (path.empty() || !file.exists()) return std::string();
        modified = file.getLastModified();
        size = file.getSize();
    } catch (...) {
        return std::string();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(path);
        if (it != m_entries.end() && it->second.modified == modified && it->second.size == size &&
            it->second.mimeType == mimeType) {
            it->second.lastUse = ++m_counter;
            return it->second.dataUrl;
        }
    }
    // Runs without the lock, so a slow image does not block other callers. Two threads may build
    // the same path at once; the later one replaces the entry below.
    std::string url = BuildImageDataUrl(path, mimeType);
    // A URL above the whole limit is returned but not stored, as making room for it would empty
    // the cache in vain.
    if (url.empty() || url.size() > m_limit) return url;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto old = m_entries.find(path);
    if (old != m_entries.end()) {
        // m_total must equal the summed length of the stored URLs, so each erase is paired with a
        // subtraction.
        m_total -= old->second.dataUrl.size();
        m_entries.erase(old);
    }
    // With a limit of 64 MiB, 60 in use and a URL of 6, entries leave in order of lastUse until at
    // most 58 remain. Each round scans the whole map.
    while (m_total + url.size() > m_limit && !m_entries.empty()) {
        auto oldest = std::min_element(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        m_total -= oldest->second.dataUrl.size();
        m_entries.erase(oldest);
    }
    Entry entry;
    entry.modified = modified;
    entry.size = size;
    entry.mimeType = mimeType;
    entry.dataUrl = url;
    entry.lastUse = ++m_counter;
    m_total += url.size();
    m_entries.emplace(path, std::move(entry));
    return url;
}

uint64_t ImageDataUrlCache::TotalBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_total;
}

size_t ImageDataUrlCache::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

// Looks only at the path: the entry may be out of date, and its place in the eviction order does
// not change.
bool ImageDataUrlCache::Contains(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.count(path) > 0;
}

void ImageDataUrlCache::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_total = 0;
}

std::string GetCachedImageDataUrl(const std::string& path, const std::string& mimeType) {
    return ImageDataUrlCache::Instance().Get(path, mimeType);
}
