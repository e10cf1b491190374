// The update check: fetches the manifest "/version.json" from the product's web host over
// HTTPS, reads its five keys and ranks its version against the installed one. Writes
// nothing and keeps no state. Check blocks on the network (each phase bounded by 8 s), so
// it runs on a worker thread, never on the GUI thread; two checks may run at once.
#pragma once

#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

namespace UpdateChecker {

struct UpdateInfo {
    bool ok = false;              // fetched, parsed, and it names a version
    bool updateAvailable = false; // the manifest's version ranks above the installed one
    std::string version;          // verbatim
    std::string url;              // the download page for a manual update
    std::string notes;
    std::string installerUrl;
    std::string sha256;       // A-F lower-cased
    std::string manifestHost; // the configured web host the manifest came from, over verified TLS
    std::string error;        // one sentence for the user when not ok
};

// The update service: the product's web host that serves "/version.json" (and its "www."
// form) and the installer download host, the only names update addresses may use. None is
// built in: the UpdateHost setting ("host" or "host:port") and UpdateDownloadHost name them
// (tests set ServiceHosts instead). Until then nothing is configured and nothing contacted.
struct UpdateHosts {
    std::string webHost;
    std::string wwwHost;
    std::string downloadHost;
    unsigned short port = 443;
    bool Configured() const { return !webHost.empty(); }
};
UpdateHosts ConfiguredUpdateHosts();

// The host the check asks, as its messages name it; "" when none is configured.
std::string UpdateHost();

UpdateInfo Check(const std::string& installedVersion);
// The GET of "/version.json" from the configured host, the server's certificate verified:
// true with the raw body, or false with error set (contacting nothing when no host is set).
bool FetchManifest(std::string& body, std::string& error);
// The check of a fetched body (everything after the fetch).
UpdateInfo CheckManifestBody(std::string body, const std::string& installedVersion);

// The numeric parts of a version text ("v" prefix, "-" and "+" suffixes dropped); never empty.
std::vector<int> ParseVersion(std::string text);
// True when candidate ranks strictly above installed; a release ranks above its pre-release.
bool CompareVersions(const std::string& candidate, const std::string& installed);
// One manifest value as text; empty when missing or unreadable. Never throws.
std::string GetJsonString(const Poco::JSON::Object::Ptr& object, const std::string& key);

} // namespace UpdateChecker
