// The user's API and service keys, by provider and key name, in secrets.json in the data
// folder, the whole map encrypted with the per-user key file beside it (whoever can read both
// can read the keys). A value is a literal or a reference to
// an environment variable. A file that cannot be read is copied aside and never written
// over until the user retries or starts fresh. GUI thread only.
#pragma once

#include "connections/store_load_state.h"

#include <map>
#include <string>
#include <vector>

// Providers whose name begins with this hold the secret parts of stored connections (the
// user info of an address, header values; see EndpointStore::Save). The connection store
// manages them: they are not listed as service keys and never reach a script's environment.
inline constexpr char kConnectionSecretsPrefix[] = "endpoint:";

class SecretsStore {
public:
    struct StoredValue {
        bool is_env_reference = false;
        std::string text; // the literal value, or the variable name
    };
    struct ListEntry {
        std::string provider;
        std::string key;
        bool is_env_reference = false;
        std::string display; // "$env:NAME", or eight bullets for anything else
    };
    struct InjectedEnvVar {
        std::string provider;
        std::string name;
        std::string value;
    };

    static std::string FilePath();

    bool Load();
    bool Save();

    bool GetStored(const std::string& provider, const std::string& key, StoredValue* out) const;
    std::string Resolve(const std::string& provider, const std::string& key) const;
    void SetValue(const std::string& provider, const std::string& key, const std::string& value);
    void SetEnvReference(const std::string& provider, const std::string& key, const std::string& name);
    // Stores the value exactly as given (SetValue trims and unquotes pasted keys).
    void SetLiteral(const std::string& provider, const std::string& key, const std::string& value);
    // (provider, key) of every entry whose provider begins with the prefix.
    std::vector<std::pair<std::string, std::string>> EntriesWithProviderPrefix(const std::string& prefix) const;
    void Remove(const std::string& provider, const std::string& key);
    std::vector<ListEntry> ListEntries() const;
    std::vector<InjectedEnvVar> BuildEnvInjectionSnapshot() const;
    // The variables that stored keys refer to ({"$env": NAME}), of every provider: a child
    // that may show its environment to the model must not inherit them.
    std::vector<std::string> EnvReferenceNames() const;

    bool IsSaveBlocked() const { return m_load.IsSaveBlocked(); }
    const std::string& GetLoadError() const { return m_load.Error(); }
    const std::string& GetBackupPath() const { return m_load.BackupPath(); }
    void StartFresh() { m_load.StartFresh(); }

private:
    bool FailLoad(const std::string& message);

    // provider -> key -> stored JSON text (a string literal, {"$env":"NAME"}, or other JSON)
    std::map<std::string, std::map<std::string, std::string>> m_providers;
    StoreLoadState m_load;
};

// The environment-variable form of a provider or key name: ASCII letters and digits
// upper-cased, runs of anything else as one "_", none at either end.
std::string MakeEnvVarNamePart(const std::string& name);
