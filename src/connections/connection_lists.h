// What the Connections and Service keys dialogs show and decide, without a window: the
// columns of a provider row, which connections send a key, the text of the prompt for a store
// that failed to load, and the providers the set-up flow knows. GUI thread (the stores).
#pragma once

#include "connections/endpoint_store.h"

#include <string>

class SecretsStore;

// "API key" column: the key or ChatGPT sign-in state of a connection.
std::string ProviderKeyColumn(const EndpointStore::Endpoint& endpoint, const SecretsStore* secrets);
// "Models" column: the names of the picker models, joined by ", ".
std::string ProviderModelsColumn(const EndpointStore::Endpoint& endpoint);

// The names of the connections that send this key (bearer or x-api-key), joined by ", ".
std::string EndpointsUsingKey(const EndpointStore* endpoints, const std::string& provider,
                              const std::string& keyName);
// Whether a ChatGPT connection other than exceptId still uses the account.
bool OtherEndpointUsesAccount(const EndpointStore& endpoints, const std::string& exceptId,
                              const std::string& account);

// The Retry / Start Fresh / Cancel explanation for a store that failed to load.
std::string StoreReloadMessage(const std::string& what, const std::string& path, const std::string& loadError,
                               const std::string& backupPath);

// The preset of a set-up request's provider ("openai", "openrouter", "chatgpt", "local",
// "custom", exactly); -1 for anything else.
int SetUpProviderKind(const std::string& provider);
// The seed of a preset for the set-up flow, the Connections dialog and the editor's provider
// buttons: the preset, or the stored connection of its id. found tells which.
EndpointStore::Endpoint SetUpSeed(const EndpointStore* endpoints, int kind, bool& found);
