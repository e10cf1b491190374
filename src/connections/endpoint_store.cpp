#include "connections/endpoint_store.h"

#include "app/atomic_file.h"
#include "app/text_utils.h"
#include "connections/chatgpt_auth.h"
#include "connections/secrets_store.h"
#include "connections/service_hosts.h"
#include "connections/store_json.h"
#include "connections/user_protection.h"
#include "platform/fs.h"

#include <wx/log.h>
#include <wx/string.h>

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <map>
#include <set>
#include <sstream>

namespace {

const char kFileName[] = "endpoints.json";

const char* AuthSchemeText(EndpointStore::AuthScheme scheme) {
    switch (scheme) {
    case EndpointStore::AuthScheme::XApiKey: return "x-api-key";
    case EndpointStore::AuthScheme::None: return "none";
    case EndpointStore::AuthScheme::ChatGpt: return "chatgpt";
    default: return "bearer";
    }
}

EndpointStore::AuthScheme ParseAuthScheme(const std::string& text) {
    if (text == "x-api-key") return EndpointStore::AuthScheme::XApiKey;
    if (text == "none") return EndpointStore::AuthScheme::None;
    if (text == "chatgpt") return EndpointStore::AuthScheme::ChatGpt;
    return EndpointStore::AuthScheme::Bearer;
}

bool IsObject(const Poco::Dynamic::Var& v) {
    return v.type() == typeid(Poco::JSON::Object::Ptr) && !v.extract<Poco::JSON::Object::Ptr>().isNull();
}

bool IsArray(const Poco::Dynamic::Var& v) {
    return v.type() == typeid(Poco::JSON::Array::Ptr) && !v.extract<Poco::JSON::Array::Ptr>().isNull();
}

// The member converted to text (a JSON null raises), or the fallback when absent.
std::string GetJsonStringOr(const Poco::JSON::Object::Ptr& object, const std::string& key,
                            const std::string& fallback) {
    if (!object->has(key)) return fallback;
    return object->get(key).convert<std::string>();
}

EndpointStore::Model ReadModel(const Poco::JSON::Object::Ptr& item) {
    EndpointStore::Model model;
    model.id = GetJsonStringOr(item, "id", "");
    if (model.id.empty()) return model;
    model.display_name = GetJsonStringOr(item, "display_name", model.id);
    if (item->has("image_output")) model.image_output = item->get("image_output").convert<bool>();
    if (item->has("no_tools")) model.no_tools = item->get("no_tools").convert<bool>();
    if (item->has("show_in_picker")) model.show_in_picker = item->get("show_in_picker").convert<bool>();
    if (item->has("context_limit")) {
        const Poco::Int64 limit = item->get("context_limit").convert<Poco::Int64>();
        model.context_limit = limit >= 4096 && limit <= 2097152 ? int(limit) : 0;
    }
    return model;
}

// Secret parts of a connection (the user info of its address, the values of headers that
// may carry tokens) are kept in the key store under the provider "endpoint:" + id; the
// file holds {"$secret": key name} in their place.
const char kSecretMember[] = "$secret";
const char kUserInfoKey[] = "url_userinfo";

std::string SecretProvider(const std::string& endpointId) { return kConnectionSecretsPrefix + endpointId; }
std::string HeaderSecretKey(const std::string& name) { return "header:" + name; }

// Headers known to carry no secret stay readable in the file; every other value may be a
// token.
bool IsPlainHeader(const std::string& name) {
    for (const char* plain : {"HTTP-Referer", "Referer", "X-Title", "User-Agent", "Accept", "Accept-Language",
                              "Content-Type", "OpenAI-Beta", "anthropic-version", "anthropic-beta"}) {
        if (EqualsAsciiNoCase(name, plain)) return true;
    }
    return false;
}

// Splits "scheme://userinfo@host..." into the address without the user info and the user
// info; false when there is none.
bool SplitUserInfo(const std::string& url, std::string& bare, std::string& userInfo) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    const size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    const size_t at = end > start ? url.rfind('@', end - 1) : std::string::npos;
    if (at == std::string::npos || at < start) return false;
    userInfo = url.substr(start, at - start);
    bare = url.substr(0, start) + url.substr(at + 1);
    return true;
}

std::string JoinUserInfo(const std::string& bare, const std::string& userInfo) {
    const size_t scheme = bare.find("://");
    if (userInfo.empty() || scheme == std::string::npos) return bare;
    return bare.substr(0, scheme + 3) + userInfo + "@" + bare.substr(scheme + 3);
}

// What reading one file met on the way.
struct SecretReading {
    const SecretsStore* keys = nullptr; // null when the key store cannot be used
    bool inTheClear = false;            // a secret written in the file itself (an older file)
    // References of the endpoint being read that the key store could not answer: (header
    // name, or "" for the address's user info; key name).
    std::vector<std::pair<std::string, std::string>> unresolved;
};

bool IsSecretReference(const Poco::Dynamic::Var& value) {
    return value.type() == typeid(Poco::JSON::Object::Ptr) && !value.extract<Poco::JSON::Object::Ptr>().isNull() &&
           value.extract<Poco::JSON::Object::Ptr>()->has(kSecretMember);
}

// The value behind a reference; empty (and noted) when the key store cannot give it.
std::string ResolveSecret(const Poco::Dynamic::Var& reference, const std::string& endpointId,
                          const std::string& header, SecretReading& reading) {
    const std::string key = reference.extract<Poco::JSON::Object::Ptr>()->get(kSecretMember).convert<std::string>();
    const std::string value = reading.keys ? reading.keys->Resolve(SecretProvider(endpointId), key) : std::string();
    if (value.empty()) reading.unresolved.emplace_back(header, key);
    return value;
}

EndpointStore::Endpoint ReadEndpoint(const Poco::JSON::Object::Ptr& item, SecretReading& reading) {
    EndpointStore::Endpoint ep;
    ep.id = GetJsonStringOr(item, "id", "");
    if (ep.id.empty()) return ep;
    ep.display_name = GetJsonStringOr(item, "display_name", ep.id);
    ep.base_url = GetJsonStringOr(item, "base_url", "");
    std::string bare, userInfo;
    if (SplitUserInfo(ep.base_url, bare, userInfo) && !userInfo.empty()) reading.inTheClear = true;
    if (item->has("base_url_credentials") && IsSecretReference(item->get("base_url_credentials"))) {
        ep.base_url = JoinUserInfo(ep.base_url, ResolveSecret(item->get("base_url_credentials"), ep.id, "", reading));
    }
    ep.chat_path = GetJsonStringOr(item, "chat_path", "/v1/chat/completions");
    ep.auth_scheme = ParseAuthScheme(GetJsonStringOr(item, "auth_scheme", "bearer"));
    ep.secret_provider = GetJsonStringOr(item, "secret_provider", ep.id);
    ep.secret_key = GetJsonStringOr(item, "secret_key", "api_key");
    ep.protocol = GetJsonStringOr(item, "protocol", "native") == "xml" ? 1 : 2;
    ep.reasoning_dialect = GetJsonStringOr(item, "reasoning_dialect", "");
    ep.chatgpt_account = GetJsonStringOr(item, "chatgpt_account", "");
    if (item->has("extra_headers") && IsObject(item->get("extra_headers"))) {
        const auto headers = item->getObject("extra_headers");
        std::map<std::string, std::string> sorted;
        for (const auto& [name, value] : *headers) {
            if (value.isEmpty()) continue; // a header without a value is left out
            if (IsSecretReference(value)) {
                const std::string secret = ResolveSecret(value, ep.id, name, reading);
                if (!secret.empty()) sorted[name] = secret;
                continue;
            }
            sorted[name] = value.convert<std::string>();
            if (!IsPlainHeader(name) && !sorted[name].empty()) reading.inTheClear = true;
        }
        ep.extra_headers.assign(sorted.begin(), sorted.end());
    }
    if (item->has("models") && IsArray(item->get("models"))) {
        const auto models = item->getArray("models");
        for (size_t i = 0; i < models->size(); ++i) {
            const Poco::Dynamic::Var m = models->get(unsigned(i));
            if (!IsObject(m)) continue;
            EndpointStore::Model model = ReadModel(m.extract<Poco::JSON::Object::Ptr>());
            if (!model.id.empty()) ep.models.push_back(std::move(model));
        }
    }
    return ep;
}

} // namespace

std::string EndpointStore::FilePath() { return JoinPath(ConnectionsDataDir(), kFileName); }

const EndpointStore::Endpoint* EndpointStore::Find(const std::string& id) const {
    for (const auto& ep : m_endpoints)
        if (ep.id == id) return &ep;
    return nullptr;
}

void EndpointStore::Upsert(const Endpoint& endpoint) {
    for (auto& ep : m_endpoints) {
        if (ep.id == endpoint.id) {
            ep = endpoint;
            return;
        }
    }
    m_endpoints.push_back(endpoint);
}

void EndpointStore::Remove(const std::string& id) {
    std::erase_if(m_endpoints, [&](const Endpoint& ep) { return ep.id == id; });
}

void EndpointStore::ResetToDefaults() {
    const ServiceHosts hosts = GetServiceHosts();
    Endpoint ep;
    ep.id = "openrouter";
    ep.display_name = "OpenRouter";
    ep.base_url = hosts.openrouter_base_url;
    ep.chat_path = "/v1/chat/completions";
    ep.auth_scheme = AuthScheme::Bearer;
    ep.secret_provider = "openrouter";
    ep.secret_key = "api_key";
    ep.protocol = 2;
    ep.extra_headers = {{"HTTP-Referer", hosts.product_site}, {"X-Title", "Coralwing"}};
    ep.models = {{"anthropic/claude-sonnet-4.6", "Claude Sonnet 4.6"}, {"openai/gpt-4o-mini", "GPT-4o mini"}};
    m_endpoints.clear();
    m_endpoints.push_back(std::move(ep));
}

bool EndpointStore::KeyStoreUsable() const { return m_keys && !m_keys->IsSaveBlocked(); }

bool EndpointStore::FailLoad(const std::string& message) {
    ResetToDefaults();
    return m_load.Fail("EndpointStore", FilePath(), message);
}

bool EndpointStore::Load() {
    m_endpoints.clear();
    m_load.Clear();
    m_unresolved.clear();
    bool migrate = false;

    const std::string path = FilePath();
    cw_chatgpt::AuthService::Instance().Initialize(ParentDirectory(path));

    if (!cw_platform::PathExists(path)) {
        ResetToDefaults();
        return true;
    }
    std::string text;
    if (!ReadWholeFile(wxString::FromUTF8(path), text)) return FailLoad("endpoints.json could not be read");
    if (text.empty()) {
        // An empty file beside a leftover temporary is a save that did not finish: keep
        // both rather than starting over on top of them.
        if (cw_platform::PathExists(path + ".tmp"))
            return FailLoad("endpoints.json is empty and an unfinished save was left beside it (endpoints.json.tmp)");
        ResetToDefaults();
        return true;
    }
    try {
        const Poco::Dynamic::Var rootVar = cw_store_json::ParseAnyJson(text);
        if (!IsObject(rootVar)) return FailLoad("endpoints.json is not a JSON object");
        const auto root = rootVar.extract<Poco::JSON::Object::Ptr>();
        if (!root->has("endpoints")) return true;
        const Poco::Dynamic::Var list = root->get("endpoints");
        if (!IsArray(list)) return FailLoad("endpoints.json has a malformed \"endpoints\" list");
        const auto array = list.extract<Poco::JSON::Array::Ptr>();
        std::vector<Endpoint> loaded;
        SecretReading reading;
        reading.keys = KeyStoreUsable() ? m_keys : nullptr;
        std::map<std::string, std::vector<std::pair<std::string, std::string>>> unresolved;
        for (size_t i = 0; i < array->size(); ++i) {
            const Poco::Dynamic::Var item = array->get(unsigned(i));
            if (!IsObject(item)) return FailLoad("endpoints.json has a malformed connection entry");
            reading.unresolved.clear();
            Endpoint ep = ReadEndpoint(item.extract<Poco::JSON::Object::Ptr>(), reading);
            if (ep.id.empty()) continue;
            auto& refs = unresolved[ep.id];
            refs.insert(refs.end(), reading.unresolved.begin(), reading.unresolved.end());
            loaded.push_back(std::move(ep));
        }
        m_endpoints = std::move(loaded);
        m_unresolved = std::move(unresolved);
        migrate = reading.inTheClear;
    } catch (const Poco::Exception& e) {
        return FailLoad("endpoints.json could not be parsed (" + e.displayText() + ")");
    } catch (const std::exception& e) {
        return FailLoad(std::string("endpoints.json could not be parsed (") + e.what() + ")");
    }
    // An older file holds secrets in the clear: they move to the key store now. Until that
    // works the file keeps them, so nothing is lost.
    if (migrate && KeyStoreUsable() && !Save())
        wxLogWarning("EndpointStore: the secrets in endpoints.json could not be moved to the key store yet.");
    return true;
}

namespace {

bool WriteEndpointsFile(const Poco::JSON::Array::Ptr& list) {
    Poco::JSON::Object::Ptr root = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    root->set("version", 1);
    root->set("endpoints", list);
    std::ostringstream out;
    root->stringify(out, 2);
    return WriteFileAtomically(wxString::FromUTF8(EndpointStore::FilePath()), out.str());
}

} // namespace

bool EndpointStore::Save() {
    if (m_load.IsSaveBlocked())
        return false;

    // The secret parts go to the key store first; the file only names them. References the
    // last load could not resolve are written back as they were, unless the connection got
    // a new value for them meanwhile.
    std::map<std::pair<std::string, std::string>, std::string> secrets;
    std::set<std::pair<std::string, std::string>> kept;
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& ep : m_endpoints) {
        const std::string provider = SecretProvider(ep.id);
        Poco::JSON::Object::Ptr item = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        item->set("id", ep.id);
        item->set("display_name", ep.display_name);
        const auto open = m_unresolved.find(ep.id);
        auto unresolvedKey = [&](const std::string& header) -> std::string {
            if (open == m_unresolved.end()) return {};
            for (const auto& [name, key] : open->second)
                if (name == header) return key;
            return {};
        };
        auto reference = [&](const std::string& key) {
            Poco::JSON::Object::Ptr r = new Poco::JSON::Object;
            r->set(kSecretMember, key);
            return r;
        };
        std::string bare, userInfo;
        if (SplitUserInfo(ep.base_url, bare, userInfo) && !userInfo.empty()) {
            item->set("base_url", bare);
            item->set("base_url_credentials", reference(kUserInfoKey));
            secrets[{provider, kUserInfoKey}] = userInfo;
        } else {
            item->set("base_url", ep.base_url);
            const std::string key = unresolvedKey("");
            if (!key.empty()) {
                item->set("base_url_credentials", reference(key));
                kept.insert({provider, key});
            }
        }
        item->set("chat_path", ep.chat_path);
        item->set("auth_scheme", AuthSchemeText(ep.auth_scheme));
        item->set("secret_provider", ep.secret_provider);
        item->set("secret_key", ep.secret_key);
        item->set("protocol", ep.protocol == 1 ? "xml" : "native");
        if (!ep.reasoning_dialect.empty()) item->set("reasoning_dialect", ep.reasoning_dialect);
        if (!ep.chatgpt_account.empty()) item->set("chatgpt_account", ep.chatgpt_account);
        std::map<std::string, std::string> headers;
        for (const auto& [name, value] : ep.extra_headers)
            if (!name.empty()) headers[name] = value; // the later of two equal names wins
        std::map<std::string, std::string> keptHeaders;
        if (open != m_unresolved.end()) {
            for (const auto& [name, key] : open->second)
                if (!name.empty() && !headers.count(name)) keptHeaders[name] = key;
        }
        if (!headers.empty() || !keptHeaders.empty()) {
            std::map<std::string, Poco::Dynamic::Var> written;
            for (const auto& [name, value] : headers) {
                if (IsPlainHeader(name) || value.empty()) {
                    written[name] = value;
                    continue;
                }
                written[name] = reference(HeaderSecretKey(name));
                secrets[{provider, HeaderSecretKey(name)}] = value;
            }
            for (const auto& [name, key] : keptHeaders) {
                written[name] = reference(key);
                kept.insert({provider, key});
            }
            Poco::JSON::Object::Ptr h = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
            for (const auto& [name, value] : written) h->set(name, value);
            item->set("extra_headers", h);
        }
        Poco::JSON::Array::Ptr models = new Poco::JSON::Array;
        for (const auto& m : ep.models) {
            Poco::JSON::Object::Ptr mo = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
            mo->set("id", m.id);
            mo->set("display_name", m.display_name);
            if (m.image_output) mo->set("image_output", true);
            if (m.no_tools) mo->set("no_tools", true);
            if (!m.show_in_picker) mo->set("show_in_picker", false);
            if (m.context_limit > 0) mo->set("context_limit", m.context_limit);
            models->add(mo);
        }
        item->set("models", models);
        list->add(item);
    }

    // Without a usable key store no secret is written anywhere.
    if (!KeyStoreUsable()) {
        if (secrets.empty()) return WriteEndpointsFile(list);
        wxLogWarning("EndpointStore: endpoints.json was not written: its secrets need the key store (secrets.json), "
                     "which is not available.");
        return false;
    }
    for (const auto& [where, value] : secrets) m_keys->SetLiteral(where.first, where.second, value);
    const auto stored = m_keys->EntriesWithProviderPrefix(kConnectionSecretsPrefix);
    if ((!secrets.empty() || !stored.empty()) && !m_keys->Save()) return false;
    if (!WriteEndpointsFile(list)) return false;
    // Secrets of removed connections and headers go once the file no longer names them.
    bool removed = false;
    for (const auto& where : stored) {
        if (secrets.count(where) || kept.count(where)) continue;
        m_keys->Remove(where.first, where.second);
        removed = true;
    }
    if (removed && !m_keys->Save())
        wxLogWarning("EndpointStore: secrets of removed connections are still in secrets.json.");
    return true;
}

