/*
 * Turns stored connections into the short texts and yes/no answers that dialogs need. Nothing here
 * changes a store: the functions read an endpoint or walk the endpoint list and return a new
 * string, flag or copy. In the set-up flow, SetUpProviderKind maps a provider word to a preset
 * kind, and SetUpSeed turns a kind into an endpoint to edit.
 */
#include "connections/connection_lists.h"

#include "connections/chatgpt_auth.h"
#include "connections/provider_presets.h"
#include "connections/secrets_store.h"

std::string ProviderKeyColumn(const EndpointStore::Endpoint& e, const SecretsStore* secrets) {
    using Auth = EndpointStore::AuthScheme;
    if (e.auth_scheme == Auth::ChatGpt) {
        cw_chatgpt::AccountStatus status;
        // No account on the connection, no status from the service and a status that isn't signed
        // in all give the same text. The order matters: status is read only after GetAccountStatus
        // has returned true.
        if (e.chatgpt_account.empty() ||
            !cw_chatgpt::AuthService::Instance().GetAccountStatus(e.chatgpt_account, &status) ||
            !status.signed_in)
            return "ChatGPT: sign in needed";
        if (!status.plan_allowed)
            return "ChatGPT: plan use not allowed";
        return "ChatGPT: " + (status.email.empty() ? std::string("signed in") : status.email);
    }
    if (e.auth_scheme == Auth::None)
        return "Not required";
    // A null store reads the same as a key that resolves to nothing. Only whether the key is empty
    // is used, so its text doesn't reach the column.
    return secrets && !secrets->Resolve(e.secret_provider, e.secret_key).empty() ? "Saved" : "Needs API key";
}

std::string ProviderModelsColumn(const EndpointStore::Endpoint& e) {
    std::string names;
    for (const auto& m : e.models) {
        if (!m.show_in_picker)
            continue;
        if (!names.empty())
            names += ", ";
        names += m.display_name;
    }
    return names;
}

std::string EndpointsUsingKey(const EndpointStore* endpoints, const std::string& provider,
                              const std::string& keyName) {
    using Auth = EndpointStore::AuthScheme;
    std::string names;
    if (!endpoints)
        return names;
    for (const auto& e : endpoints->Endpoints()) {
        // Connections with another scheme may still hold a provider and key name, but they don't
        // send that key and so aren't named.
        if (e.auth_scheme != Auth::Bearer && e.auth_scheme != Auth::XApiKey)
            continue;
        if (e.secret_provider != provider || e.secret_key != keyName)
            continue;
        if (!names.empty())
            names += ", ";
        names += e.display_name.empty() ? e.id : e.display_name;
    }
    return names;
}

bool OtherEndpointUsesAccount(const EndpointStore& endpoints, const std::string& exceptId,
                              const std::string& account) {
    for (const auto& e : endpoints.Endpoints())
        if (e.id != exceptId && e.auth_scheme == EndpointStore::AuthScheme::ChatGpt &&
            e.chatgpt_account == account)
            return true;
    return false;
}

std::string StoreReloadMessage(const std::string& what, const std::string& path, const std::string& loadError,
                               const std::string& backupPath) {
    std::string text = "Coralwing couldn't load your saved " + what + ":\n" + path + "\n\n" + loadError +
                       ".\n\n" + "To protect that file, Coralwing won't save any changes over it.\n";
    // The text must say whether a copy exists, because that decides whether Start Fresh destroys
    // the last one.
    if (!backupPath.empty())
        text += "A copy was kept at:\n" + backupPath + "\n";
    else
        text += "No copy could be made, so Start Fresh would replace the only copy.\n";
    text += "\nRetry: read the file again (after fixing or restoring it).\n"
            "Start Fresh: replace it with the current settings; anything missing must be re-entered.\n"
            "Cancel: leave everything as it is for now.";
    return text;
}

int SetUpProviderKind(const std::string& provider) {
    if (provider == "openai")
        return kPresetOpenAi;
    if (provider == "openrouter")
        return kPresetOpenRouter;
    if (provider == "chatgpt")
        return kPresetChatGpt;
    if (provider == "local")
        return kPresetLocal;
    if (provider == "custom")
        return kPresetCustom;
    // The match is exact and case-sensitive, so "OpenAI" gives -1. Callers must test for it before
    // using the result as a preset kind.
    return -1;
}

EndpointStore::Endpoint SetUpSeed(const EndpointStore* endpoints, int kind, bool& found) {
    EndpointStore::Endpoint seed = MakeProviderPreset(kind);
    // The id has to be set before the lookup below, which searches by seed.id: this is how a
    // connection stored as "custom" is found again.
    if (kind == kPresetCustom) {
        seed.id = "custom";
        seed.display_name = "Custom provider";
        seed.secret_provider = "custom";
    }
    found = false;
    if (endpoints) {
        if (const EndpointStore::Endpoint* stored = endpoints->Find(seed.id)) {
            // The stored connection replaces the preset whole; the two aren't merged field by
            // field.
            seed = *stored;
            found = true;
        }
    }
    return seed;
}
