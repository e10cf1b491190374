/*
 * Keeps the settings in memory, moves them to and from the shared settings file, and creates the
 * two connection stores on demand. Start-up runs logging first, then the settings, then the
 * first-run check. The model, address and active target are linked: the setters here update them
 * together, so writing one field directly can leave the others behind. Each access to the settings
 * file goes through a SettingsConfig, which holds the settings lock for as long as it lives.
 */
#include "app/app_state.h"

#include "app/app_folders.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "connections/endpoint_store.h"
#include "connections/secrets_store.h"
#include "app/local_models.h"

#include <wx/fileconf.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

// An absent key and a stored empty text both return ""; present is what tells them apart.
std::string ReadString(SettingsConfig& config, const char* key, bool* present = nullptr) {
    wxString value;
    const bool found = config->Read(key, &value);
    if (present) *present = found;
    return found ? WxStringToUtf8(value) : std::string();
}

// The field is assigned only after a successful read, so an absent key keeps the default already
// in it.
void ReadBool(SettingsConfig& config, const char* key, bool& field) {
    bool value = field;
    if (config->Read(key, &value)) field = value;
}

// A positive stored number, clamped; zero, negative or unreadable leaves the default.
void ReadClamped(SettingsConfig& config, const char* key, int low, int high, int& field) {
    // Clamping happens on the long, before the cast to int, so a large number cannot wrap. For
    // ContextLength, 300000 becomes 262144 and 100 becomes 4096, while 0 leaves the field alone.
    long value = 0;
    if (config->Read(key, &value) && value > 0) field = static_cast<int>(std::clamp<long>(value, low, high));
}

} // namespace

AppState::AppState() : theme(BuildNordTheme()) {
    model = default_model;
    api_base_url = default_api_base_url;
    // Built last because it takes both values set above.
    active_target = MakeLocalChatTarget(api_base_url, model);
}

AppState::~AppState() {
    LogInfo(logger, "Application shutting down");
    // The endpoint store was handed a plain pointer to the secrets store, so it is released first.
    endpoint_store.reset();
    secrets_store.reset();
}

// The two try blocks fail differently. Without logging the application still starts, with a null
// logger; an exception while loading settings or checking the first run makes this return false.
bool AppState::Initialize() {
    try {
        SetUpLogging(*this);
    } catch (...) {
        logger = nullptr;
        std::fputs("Coralwing: file logger unavailable (log file locked or logs dir not writable); "
                   "continuing without file logging.\n",
                   stderr);
    }
    try {
        LoadSettings();
        LogInfo(logger, "Application started - Model: " + model + ", API: " + MaskUrlCredentials(api_base_url) +
                            ", Theme: " + theme.name);
        // A user who already has local models skips the first-run onboarding.
        if (IsFirstRun() && !ListLocalModelPaths().empty()) MarkFirstRunCompleted();
        return true;
    } catch (const std::exception& e) {
        LogError(logger, std::string("Failed to initialize application state: ") + e.what());
        return false;
    }
}

void AppState::LoadSettings() {
    {
        // The inner block ends the settings lock before the fallbacks and the target are worked
        // out.
        SettingsConfig config = OpenSettingsConfig();
        bool present = false;
        std::string value = ReadString(config, "Model", &present);
        // A key that is present but empty does overwrite the field here; the checks after the
        // block then put the default back.
        if (present) model = value;
        value = ReadString(config, "ApiBaseUrl", &present);
        if (present) api_base_url = value;
        value = ReadString(config, "Theme", &present);
        if (present) theme = ResolveTheme(value);
        ReadClamped(config, "ContextLength", 4096, 262144, context_length);
        ReadClamped(config, "ChatFontSize", 10, 24, chat_font_size);
        ReadBool(config, "AgentDefaultOn", agent_default_on);
        ReadBool(config, "ContextMeterOn", context_meter_on);
        ReadBool(config, "ContextHudOpen", context_hud_open);
        ReadBool(config, "KvCacheQ8", kv_cache_q8);
        ReadBool(config, "MtpEnabled", mtp_enabled);
        // Read separately from the clamped values because of the special 12. A stored 2 becomes 4
        // and 100 becomes 60; zero and negative numbers change nothing.
        long steps = 0;
        // 12 was an older default; a stored 12 means "never chosen" and keeps today's.
        if (config->Read("AgentMaxToolSteps", &steps) && steps > 0 && steps != 12)
            agent_max_tool_steps = static_cast<int>(std::clamp<long>(steps, 4, 60));
    }
    if (model.empty()) model = default_model;
    if (api_base_url.empty()) api_base_url = default_api_base_url;
    // The constructor built the target from the defaults, so it must be rebuilt from the loaded
    // values.
    active_target = MakeLocalChatTarget(api_base_url, model);
}

// The writes only change the shared settings object; the single Flush then commits them to disk
// together. If it fails, the new values stay in that object, and a later Flush from any caller
// tries to write them again.
void AppState::SaveSettings() {
    try {
        SettingsConfig config = OpenSettingsConfig();
        config->Write("Model", wxString::FromUTF8(model));
        // A password in the address never reaches the file in the clear.
        config->Write("ApiBaseUrl", wxString::FromUTF8(MaskUrlCredentials(api_base_url)));
        config->Write("Theme", wxString::FromUTF8(theme.name));
        config->Write("ContextLength", static_cast<long>(context_length));
        config->Write("ChatFontSize", static_cast<long>(chat_font_size));
        config->Write("AgentDefaultOn", agent_default_on);
        config->Write("ContextMeterOn", context_meter_on);
        config->Write("ContextHudOpen", context_hud_open);
        config->Write("KvCacheQ8", kv_cache_q8);
        config->Write("MtpEnabled", mtp_enabled);
        config->Write("AgentMaxToolSteps", static_cast<long>(agent_max_tool_steps));
        if (!config.Flush()) {
            LogError(logger, "Failed to save settings: the settings file could not be written");
            return;
        }
        LogInfo(logger, "Settings saved - Model: " + model + ", API: " + MaskUrlCredentials(api_base_url) +
                            ", Theme: " + theme.name + ", CtxSize: " + std::to_string(context_length) +
                            ", FontSize: " + std::to_string(chat_font_size));
    } catch (const std::exception& e) {
        LogError(logger, std::string("Failed to save settings: ") + e.what());
    }
}

void AppState::SetModel(const std::string& m) {
    if (m == model) return;
    const std::string old = model;
    model = m;
    // Only the model changes in the target, so a remote connection stays selected.
    active_target.model = m;
    LogInfo(logger, "Model changed from '" + old + "' to '" + m + "'");
}

void AppState::SetApiBaseUrl(const std::string& url) {
    if (url == api_base_url) return;
    const std::string old = api_base_url;
    api_base_url = url;
    // Replaces the whole target with a local one, so a remote target chosen earlier is dropped,
    // not just readdressed.
    active_target = MakeLocalChatTarget(url, model);
    LogInfo(logger, "API URL changed from '" + MaskUrlCredentials(old) + "' to '" + MaskUrlCredentials(url) + "'");
}

void AppState::SetActiveTarget(const ChatTarget& target) {
    // Stored before the address is compared, since two targets can share an address and still
    // differ in other fields.
    active_target = target;
    if (target.base_url == api_base_url) return;
    const std::string old = api_base_url;
    api_base_url = target.base_url;
    LogInfo(logger, "Active endpoint changed from '" + MaskUrlCredentials(old) + "' to '" +
                        MaskUrlCredentials(api_base_url) + "' (" + (target.is_local ? "local" : "remote") + ")");
}

void AppState::SetChatFontSize(int points) {
    // Clamping comes before the comparison: with the size at 24, a request for 30 counts as no
    // change and saves nothing.
    points = std::clamp(points, 10, 24);
    if (points == chat_font_size) return;
    const int old = chat_font_size;
    chat_font_size = points;
    SaveSettings();
    LogInfo(logger, "Chat font size changed from " + std::to_string(old) + " to " + std::to_string(points) + "pt");
}

void AppState::SetTheme(const std::string& id) {
    if (id == theme.name) return;
    const std::string old = theme.name;
    // The theme must be replaced before SaveSettings, which writes the name found in the field.
    theme = ResolveTheme(id);
    SaveSettings();
    LogInfo(logger, "Theme changed from '" + old + "' to '" + id + "'");
}

bool AppState::UpdateModelAndApi(const std::string& m, const std::string& url, bool* modelChanged,
                                 bool* apiChanged) {
    // Both differences are taken before the setters overwrite the fields they compare with. The
    // two output flags may be null, and are filled in even when the result is false.
    const bool modelDiffers = m != model;
    const bool urlDiffers = url != api_base_url;
    if (modelChanged) *modelChanged = modelDiffers;
    if (apiChanged) *apiChanged = urlDiffers;
    if (!modelDiffers && !urlDiffers) return false;
    // The model goes first, because SetApiBaseUrl builds the new target from the current model.
    SetModel(m);
    SetApiBaseUrl(url);
    SaveSettings();
    LogInfo(logger, std::string("Settings updated - Model changed: ") + (modelDiffers ? "Yes" : "No") +
                        ", API changed: " + (urlDiffers ? "Yes" : "No"));
    return true;
}

// The store is kept even when loading fails, so later calls return the same object without another
// load or warning. A failed load that does not block saving is not logged.
SecretsStore* AppState::GetSecretsStore() {
    if (!secrets_store) {
        secrets_store = std::make_unique<SecretsStore>();
        if (!secrets_store->Load() && secrets_store->IsSaveBlocked())
            LogWarning(logger, "secrets.json failed to load (" + secrets_store->GetLoadError() +
                                   "); saving API keys is blocked until it is fixed or reset from Connections.");
    }
    return secrets_store.get();
}

EndpointStore* AppState::GetEndpointStore() {
    if (!endpoint_store) {
        endpoint_store = std::make_unique<EndpointStore>();
        // Creates the secrets store if it does not exist yet, and attaches it before the endpoints
        // are loaded.
        endpoint_store->SetSecretsStore(GetSecretsStore());
        if (!endpoint_store->Load() && endpoint_store->IsSaveBlocked())
            LogWarning(logger, "endpoints.json failed to load (" + endpoint_store->GetLoadError() +
                                   "); saving connections is blocked until it is fixed or reset from Connections.");
    }
    return endpoint_store.get();
}

// Sets this one key and leaves the in-memory fields unsaved; a failed write is ignored.
void AppState::SaveInputAreaHeight(int height) {
    SettingsConfig config = OpenSettingsConfig();
    config->Write("InputAreaHeight", height);
    config.Flush();
}

std::string AppState::LoadLastSelection() {
    SettingsConfig config = OpenSettingsConfig();
    return ReadString(config, "LastSelection");
}

void AppState::SaveLastSelection(const std::string& selection) {
    {
        // The block releases the settings lock before the log line is written.
        SettingsConfig config = OpenSettingsConfig();
        config->Write("LastSelection", wxString::FromUTF8(selection));
        config.Flush();
    }
    LogInfo(logger, "Last selection saved: " + selection);
}

std::vector<std::string> AppState::LoadCollapsedProjects() {
    std::string joined;
    {
        SettingsConfig config = OpenSettingsConfig();
        joined = ReadString(config, "CollapsedProjects");
    }
    std::vector<std::string> items;
    size_t start = 0;
    // Empty pieces are skipped, so "a,,b" gives "a" and "b". The last piece ends at the text's
    // size, which moves start one past it and stops the loop; an empty text takes one pass and
    // yields nothing.
    while (start <= joined.size()) {
        size_t comma = joined.find(',', start);
        if (comma == std::string::npos) comma = joined.size();
        if (comma > start) items.push_back(joined.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

void AppState::SaveCollapsedProjects(const std::vector<std::string>& projects) {
    std::string joined;
    // The comma goes before each item but the first, so "a" and "b" become "a,b". An empty list
    // stores "", which loads as an empty list again.
    for (size_t i = 0; i < projects.size(); ++i) joined += (i ? "," : "") + projects[i];
    SettingsConfig config = OpenSettingsConfig();
    config->Write("CollapsedProjects", wxString::FromUTF8(joined));
    config.Flush();
}

bool AppState::IsFirstRun() {
    SettingsConfig config = OpenSettingsConfig();
    // Stays false when the key is absent, so a new settings file counts as a first run.
    bool completed = false;
    config->Read("FirstRunCompleted", &completed);
    return !completed;
}

void AppState::MarkFirstRunCompleted() {
    {
        SettingsConfig config = OpenSettingsConfig();
        config->Write("FirstRunCompleted", true);
        // Flushed at once, so the mark does not depend on a later SaveSettings, which does not
        // write this key.
        config.Flush();
    }
    LogInfo(logger, "First-run onboarding completed");
}
