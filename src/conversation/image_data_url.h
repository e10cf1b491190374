// Image files as data URLs for chat requests: large or rotated photos are made smaller
// and upright, and results are kept in one process-wide cache (64 MiB, least recently
// used first out). Any thread; the cache has its own mutex, never held during file work.
#pragma once

#include <Poco/Timestamp.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

constexpr uint64_t kImageCacheLimitBytes = 64ull * 1024 * 1024;
// Image files above this size are not read (the limit of an attached image).
constexpr uint64_t kMaxImageSourceBytes = 50ull * 1024 * 1024;
// Decoding is refused above this many pixels (decompression bombs).
constexpr uint64_t kMaxDecodePixels = 100ull * 1000 * 1000;

class ImageDataUrlCache {
public:
    struct Entry {
        Poco::Timestamp modified;
        uint64_t size = 0;
        std::string mimeType;
        std::string dataUrl;
        uint64_t lastUse = 0;
    };

    explicit ImageDataUrlCache(uint64_t limitBytes = kImageCacheLimitBytes) : m_limit(limitBytes) {}
    // The process-wide cache.
    static ImageDataUrlCache& Instance();

    // The file's data URL, from the cache while the file's time, size and the MIME type match.
    std::string Get(const std::string& path, const std::string& mimeType);

    uint64_t TotalBytes() const;
    size_t Count() const;
    bool Contains(const std::string& path) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    uint64_t m_total = 0;
    uint64_t m_counter = 0;
    uint64_t m_limit;
};

// Through the process-wide cache; empty when the file is missing or unusable.
std::string GetCachedImageDataUrl(const std::string& path, const std::string& mimeType);
// Without the cache; empty on any failure.
std::string BuildImageDataUrl(const std::string& path, const std::string& mimeType);
// True when the image was re-encoded (scaled, turned upright or made smaller) and the new
// bytes should be sent; false leaves the caller with its own bytes. GIFs are never touched.
bool NormalizeImageForUpload(const std::string& bytes, const std::string& mimeType, std::string& outBytes,
                             std::string& outMimeType);
// EXIF orientation 1..8 of JPEG bytes; 1 when there is none or the data is malformed.
int ReadJpegExifOrientation(const std::string& bytes);
// Pixel size announced by a PNG, JPEG, BMP or TIFF header; false when it cannot be read.
bool ReadImageHeaderSize(const std::string& bytes, uint64_t& width, uint64_t& height);
// Standard Base64 without line breaks.
std::string Base64EncodeBytes(const std::string& bytes);
