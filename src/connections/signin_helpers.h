// Small shared tools of the ChatGPT sign-in: one HTTP(S) request with fixed headers and
// bounded answers, form and query coding, random tokens, JSON and OAuth error readers,
// whole-file read and replace, HTML escaping. No state, no locks: any thread.
#pragma once

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cw_chatgpt {

using FormFields = std::vector<std::pair<std::string, std::string>>;
using QueryParams = std::map<std::string, std::string>;

struct HttpResult {
    int status = 0;    // 0 when no response arrived
    std::string body;  // at most a little over kMaxHttpBodyBytes
    std::string error; // why, when status is 0
};

constexpr size_t kMaxHttpBodyBytes = 1048576;

// One request with a 20 s time-out; https (any letter case) goes over TLS, http in the
// clear, any other scheme is refused. Never throws.
HttpResult SendHttpRequest(const std::string& method, const std::string& url, const std::string& contentType,
                           const std::string& body, const FormFields& headers);

std::string PercentEncode(const std::string& text);
std::string EncodeForm(const FormFields& fields);
std::string FormDecode(const std::string& component);
// First value of a repeated name wins.
QueryParams ParseQueryString(const std::string& query);

// Throws std::runtime_error("The system random number generator failed.").
std::string RandomBytes(size_t count);
std::string RandomUrlToken();
std::string NewHostId();

bool ScopeListContains(const std::string& list, const std::string& word);
int64_t JsonGetInt64(const Poco::JSON::Object::Ptr& object, const std::string& name, int64_t fallback);
void ParseOAuthError(const std::string& body, std::string& code, std::string& description);
bool IsDeadRefreshTokenError(const std::string& code);
int64_t NormalizeEpochSeconds(int64_t t);
// a + b clamped to the int64 range: times from the wire never wrap.
int64_t SaturatingAdd(int64_t a, int64_t b);
int64_t NowSeconds();

bool ReadFileBytes(const std::string& path, std::string& bytes);
// Durable replace through path + ".tmp" (mode 0600).
bool WriteFileReplacing(const std::string& path, const std::string& bytes);
std::string HtmlEscape(const std::string& text);

} // namespace cw_chatgpt
