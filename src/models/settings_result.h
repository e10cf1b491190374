// What an accepted settings dialog reports to its main window: a model to switch to, one
// changed flag per value and the new values. The window applies it in one step
// (WindowActionsController::ApplySettingsResult), so the dialog and the window meet only here.
#pragma once

#include <string>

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
