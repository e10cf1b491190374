// The user's AI connections ("endpoints") in endpoints.json in the data folder, with the
// built-in OpenRouter connection when there is no file. A file that cannot be read is
// copied aside and never written over until the user retries or starts fresh. Loading
// also tells the ChatGPT sign-in where its file lives. GUI thread only.
#pragma once

#include "connections/store_load_state.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

struct ChatTarget;
class SecretsStore;

class EndpointStore {
public:
    enum class AuthScheme { Bearer = 0, XApiKey = 1, None = 2, ChatGpt = 3 };

    struct Model {
        std::string id;
        std::string display_name;
        bool image_output = false;
        bool no_tools = false;
        bool show_in_picker = true;
        int context_limit = 0; // tokens, 4096..2097152; 0 not set
    };

    struct Endpoint {
        std::string id;
        std::string display_name;
        std::string base_url;
        std::string chat_path = "/v1/chat/completions";
        AuthScheme auth_scheme = AuthScheme::Bearer;
        std::string secret_provider;
        std::string secret_key = "api_key";
        int protocol = 2; // ToolProtocol: 1 text tags, 2 native
        std::vector<std::pair<std::string, std::string>> extra_headers;
        std::vector<Model> models;
        std::string reasoning_dialect; // "openai", "openrouter", "template" or empty
        std::string chatgpt_account;
    };

    static std::string FilePath();

    // The key store that holds the connections' secret values; see Save. Not owned; may
    // be null (then Save refuses to write a secret and Load cannot resolve one).
    void SetSecretsStore(SecretsStore* keys) { m_keys = keys; }

    // Loads the file. Secrets come from the key store; an older file that holds them in the
    // clear is rewritten without them (they move to the key store) when that store is usable.
    bool Load();
    // Writes the key store's share first (the user info of each address and the values of
    // headers that may carry tokens, under the provider "endpoint:" + id), then the file,
    // which names them only. Refused (false, nothing written) while secrets are to be kept
    // and no usable key store is set.
    bool Save();

    const std::vector<Endpoint>& Endpoints() const { return m_endpoints; }
    const Endpoint* Find(const std::string& id) const;
    void Upsert(const Endpoint& endpoint);
    void Remove(const std::string& id);
    void ResetToDefaults();

    // The request record for a stored endpoint and model. On true out is replaced as a
    // whole; on false out is untouched and message says what the user should do.
    bool ResolveEndpointForChat(const std::string& endpointId, const std::string& modelId, SecretsStore* keys,
                                ChatTarget* out, std::string* message) const;

    bool IsSaveBlocked() const { return m_load.IsSaveBlocked(); }
    const std::string& GetLoadError() const { return m_load.Error(); }
    const std::string& GetBackupPath() const { return m_load.BackupPath(); }
    void StartFresh() { m_load.StartFresh(); }

private:
    bool FailLoad(const std::string& message);
    bool KeyStoreUsable() const;

    SecretsStore* m_keys = nullptr;
    std::vector<Endpoint> m_endpoints;
    StoreLoadState m_load;
    // References of the last load that the key store could not answer, per endpoint id:
    // (header name, or "" for the address's user info; key name). Save writes them back.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> m_unresolved;
};

// The Responses path for chat paths of the OpenAI API that can take it, else chatPath.
std::string ChooseResponsesPath(const std::string& baseUrl, const std::string& chatPath, const std::string& modelId);
