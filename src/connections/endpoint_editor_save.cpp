/*
 * Builds a connection from editor fields, checks it and writes it with its key to two separate
 * stores. The intended order is EndpointFromFields, CheckEndpointForSave, then SaveEndpointAndKey,
 * which does no checking of its own. Because two stores cannot be written in one step, the save
 * remembers the old key and connection and puts them back when a write fails.
 */
#include "connections/endpoint_editor_save.h"

#include "connections/provider_presets.h"
#include "connections/secrets_store.h"

#include <Poco/URI.h>

#include <optional>

namespace {

const char* const kNoStorage = "Connection storage is unavailable. Restart Coralwing and try again.";

// The stored form of one key, to be put back.
struct KeyState {
    bool had = false;
    SecretsStore::StoredValue value;
};

// Changes the store in memory only; the caller decides whether to save afterwards. An environment
// reference must go back as a reference, or its text would be stored as if it were the key. A key
// that did not exist before is removed.
void PutBack(SecretsStore& secrets, const std::string& provider, const std::string& name,
             const KeyState& old) {
    if (!old.had)
        secrets.Remove(provider, name);
    else if (old.value.is_env_reference)
        secrets.SetEnvReference(provider, name, old.value.text);
    else
        secrets.SetLiteral(provider, name, old.value.text);
}

} // namespace

bool IsLowercaseIdentifier(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

bool IsLowercaseIdentifier(const wxString& text) {
    // In UTF-8 a non-ASCII letter becomes bytes outside the accepted ranges, so it is refused.
    return IsLowercaseIdentifier(text.utf8_string());
}

EndpointStore::Endpoint EndpointFromFields(const EndpointFields& f) {
    using Auth = EndpointStore::AuthScheme;
    EndpointStore::Endpoint e;
    e.id = f.id;
    e.display_name = f.displayName.empty() ? f.id : f.displayName;
    e.base_url = f.address;
    while (e.base_url.size() > 8 && e.base_url.back() == '/')
        e.base_url.pop_back();
    e.chat_path = NormalizeChatPath(f.chatPath);
    e.auth_scheme = f.authScheme;
    e.secret_provider = f.keySet;
    e.secret_key = f.keyName.empty() ? "api_key" : f.keyName;
    e.protocol = f.xmlTools ? 1 : 2;
    // Entry 0 is a placeholder that must not be read, since a std::string cannot be made from
    // null. The range test below sends 0 and any unknown index to the dialect the editor was
    // opened with.
    static const char* const kDialects[] = {nullptr, "openai", "openrouter", "template"};
    e.reasoning_dialect = f.reasoningIndex >= 1 && f.reasoningIndex <= 3 ? kDialects[f.reasoningIndex]
                                                                         : f.openedReasoningDialect;
    e.models = f.models;
    // The text is merged only after an edit; otherwise the models pass through exactly as given.
    if (f.modelsTextEdited)
        MergeModelList(e.models, ParseModelListText(f.modelsText));
    e.extra_headers = f.extraHeaders;
    // Has to follow the general assignments, because it overwrites them. The id, display name and
    // model list are kept, but image output is switched off for each model.
    if (f.preset == kPresetChatGpt) {
        e.auth_scheme = Auth::ChatGpt;
        e.base_url = OpenAiApiBaseUrl();
        e.chat_path = "/v1/responses";
        e.secret_provider = "chatgpt";
        e.secret_key = "account";
        e.protocol = 2;
        e.reasoning_dialect.clear();
        e.extra_headers.clear();
        e.chatgpt_account = f.chatGptAccount;
        for (auto& m : e.models)
            m.image_output = false;
    }
    return e;
}

bool IsValidEndpointAddress(const std::string& baseUrl) {
    try {
        const Poco::URI uri(baseUrl);
        const std::string& scheme = uri.getScheme();
        return (scheme == "http" || scheme == "https") && !uri.getHost().empty() &&
               uri.getUserInfo().empty() && uri.getRawQuery().empty() && uri.getFragment().empty();
    } catch (...) {
        return false;
    }
}

SaveCheck CheckEndpointForSave(const EndpointStore::Endpoint& e, const SaveContext& c) {
    SaveCheck check;
    // The first failed check decides the refusal and its text. noKeyNeeded goes out with it as set
    // so far, so it is still false when the id is refused.
    auto refuse = [&](SaveRefusal why, std::string status) {
        check.refusal = why;
        check.status = std::move(status);
        return check;
    };
    if (!IsLowercaseIdentifier(e.id))
        return refuse(
            SaveRefusal::Id,
            WithCross("Choose an id under Advanced using lowercase letters, digits or underscores."));
    // Returns before the address and key checks, since EndpointFromFields fixes those values for
    // the plan. The key store is not required here either.
    if (c.preset == kPresetChatGpt) {
        check.noKeyNeeded = true;
        if (!c.chatGptReady)
            return refuse(SaveRefusal::PlanNotSignedIn, "Choose Continue with ChatGPT to sign in first.");
        if (!c.haveEndpointStore)
            return refuse(SaveRefusal::NoStorage, kNoStorage);
        return check;
    }
    if (!IsValidEndpointAddress(e.base_url))
        return refuse(
            SaveRefusal::Address,
            WithCross("Enter a valid http:// or https:// address, without a user name, query or fragment."));
    check.noKeyNeeded = e.auth_scheme == EndpointStore::AuthScheme::None;
    if (!check.noKeyNeeded) {
        if (!IsLowercaseIdentifier(e.secret_provider) || !IsLowercaseIdentifier(e.secret_key))
            return refuse(SaveRefusal::KeyNames,
                          WithCross("Choose a key set and key name under Advanced (lowercase "
                                    "letters, digits or underscores)."));
        if (!c.haveKey)
            return refuse(SaveRefusal::NoKey, "Paste your API key to continue.");
    }
    // The key store matters only when the connection uses a key; the connection store is needed in
    // both cases.
    if (!c.haveEndpointStore || (!check.noKeyNeeded && !c.haveSecretsStore))
        return refuse(SaveRefusal::NoStorage, kNoStorage);
    return check;
}

bool SaveEndpointAndKey(EndpointStore& store, SecretsStore* secrets, const EndpointStore::Endpoint& e,
                        const std::string& key, std::string& status) {
    status.clear();
    std::optional<EndpointStore::Endpoint> previous;
    // A copy is taken because the pointer leads into the store that is changed below. No value
    // means the id is new, and undoing then removes it.
    if (const EndpointStore::Endpoint* stored = store.Find(e.id))
        previous = *stored;

    // With an empty key or no key store, the key part is skipped both here and when undoing.
    const bool writeKey = !key.empty() && secrets;
    KeyState old;
    if (writeKey) {
        // The old value has to be read before SetValue replaces it, or there would be nothing to
        // put back.
        old.had = secrets->GetStored(e.secret_provider, e.secret_key, &old.value);
        secrets->SetValue(e.secret_provider, e.secret_key, key);
        // The key is saved first, so a failure here returns before the connection store has been
        // touched.
        if (!secrets->Save()) {
            PutBack(*secrets, e.secret_provider, e.secret_key, old);
            status =
                "Could not save the API key. Connection settings were not changed. Check the data folder is "
                "writable.";
            return false;
        }
    }

    store.Upsert(e);
    if (store.Save())
        return true;

    if (previous)
        store.Upsert(*previous);
    else
        store.Remove(e.id);
    // Stays true when no key was written, as there is then no key to restore. Otherwise the new
    // key is already on disk, so the old state needs a second save, and its result picks the
    // message.
    bool restored = true;
    if (writeKey) {
        PutBack(*secrets, e.secret_provider, e.secret_key, old);
        restored = secrets->Save();
    }
    status = restored
                 ? "Could not save the connection. Previous settings and key were restored. Check the data "
                   "folder is writable."
                 : "Could not save the connection or restore the previous key on disk. Check service keys "
                   "before restarting.";
    return false;
}
