/*
 * Keeps keys in memory as a map from provider to key to compact JSON text, and carries that map to
 * and from one encrypted file. Load has to run before Save, because Save rewrites the whole file
 * from the map and whatever the map lacks is gone from disk. The setters and Remove change memory
 * alone, so a change lasts only after a successful Save. Readers interpret the stored text at each
 * call, through ParseEnvReference and ParseJsonStringLiteral. A failed load leaves the map empty
 * and is recorded in m_load, which Save asks before it writes.
 */
#include "connections/secrets_store.h"

#include "app/atomic_file.h"
#include "app/json_helpers.h"
#include "app/sha256.h"
#include "app/text_utils.h"
#include "connections/store_json.h"
#include "connections/user_protection.h"
#include "platform/data_protection.h"
#include "platform/fs.h"

#include <wx/log.h>
#include <wx/string.h>

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <cstdlib>
#include <set>
#include <sstream>

namespace {

const char kFileName[] = "secrets.json";
// Authenticated with the blob so a blob of another store never opens as this one.
const char kProtectionContext[] = "Hv3nQ.Tarpel.Kestrx9";
const char kNote[] = "Coralwing Connection keys, encrypted with the key in user_protection.key beside this "
                     "file. Edit them in Coralwing > Connections. Whoever can read both files (this folder, "
                     "or a copy or backup of it) can read the keys; this file alone does not reveal them.";
// Eight bullets of three UTF-8 bytes each. The count is fixed, so a listed row looks the same for
// a short key and a long one.
const char kBullets[] = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

std::string Pretty(const Poco::JSON::Object::Ptr& object) {
    std::ostringstream out;
    object->stringify(out, 2);
    return out.str();
}

// Reduces the ways a user may write a variable to its bare name: "$env:FOO", "env: FOO" and
// "%FOO%" all give "FOO". One prefix at most is removed, and the percent signs are looked at
// afterwards, so "$env:%FOO%" gives "FOO" as well.
std::string NormalizeEnvReferenceName(const std::string& text) {
    std::string name = TrimAndUnquote(text);
    if (StartsWithAsciiNoCase(name, "$env:"))
        name = TrimWhitespace(name.substr(5));
    else if (StartsWithAsciiNoCase(name, "env:"))
        name = TrimWhitespace(name.substr(4));
    // The size test keeps a lone "%" from counting as both its own opening and closing sign.
    if (name.size() >= 2 && name.front() == '%' && name.back() == '%')
        name = TrimWhitespace(name.substr(1, name.size() - 2));
    return name;
}

// True only for a JSON object with a non-empty "$env" name. Text that is no JSON, or JSON of
// another kind, makes it return false with name empty, so callers can try it on any stored value.
// The name is normalized on reading too, so a file holding {"$env":"%FOO%"} still yields "FOO".
bool ParseEnvReference(const std::string& stored, std::string& name) {
    name.clear();
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var v = parser.parse(stored);
        if (v.type() != typeid(Poco::JSON::Object::Ptr)) return false;
        const auto object = v.extract<Poco::JSON::Object::Ptr>();
        if (!object || !object->has("$env")) return false;
        name = NormalizeEnvReferenceName(object->get("$env").convert<std::string>());
        return !name.empty();
    } catch (...) {
        name.clear();
        return false;
    }
}

// True for text that is one JSON string; value then holds it without quotes and with escapes
// resolved. An empty string literal succeeds with an empty value, so callers must look at the
// return value and not at the text.
bool ParseJsonStringLiteral(const std::string& stored, std::string& value) {
    value.clear();
    if (stored.size() < 2 || stored.front() != '"' || stored.back() != '"') return false;
    try {
        Poco::JSON::Parser parser;
        // The text is wrapped as the member of an object, so the parser gets an object at its
        // root: "abc" in quotes is parsed as {"value":"abc"}.
        const Poco::Dynamic::Var v = parser.parse("{\"value\":" + stored + "}");
        const auto object = v.extract<Poco::JSON::Object::Ptr>();
        if (!object || !object->has("value")) return false;
        value = object->get("value").convert<std::string>();
        return true;
    } catch (...) {
        value.clear();
        return false;
    }
}

bool IsConnectionSecretsProvider(const std::string& provider) {
    // The sizeof counts the closing zero byte, hence the minus one, which leaves 9 characters to
    // compare. A provider name shorter than that compares unequal.
    return provider.compare(0, sizeof kConnectionSecretsPrefix - 1, kConnectionSecretsPrefix) == 0;
}

} // namespace

// Turns "my-key.v2" into "MY_KEY_V2". Different names can meet in one result, as "my-key" and
// "my.key" do, so a caller that needs unique names has to check for that itself.
std::string MakeEnvVarNamePart(const std::string& name) {
    std::string out;
    bool lastSeparator = false;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += char(c);
            lastSeparator = false;
        } else if (c >= 'a' && c <= 'z') {
            out += char(c - 'a' + 'A');
            lastSeparator = false;
        } else if (!out.empty() && !lastSeparator) {
            out += '_';
            lastSeparator = true;
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

std::string SecretsStore::FilePath() { return JoinPath(ConnectionsDataDir(), kFileName); }

// Empties the map first, so entries read before the failure are not used as if they were the whole
// store.
bool SecretsStore::FailLoad(const std::string& message) {
    m_providers.clear();
    return m_load.Fail("SecretsStore", FilePath(), message);
}

// Replaces the map with the content of the file. A missing file is an empty store and counts as
// success. Two forms are read: an object with a "data" member, which is decrypted first, and a
// plain object with "providers" at its top, which is saved again in encrypted form at the end.
bool SecretsStore::Load() {
    m_providers.clear();
    m_load.Clear();

    const std::string path = FilePath();
    if (!cw_platform::PathExists(path)) return true;
    std::string text;
    if (!ReadWholeFile(wxString::FromUTF8(path), text)) return FailLoad("secrets.json could not be read");
    if (text.empty()) {
        // An empty file beside a leftover temporary is a save that did not finish, not an
        // empty store: keep both for the user instead of starting over on top of them.
        if (cw_platform::PathExists(path + ".tmp"))
            return FailLoad("secrets.json is empty and an unfinished save was left beside it (secrets.json.tmp)");
        return true;
    }

    bool plaintextFile = false;
    try {
        const Poco::Dynamic::Var rootVar = cw_store_json::ParseAnyJson(text);
        if (rootVar.type() != typeid(Poco::JSON::Object::Ptr)) return FailLoad("secrets.json is not a JSON object");
        Poco::JSON::Object::Ptr document = rootVar.extract<Poco::JSON::Object::Ptr>();
        if (!document) return FailLoad("secrets.json is not a JSON object");

        if (document->has("data")) {
            const std::string encoded = document->get("data").convert<std::string>();
            std::string blob;
            std::string plain;
            // Decoding, an empty blob and decryption share one failure, since each of them leaves
            // no key text to parse.
            if (!Base64Decode(encoded, blob) || blob.empty() || !UnprotectForUser(blob, kProtectionContext, plain))
                return FailLoad("secrets.json could not be decrypted (was it created by another user or on another PC?)");
            Poco::Dynamic::Var inner;
            // This inner try is there so that the decrypted text is wiped before a parse error
            // travels on to the outer handlers.
            try {
                Poco::JSON::Parser innerParser;
                inner = innerParser.parse(plain);
            } catch (...) {
                cw_platform::WipeString(plain);
                throw;
            }
            cw_platform::WipeString(plain);
            if (inner.type() != typeid(Poco::JSON::Object::Ptr) || !inner.extract<Poco::JSON::Object::Ptr>())
                return FailLoad("secrets.json decrypted to a non-object");
            document = inner.extract<Poco::JSON::Object::Ptr>();
        } else {
            plaintextFile = true;
        }

        // No "providers" member means a store without keys, not a damaged one.
        if (!document->has("providers")) return true;
        const Poco::Dynamic::Var providersVar = document->get("providers");
        if (providersVar.type() != typeid(Poco::JSON::Object::Ptr) || !providersVar.extract<Poco::JSON::Object::Ptr>())
            return FailLoad("secrets.json has a malformed \"providers\" section");
        const auto providers = providersVar.extract<Poco::JSON::Object::Ptr>();
        for (const auto& [provider, value] : *providers) {
            // One malformed provider fails the whole load. If it were skipped instead, the next
            // Save would write the file without it and its keys would be lost.
            if (value.type() != typeid(Poco::JSON::Object::Ptr) || !value.extract<Poco::JSON::Object::Ptr>())
                return FailLoad("secrets.json has a malformed entry for \"" + provider + "\"");
            const auto keys = value.extract<Poco::JSON::Object::Ptr>();
            // Values stay JSON text, quotes included, so a literal key "abc" and a reference
            // {"$env":"FOO"} remain distinguishable in one string map.
            for (const auto& [key, stored] : *keys) m_providers[provider][key] = cw_json::CompactJson(stored);
        }
    } catch (const Poco::Exception& e) {
        return FailLoad("secrets.json could not be parsed (" + e.displayText() + ")");
    } catch (const std::exception& e) {
        return FailLoad(std::string("secrets.json could not be parsed (") + e.what() + ")");
    }

    // Runs after the map is complete, because Save writes from the map. A failed save is only
    // logged: the keys are loaded and usable, so Load still succeeds.
    if (plaintextFile && !m_providers.empty() && !Save())
        wxLogWarning("SecretsStore: could not re-save secrets.json encrypted; it remains plaintext for now.");
    return true;
}

// Builds the providers object, encrypts its text and wraps the result in a small readable outer
// object. Returns false, with the file not written, when saving is blocked or encryption fails.
bool SecretsStore::Save() {
    if (m_load.IsSaveBlocked())
        return false;

    Poco::JSON::Object::Ptr providers = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    for (const auto& [provider, keys] : m_providers) {
        if (keys.empty()) continue;
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        for (const auto& [key, stored] : keys) {
            std::string literal;
            if (ParseJsonStringLiteral(stored, literal)) {
                entry->set(key, literal);
                cw_platform::WipeString(literal);
                continue;
            }
            try {
                // Anything but a string goes back in as a JSON value. Written as text,
                // {"$env":"FOO"} would be read by the next Load as a literal key and no longer as
                // a reference.
                entry->set(key, cw_store_json::ParseAnyJson(stored));
            } catch (...) {
                // Stored text that does not parse is kept as a plain string, so one odd value does
                // not stop the save or get dropped.
                entry->set(key, stored);
            }
        }
        providers->set(provider, entry);
    }
    Poco::JSON::Object::Ptr inner = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    inner->set("version", 1);
    inner->set("providers", providers);

    std::string plain = Pretty(inner);
    std::string blob;
    const bool protectedOk = ProtectForUser(plain, kProtectionContext, blob);
    // Wiped before the result is examined, so the readable text is cleared on success and on
    // failure alike.
    cw_platform::WipeString(plain);
    if (!protectedOk || blob.empty()) {
        wxLogWarning("SecretsStore: encryption failed; secrets.json was not written.");
        return false;
    }

    Poco::JSON::Object::Ptr outer = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    // Load tells the encrypted form from the plain one by the "data" member; it does not read
    // either version number, the protection name or the note.
    outer->set("version", 2);
    outer->set("protection", "aes-256-gcm-current-user");
    outer->set("note", kNote);
    outer->set("data", Base64UrlEncode(blob.data(), blob.size()));
    return WriteFileAtomically(wxString::FromUTF8(FilePath()), Pretty(outer));
}

// Reports what is stored without looking up a variable: for a reference, out gets its name. out
// must not be null and is reset first, so after a false return it holds an empty value. JSON that
// is neither a string nor a usable reference also returns false.
bool SecretsStore::GetStored(const std::string& provider, const std::string& key, StoredValue* out) const {
    *out = StoredValue{};
    const auto p = m_providers.find(provider);
    if (p == m_providers.end()) return false;
    const auto k = p->second.find(key);
    if (k == p->second.end()) return false;
    std::string text;
    if (ParseEnvReference(k->second, text)) {
        out->is_env_reference = true;
        out->text = text;
        return true;
    }
    if (ParseJsonStringLiteral(k->second, text)) {
        out->text = text;
        return true;
    }
    return false;
}

// Gives the key ready for use, reading a referenced variable at the time of the call. The result
// is empty for a missing entry, an unset variable or other JSON, so callers cannot tell these from
// an empty key; GetStored can separate them.
std::string SecretsStore::Resolve(const std::string& provider, const std::string& key) const {
    const auto p = m_providers.find(provider);
    if (p == m_providers.end()) return {};
    const auto k = p->second.find(key);
    if (k == p->second.end()) return {};
    std::string text;
    if (ParseJsonStringLiteral(k->second, text)) return text;
    if (ParseEnvReference(k->second, text)) {
        const char* value = std::getenv(text.c_str());
        // Copied at once, since the pointer from getenv may stop being valid when the environment
        // changes.
        return value ? std::string(value) : std::string();
    }
    return {};
}

void SecretsStore::SetValue(const std::string& provider, const std::string& key, const std::string& value) {
    m_providers[provider][key] = cw_json::CompactJson(Poco::Dynamic::Var(TrimAndUnquote(value)));
}

void SecretsStore::SetEnvReference(const std::string& provider, const std::string& key, const std::string& name) {
    Poco::JSON::Object::Ptr ref = new Poco::JSON::Object;
    ref->set("$env", NormalizeEnvReferenceName(name));
    // Stored as an object, which is what sets it apart from a literal: both "%FOO%" and "FOO"
    // become {"$env":"FOO"}.
    m_providers[provider][key] = cw_json::CompactJson(ref);
}

void SecretsStore::SetLiteral(const std::string& provider, const std::string& key, const std::string& value) {
    m_providers[provider][key] = cw_json::CompactJson(Poco::Dynamic::Var(value));
}

std::vector<std::pair<std::string, std::string>>
SecretsStore::EntriesWithProviderPrefix(const std::string& prefix) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [provider, keys] : m_providers) {
        if (provider.compare(0, prefix.size(), prefix) != 0) continue;
        for (const auto& entry : keys) out.emplace_back(provider, entry.first);
    }
    return out;
}

// Removing something absent does nothing. A provider goes with its last key, so no empty groups
// stay in the map.
void SecretsStore::Remove(const std::string& provider, const std::string& key) {
    const auto p = m_providers.find(provider);
    if (p == m_providers.end()) return;
    p->second.erase(key);
    if (p->second.empty()) m_providers.erase(p);
}

std::vector<SecretsStore::ListEntry> SecretsStore::ListEntries() const {
    std::vector<ListEntry> rows;
    for (const auto& [provider, keys] : m_providers) {
        if (IsConnectionSecretsProvider(provider)) continue;
        for (const auto& [key, stored] : keys) {
            ListEntry row;
            row.provider = provider;
            row.key = key;
            std::string name;
            row.is_env_reference = ParseEnvReference(stored, name);
            row.display = row.is_env_reference ? "$env:" + name : std::string(kBullets);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Builds one variable per usable key, named from provider and key: "openai" with "api-key" gives
// OPENAI_API_KEY. The values are resolved now, so later changes to the store or the environment do
// not reach the returned rows.
std::vector<SecretsStore::InjectedEnvVar> SecretsStore::BuildEnvInjectionSnapshot() const {
    std::vector<InjectedEnvVar> rows;
    std::set<std::string> taken;
    for (const auto& [provider, keys] : m_providers) {
        if (IsConnectionSecretsProvider(provider)) continue;
        for (const auto& [key, stored] : keys) {
            std::string value = Resolve(provider, key);
            // Comes before the name is claimed, so a key that resolves to nothing cannot block
            // another key with the same variable name.
            if (value.empty()) continue;
            const std::string p = MakeEnvVarNamePart(provider);
            const std::string k = MakeEnvVarNamePart(key);
            // A provider or key without an ASCII letter or digit leaves no name part and is left
            // out.
            if (p.empty() || k.empty()) continue;
            const std::string name = p + "_" + k;
            // The first entry in map order wins. Provider "openai" with key "api-key" and provider
            // "openai-api" with key "key" both give OPENAI_API_KEY; "openai" sorts first and keeps
            // it.
            if (!taken.insert(name).second) {
                wxLogWarning("SecretsStore: duplicate injected env var '%s' from %s.%s skipped.",
                             wxString::FromUTF8(name), wxString::FromUTF8(provider), wxString::FromUTF8(key));
                continue;
            }
            rows.push_back({provider, name, std::move(value)});
        }
    }
    return rows;
}

// Unlike ListEntries, this does not skip the connection providers. The set removes repeated names
// and sorts the rest.
std::vector<std::string> SecretsStore::EnvReferenceNames() const {
    std::set<std::string> names;
    for (const auto& [provider, keys] : m_providers) {
        for (const auto& [key, stored] : keys) {
            std::string name;
            if (ParseEnvReference(stored, name) && !name.empty()) names.insert(name);
        }
    }
    return {names.begin(), names.end()};
}
