// What Send does with the composer's message, decided from a snapshot of the window: show a
// notice, keep the draft, switch to the conversation's remote model, start the request, or
// queue the message while a local model loads. The window gathers the snapshot, asks once
// (twice after a remote switch) and carries out the answer. Pure; any thread.
#pragma once

#include "runtime/model_service.h"

#include <functional>
#include <string>

struct SendSituation {
    bool approvalPending = false; // a tool approval waits for the user's answer
    bool mayStart = true;         // no turn, save recovery or agent turn in progress
    bool queued = false;          // a message already waits for the model
    bool probePending = false;    // ... and the model is up, its tool protocol not yet known
    bool hasText = false;         // the message text, leading blanks removed, is not empty
    bool hasAttachments = false;
    bool ready = false; // the service is ready and serves this window's model
    bool activeTargetLocal = false;
    bool otherWindowBusyOnLocal = false;
    bool selectionDiffersFromActive = false; // the conversation's model is not the active one
    bool savedModelUnmatched = false;        // the conversation names a model that is not here
    std::string unmatchedModelMessage;       // the switcher's text for that case
    // Set for the second question, after the window activated the remote selection.
    bool remoteActivated = false;
    std::string pendingModelPath; // the conversation's local model, still to be loaded
    std::string currentModel;     // the service's model
    ModelServiceState serviceState = MODEL_STATE_NONE;
    std::string selection;                              // the switcher's selection
    std::string requestModelId;                         // the model id a request would name
    std::function<bool(const std::string&)> fileExists; // a regular file at the path
    std::function<bool()> anyLocalModel;                // a model file in the models folder
};

enum class SendAction {
    Nothing,        // nothing to send, or the window may not start a turn now
    KeepDraft,      // show the notice, keep the draft, focus the composer
    InsertNotice,   // the notice above the active reply, nothing more
    Notice,         // the notice, nothing more
    ActivateRemote, // activate the conversation's remote selection, then ask again
    Start,          // the user turn and its request, after the notice when there is one
    LoadModel,      // queue the message and load modelPath
    Park,           // queue the message for modelPath, which is loading already
};

struct SendDecision {
    SendAction action = SendAction::Nothing;
    std::string notice;
    // A yes/no question ("Model Switch") the user must answer yes before anything is done.
    std::string confirm;
    std::string modelPath;         // LoadModel and Park
    bool takePendingModel = false; // the switcher's pending model is used up (after confirm)
};

SendDecision DecideSend(const SendSituation& situation);

// "Loading <name>… your message will send when it's ready."
std::string LoadingModelNotice(const std::string& modelDisplayName);

extern const char kApprovalPendingNotice[];
extern const char kFinishingSetupNotice[];
extern const char kOtherWindowBusyNotice[];
extern const char kStillLoadingNotice[];
extern const char kServerStillLoadingNotice[];
extern const char kSavedModelMissingNotice[];
extern const char kNoModelLoadedNotice[];
extern const char kNoModelInstalledNotice[];
extern const char kInterruptForRemoteQuestion[];
extern const char kInterruptForLoadQuestion[];
// A chat picked in the sidebar while a reply still arrives.
extern const char kChatOpensAfterReplyNotice[];
