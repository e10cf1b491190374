// How the endpoint editor turns its fields into a connection, checks it and saves it: the key
// into the key store first, then the connection into endpoints.json, each step undone when a
// later one fails. Display-free; the stores are used on the GUI thread only.
#pragma once

#include "connections/endpoint_store.h"

#include <wx/string.h>

#include <string>
#include <utility>
#include <vector>

class SecretsStore;

// Not empty, and only a-z, 0-9 and "_" (nothing trimmed): connection ids, key sets, key names
// and service-key providers.
bool IsLowercaseIdentifier(const std::string& text);
bool IsLowercaseIdentifier(const wxString& text);

// The editor's fields as the user left them, every text trimmed.
struct EndpointFields {
    std::string id;
    std::string displayName;
    std::string address;
    std::string chatPath;
    std::string keySet;
    std::string keyName;
    EndpointStore::AuthScheme authScheme = EndpointStore::AuthScheme::Bearer; // bearer, x-api-key or none
    bool xmlTools = false;
    int reasoningIndex = 0;             // 0 Auto, 1 OpenAI, 2 OpenRouter, 3 Chat template
    std::string openedReasoningDialect; // kept while Auto is left alone
    std::vector<EndpointStore::Model> models;
    bool modelsTextEdited = false;
    wxString modelsText;
    std::vector<std::pair<std::string, std::string>> extraHeaders;
    int preset = 2;
    std::string chatGptAccount;
};
// The connection the fields describe; the ChatGPT plan preset fixes its address, path, key
// names, protocol and headers whatever the fields say.
EndpointStore::Endpoint EndpointFromFields(const EndpointFields& fields);

// An http or https address with a host and no user name, query or fragment.
bool IsValidEndpointAddress(const std::string& baseUrl);

// Why a connection cannot be saved yet, with the status text to show.
enum class SaveRefusal { None, Id, PlanNotSignedIn, Address, KeyNames, NoKey, NoStorage };
struct SaveCheck {
    SaveRefusal refusal = SaveRefusal::None;
    bool noKeyNeeded = false;
    std::string status;
};
struct SaveContext {
    int preset = 2;
    bool chatGptReady = false;
    bool haveKey = false; // a key is typed or stored for the key set and name
    bool haveEndpointStore = false;
    bool haveSecretsStore = false;
};
SaveCheck CheckEndpointForSave(const EndpointStore::Endpoint& endpoint, const SaveContext& context);

// Writes the typed key (empty: none, the stored one stays) under the connection's key set
// and name, then the connection. A key that cannot be saved leaves both stores as they were;
// a connection that cannot be saved is put back in memory and the old key (or its absence)
// written back. False with the status text for the user.
bool SaveEndpointAndKey(EndpointStore& store, SecretsStore* secrets, const EndpointStore::Endpoint& endpoint,
                        const std::string& key, std::string& status);
