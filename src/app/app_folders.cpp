#include "app/app_folders.h"

#include "app/atomic_file.h"
#include "app/text_utils.h"
#include "platform/folders.h"
#include "platform/fs.h"

#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr const char* kAppName = "Coralwing";

std::string EnvValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string HomeFolder() {
    std::string home = EnvValue("HOME");
    if (home.empty()) home = cw_platform::AccountHomeFolder();
    return home;
}

bool IsInside(const std::string& path, const std::string& top) {
    if (top.empty()) return false;
    if (path == top) return true;
    const std::string prefix = top.back() == '/' ? top : top + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// The top of a tree is made 0700; the folders above it are the system's.
void MakeTopFolder(const std::string& top) {
    if (cw_platform::IsFolder(top)) return;
    std::error_code ec;
    const std::string parent = ParentDirectory(top);
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    int error = 0;
    cw_platform::MakeFolder(top, 0700, error);
}

// wxFileConfig's own Flush writes an unsynced temporary, deletes the old file and then
// renames, so a crash in between leaves no settings at all. This one renders the file in
// memory and commits it with WriteFileAtomically; the base class never writes.
class AtomicFileConfig : public wxFileConfig {
public:
    explicit AtomicFileConfig(const wxString& file) : wxFileConfig(kAppName) {
        DisableAutoSave();
        // Values are stored verbatim: a "$" in a path or URL must not be expanded.
        SetExpandEnvVars(false);
        // A file that is there but cannot be read is never replaced by what little we hold.
        std::string ignored;
        m_writable = !cw_platform::PathExists(WxStringToUtf8(file)) || ReadWholeFile(file, ignored);
        m_committed = Render();
        m_file = file;
    }

    // Writes only when the content differs from what was read or last written.
    bool Flush(bool /*currentOnly*/ = false) override {
        const std::string text = Render();
        if (text == m_committed) return true;
        if (!m_writable || !WriteFileAtomically(m_file, text)) return false;
        m_committed = text;
        return true;
    }

private:
    std::string Render() {
        wxMemoryOutputStream out;
        if (!Save(out, wxConvUTF8)) return m_committed;
        std::string text(static_cast<size_t>(out.GetLength()), '\0');
        if (!text.empty()) out.CopyTo(text.data(), text.size());
        return text;
    }

    wxString m_file;
    std::string m_committed;
    bool m_writable = true;
};

struct SettingsHolder {
    std::recursive_mutex mutex;
    AtomicFileConfig* config = nullptr;
    wxString file;
};

SettingsHolder& Settings() {
    // Never destroyed: CloseSettingsConfig flushes it before static teardown.
    static SettingsHolder* holder = new SettingsHolder;
    return *holder;
}

std::string ReadStringSetting(const char* key) {
    SettingsConfig config = OpenSettingsConfig();
    wxString value;
    if (!config->Read(key, &value)) return {};
    return WxStringToUtf8(value);
}

} // namespace

void PrepareAppPaths() {
    // Once per process, and only once an application object exists to hold the settings;
    // after that, callers on any thread only read the flag.
    static std::atomic<bool> prepared {false};
    if (prepared.load(std::memory_order_acquire)) return;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // A console application object (core tests, helpers) is no wxApp: never cast it to one.
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (prepared.load(std::memory_order_relaxed) || !app) return;
    if (app->GetAppName() != kAppName) app->SetAppName(kAppName);
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    prepared.store(true, std::memory_order_release);
}

std::string GetDataDir() {
    PrepareAppPaths();
    // XDG base directories: a relative XDG_DATA_HOME is invalid and ignored.
    std::string base = EnvValue("XDG_DATA_HOME");
    if (base.empty() || base[0] != '/') {
        const std::string home = HomeFolder();
        base = home.empty() ? std::string() : JoinPath(home, ".local/share");
    }
    if (base.empty()) return {};
    return JoinPath(base, kAppName);
}

std::string GetDefaultModelsFolder() { return GetDataDir() + "/models"; }
std::string GetLogsFolder() { return GetDataDir() + "/logs"; }
std::string GetCacheFolder() { return GetDataDir() + "/cache"; }
std::string GetKvSlotsFolder() { return GetCacheFolder() + "/kvslots"; }
std::string GetConfigFolder() { return GetDataDir() + "/config"; }

std::string ReadModelsFolderOverride() { return ReadStringSetting("ModelsFolderOverride"); }

void WriteModelsFolderOverride(const std::string& folder) {
    SettingsConfig config = OpenSettingsConfig();
    config->Write("ModelsFolderOverride", wxString::FromUTF8(folder));
    config.Flush();
}

std::string ReadWorkspaceFolderOverride() { return ReadStringSetting("WorkspaceFolderOverride"); }

std::string ReadUpdateHostSetting() { return ReadStringSetting("UpdateHost"); }

std::string ReadUpdateDownloadHostSetting() { return ReadStringSetting("UpdateDownloadHost"); }

std::string GetUserRoot() {
    std::string home = HomeFolder();
    if (home.empty()) {
        PrepareAppPaths();
        if (wxAppConsole::GetInstance()) home = WxStringToUtf8(wxStandardPaths::Get().GetAppDocumentsDir());
    }
    return home.empty() ? std::string() : JoinPath(home, kAppName);
}

std::string GetDefaultWorkspaceFolder() {
    return JoinPath(JoinPath(GetUserRoot(), "Shared"), "Workspace");
}

std::string GetEffectiveWorkspaceFolder() {
    const std::string over = ReadWorkspaceFolderOverride();
    return over.empty() ? GetDefaultWorkspaceFolder() : over;
}

bool CreateAppFolder(const std::string& path) {
    if (path.empty()) return false;
    for (const std::string& top : {GetDataDir(), GetUserRoot()}) {
        if (IsInside(path, top)) MakeTopFolder(top);
    }
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return cw_platform::IsFolder(path);
}

void EnsureAppFolders() {
    CreateAppFolder(GetDataDir());
    // A data folder made earlier by someone else's rules is made private as well.
    cw_platform::RestrictFolderMode(GetDataDir(), 0700);
    const std::string models = ReadModelsFolderOverride();
    CreateAppFolder(models.empty() ? GetDefaultModelsFolder() : models);
    CreateAppFolder(GetLogsFolder());
    CreateAppFolder(GetConfigFolder());
    CreateAppFolder(GetDataDir() + "/conversations");
    CreateAppFolder(GetCacheFolder());
    CreateAppFolder(GetKvSlotsFolder());
    const std::string workspace = ReadWorkspaceFolderOverride();
    if (workspace.empty()) MigrateLegacySharedFolders();
    CreateAppFolder(workspace.empty() ? GetDefaultWorkspaceFolder() : workspace);
}

void MigrateLegacySharedFolders() {
    const std::string root = GetUserRoot();
    if (root.empty()) return;
    const std::string shared = JoinPath(root, "Shared");
    static const char* const kNames[] = {"Workspace", "Documents", "Spreadsheets", "PDFs",
                                         "Word", "Filled Forms", "Extracted", "Scripts",
                                         "ToolOutputs", "Web Pages"};
    for (const char* name : kNames) {
        const std::string from = JoinPath(root, name);
        const std::string to = JoinPath(shared, name);
        if (!cw_platform::IsFolder(from) || cw_platform::PathExists(to)) continue;
        if (!CreateAppFolder(shared)) continue;
        int error = 0;
        cw_platform::MoveNoReplace(from, to, error);
    }
    const std::string downloads = JoinPath(root, "Downloads");
    if (cw_platform::IsFolder(downloads)) {
        std::error_code ec;
        if (std::filesystem::is_empty(downloads, ec) && !ec) std::filesystem::remove(downloads, ec);
    }
}

std::string JoinWxPathUtf8(const wxString& folder, const wxString& name) {
    return WxStringToUtf8(folder) + "/" + WxStringToUtf8(name);
}

bool SettingsConfig::Flush() { return m_config->Flush(false); }

std::string GetSettingsFilePath() {
    PrepareAppPaths();
    return WxStringToUtf8(wxFileConfig::GetLocalFileName(kAppName));
}

SettingsConfig OpenSettingsConfig() {
    PrepareAppPaths();
    SettingsHolder& holder = Settings();
    std::unique_lock<std::recursive_mutex> lock(holder.mutex);
    const wxString file = wxFileConfig::GetLocalFileName(kAppName);
    // A different file name means HOME or XDG_CONFIG_HOME changed (tests do): start over
    // on the new file rather than write the old one's contents into it.
    if (!holder.config || file != holder.file) {
        if (holder.config) {
            holder.config->Flush();
            delete holder.config;
            holder.config = nullptr;
        }
        const std::string folder = ParentDirectory(WxStringToUtf8(file));
        if (!folder.empty() && !cw_platform::IsFolder(folder)) {
            std::error_code ec;
            std::filesystem::create_directories(ParentDirectory(folder), ec);
            int error = 0;
            cw_platform::MakeFolder(folder, 0700, error);
        }
        // What a save killed between creating and renaming its temporary left behind.
        cw_platform::RemoveFile(WxStringToUtf8(file) + ".tmp");
        if (!folder.empty()) RemoveStaleAtomicTemporaries(folder);
        wxLogNull quiet; // an unreadable file is reported by its refused saves
        holder.config = new AtomicFileConfig(file);
        holder.file = file;
    }
    return SettingsConfig(std::move(lock), holder.config);
}

void CloseSettingsConfig() {
    SettingsHolder& holder = Settings();
    std::lock_guard<std::recursive_mutex> lock(holder.mutex);
    if (!holder.config) return;
    holder.config->Flush();
    delete holder.config;
    holder.config = nullptr;
    holder.file.clear();
}
