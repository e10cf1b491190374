#include "transport/transport_text.h"

#include "transport/json_helpers.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace {

// Keys that are empty (or a missing key) take the plain path.
const Poco::Dynamic::Var* JsonFindSlow(const Poco::JSON::Object::Ptr& object, const char* key) {
    for (auto it = object->begin(), end = object->end(); it != end; ++it) {
        if (it->first == key) return &it->second;
    }
    return nullptr;
}

} // namespace

bool DetectRepetitionLoop(const std::string& text, const RepetitionLoopLimits& limits) {
    const size_t n = text.size();
    if (n < limits.minTailBytes || limits.minPeriod > limits.maxPeriod || limits.minPeriod == 0) return false;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t found = 0;
    for (size_t p = limits.minPeriod; p <= limits.maxPeriod; ++p) {
        size_t span = p * (p < limits.longPeriodFrom ? limits.shortPeriodRepeats : limits.longPeriodRepeats);
        if (span < limits.minTailBytes) span = limits.minTailBytes;
        if (span > n) return false;
        bool periodic = true;
        // Compare from the end so a mismatch is usually found at once.
        for (size_t j = n; j-- > n - span + p;) {
            if (s[j] != s[j - p]) {
                periodic = false;
                break;
            }
        }
        if (periodic) {
            found = p;
            break;
        }
    }
    if (found == 0) return false;
    bool seen[256] = {};
    size_t distinct = 0;
    bool wordish = false;
    for (size_t j = n - found; j < n; ++j) {
        const unsigned char c = s[j];
        if (!seen[c]) {
            seen[c] = true;
            ++distinct;
        }
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80) wordish = true;
    }
    return distinct >= 6 && wordish;
}

std::string AdjustReasoningEffortForModel(const std::string& model, const std::string& effort) {
    if (effort == "none" && model == "gpt-6-astra") return "low";
    return effort;
}

std::string ToLowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
}

size_t Utf8SequenceLength(const std::string& text, size_t pos, size_t& skip) {
    skip = 1;
    const size_t size = text.size();
    if (pos >= size) return 0;
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return 1;
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead == 0xE0) {
        need = 3;
        lo = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        need = 3;
    } else if (lead == 0xED) {
        need = 3;
        hi = 0x9F;
    } else if (lead == 0xF0) {
        need = 4;
        lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        need = 4;
    } else if (lead == 0xF4) {
        need = 4;
        hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t i = 1; i < need; ++i) {
        if (pos + i >= size) {
            skip = i;
            return 0;
        }
        const unsigned char c = static_cast<unsigned char>(text[pos + i]);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (c < min || c > max) {
            skip = i;
            return 0;
        }
    }
    return need;
}

std::string SanitizeUtf8(const std::string& text) {
    const size_t size = text.size();
    size_t pos = 0;
    size_t skip = 1;
    while (pos < size) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const size_t len = Utf8SequenceLength(text, pos, skip);
        if (len == 0) break;
        pos += len;
    }
    if (pos >= size) return text;

    std::string out;
    out.reserve(size + 16);
    out.append(text, 0, pos);
    while (pos < size) {
        const size_t len = Utf8SequenceLength(text, pos, skip);
        if (len > 0) {
            out.append(text, pos, len);
            pos += len;
        } else {
            out.append("\xEF\xBF\xBD");
            pos += skip;
        }
    }
    return out;
}

bool IsResponsesPath(std::string path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path == "/v1/responses" || path == "/responses";
}

std::string ChatGptPlanErrorMessage(const std::string& code) {
    static const char* const kInvalidUser =
        "ChatGPT didn't accept Coralwing's sign-in for plan usage. Open Settings > Connections, edit "
        "ChatGPT plan, and choose Continue with ChatGPT again.";
    static const char* const kUnavailable = "ChatGPT plan usage is temporarily unavailable. Try again in a minute.";
    if (code == "subscription_sharing_usage_limit_exceeded")
        return "You've reached the ChatGPT plan usage limit for Coralwing. Check usage under ChatGPT Settings > "
               "Usage, then try again later.";
    if (code == "subscription_sharing_usage_unavailable" || code == "subscription_sharing_user_unavailable")
        return kUnavailable;
    if (code == "subscription_sharing_user_not_eligible")
        return "This ChatGPT account or workspace isn't eligible to use its plan in other apps (Plus or Pro is "
               "required, and workspace policy can block it).";
    if (code == "subscription_sharing_unsupported_capability")
        return "The ChatGPT plan route doesn't support part of this request (model, input type or feature).";
    if (code == "subscription_sharing_route_not_supported") return "The ChatGPT plan route rejected this request type.";
    if (code == "subscription_sharing_invalid_user" || code == "chatpass_v2_scope_not_authorized" ||
        code == "chatpass_v2_invalid_authorization_context")
        return kInvalidUser;
    return {};
}

std::string FormatChatGptPlanHttpError(int status, const std::string& body) {
    std::string code, message, param;
    try {
        Poco::JSON::Object::Ptr root = ParseJsonObject(body);
        if (root && root->has("error") && root->isObject("error")) {
            Poco::JSON::Object::Ptr error = root->getObject("error");
            code = JsonGetString(error, "code");
            message = JsonGetString(error, "message");
            param = JsonGetString(error, "param");
        }
    } catch (...) {
        code.clear();
        message.clear();
        param.clear();
    }
    std::string text = ChatGptPlanErrorMessage(code);
    if (text.empty()) {
        switch (status) {
        case 401:
            text = "ChatGPT sign-in was not accepted. Open Settings > Connections, edit ChatGPT plan, and choose "
                   "Continue with ChatGPT again.";
            break;
        case 403: text = "ChatGPT plan usage was blocked by an account, workspace or region policy."; break;
        case 429: text = "ChatGPT plan rate limit reached. Wait a moment and try again."; break;
        case 503: text = "ChatGPT plan usage is temporarily unavailable. Try again in a minute."; break;
        default: text = "ChatGPT plan request failed (HTTP " + std::to_string(status) + ")."; break;
        }
    }
    std::string details = message;
    if (!code.empty()) {
        if (!details.empty()) details += ' ';
        details += "[" + code + "]";
    }
    if (!param.empty()) details += " (param: " + param + ")";
    if (details.size() > 400) details.resize(400);
    if (!details.empty()) text += " Details: " + details;
    return text;
}

const Poco::Dynamic::Var* JsonFind(const Poco::JSON::Object::Ptr& object, const char* key) {
    if (!object || !key || !*key) return object && key ? JsonFindSlow(object, key) : nullptr;
    // The values live in a map sorted by key and stream events are small, so a forward scan
    // that compares the first byte before anything else beats a tree search here.
    const unsigned char first = static_cast<unsigned char>(key[0]);
    const size_t length = std::strlen(key);
    for (auto it = object->begin(), end = object->end(); it != end; ++it) {
        const std::string& name = it->first;
        if (name.empty()) continue;
        const unsigned char c = static_cast<unsigned char>(name[0]);
        if (c < first) continue;
        if (c > first) break;
        const int order = name.compare(0, std::string::npos, key, length);
        if (order == 0) return &it->second;
        if (order > 0) break;
    }
    return nullptr;
}

Poco::JSON::Object::Ptr ParseJsonObject(const std::string& text) {
    try {
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true)); // keep the peer's key order
        Poco::Dynamic::Var value = parser.parse(text);
        if (value.type() != typeid(Poco::JSON::Object::Ptr)) return {};
        return value.extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
        return {};
    }
}

std::string JsonGetString(const Poco::JSON::Object::Ptr& object, const char* key) {
    try {
        if (!object || !object->has(key)) return {};
        const Poco::Dynamic::Var value = object->get(key);
        if (value.isEmpty() || !value.isString()) return {};
        return value.extract<std::string>();
    } catch (...) {
        return {};
    }
}

namespace {

// A compact writer over the JSON library's values. The library's own writer goes through the
// stream one character at a time, which made long tool-call arguments the slowest part of a
// Responses completion.
void AppendJsonString(std::string& out, const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    out.append(text, run, std::string::npos);
    out += '"';
}

void AppendJson(std::string& out, const Poco::Dynamic::Var& value);

void AppendJsonObject(std::string& out, const Poco::JSON::Object& object) {
    out += '{';
    bool first = true;
    for (const std::string& name : object.getNames()) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, name);
        out += ':';
        const Poco::Dynamic::Var* value = nullptr;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it->first == name) {
                value = &it->second;
                break;
            }
        }
        if (value)
            AppendJson(out, *value);
        else
            out += "null";
    }
    out += '}';
}

void AppendJsonArray(std::string& out, const Poco::JSON::Array& array) {
    out += '[';
    for (size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out += ',';
        AppendJson(out, array.get(static_cast<unsigned>(i)));
    }
    out += ']';
}

void AppendJson(std::string& out, const Poco::Dynamic::Var& value) {
    if (value.isEmpty()) {
        out += "null";
    } else if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        const Poco::JSON::Object::Ptr& object = value.extract<Poco::JSON::Object::Ptr>();
        if (object)
            AppendJsonObject(out, *object);
        else
            out += "null";
    } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
        const Poco::JSON::Array::Ptr& array = value.extract<Poco::JSON::Array::Ptr>();
        if (array)
            AppendJsonArray(out, *array);
        else
            out += "null";
    } else if (value.type() == typeid(std::string)) {
        AppendJsonString(out, value.extract<std::string>());
    } else {
        // Numbers, booleans and anything rarer: the library's own writer.
        std::ostringstream text;
        Poco::JSON::Stringifier::condense(value, text);
        out += text.str();
    }
}

} // namespace

std::string StringifyJsonCompact(const Poco::Dynamic::Var& value) {
    std::string out;
    AppendJson(out, value);
    return out;
}

std::string StringifyJsonCompact(const Poco::JSON::Object::Ptr& object) {
    if (!object) return "null";
    std::string out;
    AppendJsonObject(out, *object);
    return out;
}

std::string StringifyJsonCompact(const Poco::JSON::Array::Ptr& array) {
    if (!array) return "null";
    std::string out;
    AppendJsonArray(out, *array);
    return out;
}

namespace cw_responses {
std::string GetRequiredString(const Poco::JSON::Object::Ptr& object, const char* key) {
    const Poco::Dynamic::Var* value = JsonFind(object, key);
    if (value && !value->isEmpty() && value->isString()) return value->extract<std::string>();
    throw std::runtime_error(std::string("Invalid Responses field: ") + key);
}
} // namespace cw_responses
