// The one application-state object of the process: the loaded settings, the default
// connection, the current theme, the application logger and the two connection stores.
// Created first and destroyed last by the application; GUI thread only.
//
// The fields kept in memory are read from the settings file once (Initialize) and reach
// it only through SaveSettings, which writes all eleven keys together. The other keys
// (selection, collapsed groups, first run, input height) are read afresh at every call.
#pragma once

#include "app/chat_target.h"
#include "app/themes.h"

#include <memory>
#include <string>
#include <vector>

namespace Poco {
class Logger;
}
class SecretsStore;
class EndpointStore;

struct AppState {
    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    std::string model;
    std::string api_base_url = "http://127.0.0.1:8384";
    ChatTarget active_target;
    std::string default_model;
    std::string default_api_base_url = "http://127.0.0.1:8384";
    int context_length = 8192;
    int chat_font_size = 15;
    bool agent_default_on = false;
    bool context_meter_on = true;
    bool context_hud_open = false;
    bool kv_cache_q8 = true;
    bool mtp_enabled = true;
    int agent_max_tool_steps = 40;
    Poco::Logger* logger = nullptr; // null when logging is unavailable
    ThemeData theme;
    std::unique_ptr<SecretsStore> secrets_store;
    std::unique_ptr<EndpointStore> endpoint_store;

    // Log set-up, settings, first-run fix-up; false when reading the settings failed.
    bool Initialize();
    void LoadSettings();
    void SaveSettings();

    std::string GetModel() const { return model; }
    // These change memory only.
    void SetModel(const std::string& model);
    void SetApiBaseUrl(const std::string& url);
    void SetActiveTarget(const ChatTarget& target);
    // These save when the value changes.
    void SetChatFontSize(int points);
    void SetTheme(const std::string& id);
    // Sets both and saves; false (nothing done) when neither changed.
    bool UpdateModelAndApi(const std::string& model, const std::string& url, bool* modelChanged,
                           bool* apiChanged);

    // Created and loaded on first use; never null.
    SecretsStore* GetSecretsStore();
    EndpointStore* GetEndpointStore();

    void SaveInputAreaHeight(int height);
    std::string LoadLastSelection();
    void SaveLastSelection(const std::string& selection);
    std::vector<std::string> LoadCollapsedProjects();
    void SaveCollapsedProjects(const std::vector<std::string>& projects);
    bool IsFirstRun();
    void MarkFirstRunCompleted();
};
