/*
 * Joins base URLs and request paths by splitting the base once, into its text without trailing
 * slashes and a flag for a final "/v1". Both join functions act on that flag.
 */
#include "app/base_url.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view kVersion = "/v1";

struct Base {
    std::string url;            // without trailing "/" of its path
    bool endsInVersion = false; // its path's last segment is "v1"
};

Base SplitBase(const std::string& baseUrl) {
    // The base's own path begins after "scheme://authority": a host named "v1" is no version.
    const size_t scheme = baseUrl.find("://");
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t pathStart = std::min(baseUrl.find('/', authority), baseUrl.size());
    size_t end = baseUrl.size();
    while (end > pathStart && baseUrl[end - 1] == '/') --end;
    Base base;
    base.url = baseUrl.substr(0, end);
    base.endsInVersion = end - pathStart >= kVersion.size() && base.url.ends_with(kVersion);
    return base;
}

} // namespace

std::string JoinBaseUrl(const std::string& baseUrl, const std::string& path) {
    if (path.empty() || path.front() != '/') return baseUrl + path;
    const Base base = SplitBase(baseUrl);
    const bool pathHasVersion = path == kVersion || path.starts_with("/v1/");
    if (base.endsInVersion && pathHasVersion) return base.url + path.substr(kVersion.size());
    return base.url + path;
}

std::string JoinServerRootUrl(const std::string& baseUrl, const std::string& path) {
    const Base base = SplitBase(baseUrl);
    if (!base.endsInVersion) return JoinBaseUrl(baseUrl, path);
    return base.url.substr(0, base.url.size() - kVersion.size()) + path;
}
