/*
 * Fetches a small JSON manifest over verified HTTPS and decides whether the version it names
 * outranks the installed one. Check drives the sequence: FetchManifest resolves the configured
 * hosts and downloads the body, then CheckManifestBody parses it and calls CompareVersions.
 * Failures travel as an error text in the result, and Check turns exceptions into one too. The
 * hosts are read from the settings on each call, so nothing is cached between checks.
 */
#include "models/update_checker.h"

#include "app/app_folders.h"
#include "app/json_helpers.h"
#include "connections/service_hosts.h"
#include "transport/tls_setup.h"

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>

#include <climits>
#include <istream>
#include <stdexcept>

namespace UpdateChecker {

namespace {

constexpr const char* kUserAgent = "Coralwing-UpdateCheck";
constexpr int kTimeoutSeconds = 8;
constexpr size_t kMaxManifestBytes = 262144;
constexpr size_t kReadChunk = 16384;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Expects digits only, as ParseVersion collects them. The limit is tested after each digit, so v
// stays far below the range of long long however long the text is; an empty part, as in "1..2",
// counts as 0.
int PartValue(const std::string& digits) {
    if (digits.empty())
        return 0;
    long long v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        if (v > INT_MAX)
            return INT_MAX; // an absurdly long part still ranks high, never wraps
    }
    return int(v);
}

// Accepts only letters, digits, dots and hyphens, so a scheme, path, port or user part in the text
// makes it fail. 253 is the longest DNS name in text form.
bool IsHostName(const std::string& host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-')
        return false;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-'))
            return false;
    return true;
}

bool IsAddressLiteral(const std::string& host) {
    return host.find_first_not_of("0123456789.") == std::string::npos;
}

// "host" or "host:port" of the UpdateHost setting; false for anything else.
bool ParseHostSetting(const std::string& text, std::string& host, unsigned short& port) {
    // The outputs are written before validation finishes; after a false result the caller must not
    // use them.
    host = text;
    port = 443;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        // Five digits at most keep std::stoul from throwing out of range: "host:99999" converts,
        // then fails the port limit below.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long value = std::stoul(digits);
        if (value == 0 || value > 65535)
            return false;
        port = static_cast<unsigned short>(value);
    }
    return IsHostName(host);
}

} // namespace

UpdateHosts ConfiguredUpdateHosts() {
    UpdateHosts hosts;
    const std::string setting = ReadUpdateHostSetting();
    // The service hosts are used only while the UpdateHost setting is empty; once it has text,
    // even text that fails to parse, they are not a fallback.
    if (setting.empty()) {
        const ServiceHosts service = GetServiceHosts();
        hosts.webHost = service.update_host;
        hosts.wwwHost = service.update_www_host;
        hosts.downloadHost = service.update_download_host;
        hosts.port = service.update_port;
        return hosts;
    }
    std::string host;
    unsigned short port = 443;
    if (!ParseHostSetting(setting, host, port))
        return hosts; // a setting that names no host configures nothing
    hosts.webHost = host;
    hosts.port = port;
    if (!IsAddressLiteral(host) && host.rfind("www.", 0) != 0)
        hosts.wwwHost = "www." + host;
    const std::string download = ReadUpdateDownloadHostSetting();
    // An empty or malformed download host leaves the field empty but does not disable the check
    // itself.
    if (IsHostName(download))
        hosts.downloadHost = download;
    return hosts;
}

std::string UpdateHost() {
    return ConfiguredUpdateHosts().webHost;
}

bool FetchManifest(std::string& body, std::string& error) {
    body.clear();
    error.clear();
    const UpdateHosts hosts = ConfiguredUpdateHosts();
    const std::string& host = hosts.webHost;
    if (!hosts.Configured()) {
        error = "Update checks are not configured.";
        return false;
    }
    std::unique_ptr<Poco::Net::HTTPSClientSession> session;
    try {
        // TLS must be initialized before its verification state is asked. Without verification the
        // throw lands in the catch below, so no request is sent.
        EnsureTlsInitialized();
        if (!TlsVerificationActive())
            throw std::runtime_error("server certificates are not verified");
        session = std::make_unique<Poco::Net::HTTPSClientSession>(host, hosts.port);
        session->setTimeout(Poco::Timespan(kTimeoutSeconds, 0));
    } catch (const std::exception&) {
        error = "Could not initialize networking.";
        return false;
    }
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/version.json",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("User-Agent", kUserAgent);
    request.setHost(host, hosts.port);
    try {
        session->sendRequest(request);
    } catch (const std::exception&) {
        error = "Could not reach " + host + " (no connection?).";
        return false;
    }
    Poco::Net::HTTPResponse response;
    std::istream* in = nullptr;
    try {
        in = &session->receiveResponse(response);
    } catch (const std::exception&) {
        error = "No response from " + host + ".";
        return false;
    }
    const int status = int(response.getStatus());
    // The session does not follow redirects, so a 301 or 302 ends here as an error too.
    if (status != 200) {
        error = "Update manifest returned HTTP " + std::to_string(status) + ".";
        return false;
    }
    try {
        char buffer[kReadChunk];
        while (true) {
            // The last read usually returns some bytes and sets eof together, so the bytes are
            // appended before the stream state is examined. The size limit is tested after each
            // chunk, which bounds the body at the limit plus one chunk.
            in->read(buffer, std::streamsize(sizeof buffer));
            const std::streamsize n = in->gcount();
            if (n > 0)
                body.append(buffer, size_t(n));
            if (body.size() > kMaxManifestBytes) {
                body.clear();
                error = "Update manifest is unexpectedly large.";
                return false;
            }
            // A broken stream leaves the loop for the shared failure below, which discards the
            // partial body so that it is never parsed as a manifest.
            if (in->bad())
                break;
            if (n <= 0 || in->eof())
                return true;
        }
    } catch (const std::exception&) {
    }
    body.clear();
    error = "Failed while reading the update manifest.";
    return false;
}

UpdateInfo CheckManifestBody(std::string body, const std::string& installedVersion) {
    UpdateInfo info;
    // Drops a UTF-8 byte order mark, which would otherwise hide the first real character from the
    // blank and '<' tests.
    if (body.size() > 2 && body.compare(0, 3, "\xEF\xBB\xBF") == 0)
        body.erase(0, 3);
    size_t first = 0;
    while (first < body.size() && IsBlank(body[first]))
        ++first;
    if (first == body.size()) {
        info.error = "Update manifest was empty.";
        return info;
    }
    if (body[first] == '<') {
        info.error =
            UpdateHost() +
            "/version.json returned a web page, not JSON (is version.json deployed at the site root?).";
        return info;
    }
    Poco::JSON::Object::Ptr object;
    try {
        Poco::JSON::Parser parser;
        // A top-level array parses, but extract then throws, so it is reported like a syntax
        // error.
        object = parser.parse(body).extract<Poco::JSON::Object::Ptr>();
        if (!object)
            throw Poco::JSON::JSONException("the manifest is not a JSON object");
    } catch (const Poco::Exception& e) {
        info.error = "Could not parse update manifest: " + e.displayText();
        return info;
    } catch (const std::exception&) {
        info.error = "Could not parse update manifest.";
        return info;
    }
    // Missing keys come back as empty text; only the version is required for ok.
    info.version = GetJsonString(object, "version");
    info.url = GetJsonString(object, "url");
    info.notes = GetJsonString(object, "notes");
    info.installerUrl = GetJsonString(object, "installer_url");
    info.sha256 = GetJsonString(object, "sha256");
    for (char& c : info.sha256)
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
    if (info.version.empty()) {
        info.error = "Update manifest is missing a version field.";
        return info;
    }
    info.ok = true;
    info.updateAvailable = CompareVersions(info.version, installedVersion);
    return info;
}

UpdateInfo Check(const std::string& installedVersion) {
    try {
        UpdateInfo info;
        std::string body;
        const std::string host = UpdateHost();
        if (!FetchManifest(body, info.error))
            return info;
        // The assignment replaces the whole result, so manifestHost has to be set after it. It is
        // set even when the body was rejected.
        info = CheckManifestBody(std::move(body), installedVersion);
        info.manifestHost = host;
        return info;
    } catch (...) {
        UpdateInfo info;
        info.error = "Could not parse update manifest.";
        return info;
    }
}

// Example: "v1.10.2-beta" loses its prefix and suffix and gives {1, 10, 2}. The push after the
// loop stores the last part, which no dot ends, and makes an empty text give {0}.
std::vector<int> ParseVersion(std::string text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
        text.erase(0, 1);
    const size_t cut = text.find_first_of("-+");
    if (cut != std::string::npos)
        text.resize(cut);
    std::vector<int> parts;
    std::string number;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            number += c;
        } else if (c == '.') {
            parts.push_back(PartValue(number));
            number.clear();
        }
    }
    parts.push_back(PartValue(number));
    return parts;
}

// Parts compare as numbers, so 1.10 beats 1.9. The shorter version is padded with zeros, making
// 1.2 equal to 1.2.0.
bool CompareVersions(const std::string& candidate, const std::string& installed) {
    const std::vector<int> a = ParseVersion(candidate);
    const std::vector<int> b = ParseVersion(installed);
    const size_t n = a.size() > b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const int x = i < a.size() ? a[i] : 0;
        const int y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    // Reached only when the numbers tie: 1.2.0 outranks an installed 1.2.0-beta, while two
    // pre-releases of the same numbers yield false.
    return candidate.find('-') == std::string::npos && installed.find('-') != std::string::npos;
}

// Any exception becomes empty text, so CheckManifestBody reports an unreadable version as a
// missing one.
std::string GetJsonString(const Poco::JSON::Object::Ptr& object, const std::string& key) {
    try {
        return cw_json::MemberText(object, key);
    } catch (...) {
        return {};
    }
}

} // namespace UpdateChecker
