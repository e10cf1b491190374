// The application's two folder trees and its settings file.
//
// Data folder (programs' own files): $XDG_DATA_HOME/Coralwing (~/.local/share/Coralwing)
// with models, logs, cache/kvslots, config and conversations. User root (the user's and
// the tools' files): $HOME/Coralwing with Shared/Workspace and the other work folders.
// The top of each tree is created 0700: conversations and logs are private.
//
// Nothing is cached; every call computes its path afresh and reads the overrides from the
// settings file. Path functions may be called from any thread.
#pragma once

#include <mutex>
#include <string>
#include <utility>

class wxFileConfig;
class wxString;

// Sets the application name "Coralwing" and the XDG file layout before any folder or the
// settings file is computed. Called by the functions below; cheap after the first call.
void PrepareAppPaths();

std::string GetDataDir();
std::string GetDefaultModelsFolder();
std::string GetLogsFolder();
std::string GetCacheFolder();
std::string GetKvSlotsFolder();
std::string GetConfigFolder();

// ModelsFolderOverride; "" when absent or empty (callers fall back to the default).
std::string ReadModelsFolderOverride();
void WriteModelsFolderOverride(const std::string& folder);
// WorkspaceFolderOverride, which only the user sets (in the settings file).
std::string ReadWorkspaceFolderOverride();
// UpdateHost and UpdateDownloadHost, which only the user sets (in the settings file): the
// update service's web host (with an optional ":port") and its installer download host.
std::string ReadUpdateHostSetting();
std::string ReadUpdateDownloadHostSetting();

// $HOME/Coralwing (the passwd home when HOME is empty, else the documents folder). Not
// created here.
std::string GetUserRoot();
std::string GetDefaultWorkspaceFolder();
std::string GetEffectiveWorkspaceFolder();

// Creates path with its missing parents. When it has to create the data folder or the
// user root on the way, that folder is made 0700. True when the folder exists afterwards.
bool CreateAppFolder(const std::string& path);
// Start-up: every folder of both trees; failures are ignored (they surface on write).
void EnsureAppFolders();
// Moves work folders of the older layout (directly under the user root) into Shared,
// never over an existing folder; removes an empty legacy Downloads folder.
void MigrateLegacySharedFolders();

// UTF-8 of folder + "/" + name (always one separator).
std::string JoinWxPathUtf8(const wxString& folder, const wxString& name);

// Exclusive access to the one settings file of the process. Every holder sees the same
// wxFileConfig: separate objects would each rewrite the whole file from their own memory
// and drop each other's changes. Hold it only for the read or write; Flush(false) after
// writing. Workers post to the GUI thread instead of writing settings themselves.
class SettingsConfig {
public:
    SettingsConfig(std::unique_lock<std::recursive_mutex> lock, wxFileConfig* config)
        : m_lock(std::move(lock)), m_config(config) {}
    wxFileConfig* operator->() const { return m_config; }
    wxFileConfig& operator*() const { return *m_config; }
    // Writes pending changes to disk; false (and nothing shown) when that fails.
    bool Flush();

private:
    std::unique_lock<std::recursive_mutex> m_lock;
    wxFileConfig* m_config;
};

SettingsConfig OpenSettingsConfig();
// The settings file ($XDG_CONFIG_HOME/Coralwing.conf); not created here.
std::string GetSettingsFilePath();
// Flushes and drops the settings object (at exit, before static teardown).
void CloseSettingsConfig();
