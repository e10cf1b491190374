// Thumbnails of transcript images: at most 440 pixels on each side, cached as PNG files named
// by a hash of the source's path, modification time and size in "thumbcache" of the data
// folder, and the cache's pruning. Display-free (wxImage only). Any thread; the cache folder
// may be shared by several windows of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class wxImage;

inline constexpr int kThumbnailMaxSide = 440;

// "<path>|<mtime ms>|<size>|440x440".
std::string ThumbnailCacheKey(const std::string& path, int64_t modifiedMs, uint64_t sizeBytes);
// 64-bit FNV-1a over the key's bytes, started from 1469598103934665603.
uint64_t ThumbnailKeyHash(const std::string& key);
// The cache file's name: 16 lower-case hexadecimal digits of the hash and ".png".
std::string ThumbnailCacheFileName(uint64_t hash);
// "thumbcache" in the data folder.
std::string ThumbnailCacheFolder();

// With more than 1500 PNG files in the folder, deletes the oldest so that the newest 750
// remain. Errors are ignored.
void PruneThumbnailCache(const std::string& folder);

// Decodes the regular image file at path (UTF-8) of at most 50 MiB, read without ever
// blocking on a FIFO or a device (stored image paths come from conversation files); false
// for anything else.
bool LoadImageFromRegularFile(const std::string& path, wxImage& image);
// Fills image with the thumbnail of the image file at path (UTF-8): from the cache when it
// holds one for the file as it is now, else decoded and, when larger than 440 x 440, scaled
// down and written to the cache. The first cache write of the process prunes the cache first.
// False when the file cannot be decoded.
bool LoadThumbnail(const std::string& path, wxImage& image);
// LoadThumbnail with a given cache folder and prune flag.
bool LoadThumbnailCached(const std::string& path, wxImage& image, const std::string& cacheFolder,
                         std::atomic<bool>& pruned);
