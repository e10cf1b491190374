// What every main window of the process shares: the application state, the one model
// service, and four registries kept for the life of the process and never saved. The
// application object owns one and installs it; tests install their own. GUI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Poco {
class Logger;
}
struct AppState;
class ModelService;
class wxWindow;

struct AppContext {
    AppState* appState = nullptr;
    ModelService* modelService = nullptr;
    // Each main window's open conversation, by path key.
    std::map<wxWindow*, std::string> windowConversationKeys;
    // Conversations answered with allow-always, by path key.
    std::set<std::string> allowAlwaysConversations;
    // Folders granted to a conversation, by its path key.
    std::map<std::string, std::vector<std::string>> grantedFoldersByConversation;
    // The tool folder the user chose for a conversation with /cd, by its path key.
    std::map<std::string, std::string> chosenToolCwdByConversation;
    // Opens one more main window (Ctrl+Shift+N); empty when the process cannot.
    std::function<void()> openNewWindow;
    // The first window runs the start-up model check; tests of other behaviour turn it off
    // (the window then only shows the pill).
    bool runStartupModelCheck = true;
};

// The installed context; null before the application installs one.
AppContext* GetAppContext();
void SetAppContext(AppContext* context);

// The names of the single-instance check and of the new-window request.
std::string SingleInstanceName(const std::string& userId);
inline constexpr const char* kOpenNewWindowEventName = "Local\\Coralwing.OpenNewWindow";
inline constexpr int kNewWindowRetryCount = 20;
inline constexpr const char* kNewWindowNoAnswerText =
    "Coralwing is already running, but it did not respond to the new-window request.\n\n"
    "Use Ctrl+Shift+N in the existing window to open another one.";

// A second launch asks the first instance for a window: up to tries attempts, delay apart.
// True when one was accepted.
bool RequestNewWindowFromRunningInstance(int tries, std::chrono::milliseconds delay);

// Waits up to timeout for registered background work; logs the "Exit: " warning when some
// remains. Returns what is left.
int DrainBackgroundWork(std::chrono::milliseconds timeout, Poco::Logger* logger);

// Removes what an earlier update left in the update folder, keeping "install.log". Only a
// real folder of ours is touched; every error is ignored.
void CleanupUpdateFolder();
std::string UpdateFolderPath();
