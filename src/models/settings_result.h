// What an accepted settings dialog reports to its main window: a model to switch to, one
// changed flag per value and the new values. The window applies it in one step
// (SettingsController::ApplySettingsResult), so the dialog and the window meet only here.
#pragma once

#include <string>

// The values a settings dialog opens with.
struct SettingsValues {
    std::string modelPath;       // the model in use (an id or a local file)
    std::string loadedModelPath; // the file the local server serves now; may be empty
    std::string themeId;
    int contextLength = 8192;
    int chatFontSize = 15;
    bool agentDefaultOn = false;
    bool contextMeterOn = true;
    bool kvCacheQ8 = true;
    bool mtpEnabled = true;
};

struct SettingsResult {
    std::string modelToSwitchTo; // a model id chosen in the connections dialog; may be empty
    bool modelChanged = false;
    std::string modelPath; // the chosen local model file, with modelChanged
    bool modelsFolderChanged = false;
    bool contextLengthChanged = false;
    bool kvCacheChanged = false;
    bool mtpChanged = false;
    bool themeChanged = false;
    bool fontSizeChanged = false;
    bool agentDefaultChanged = false;

    int contextLength = 8192;
    bool kvCacheQ8 = true;
    bool mtpEnabled = true;
    int fontSize = 15;
    bool agentDefaultOn = false;
    bool contextMeterOn = true;
    std::string themeId;
};
