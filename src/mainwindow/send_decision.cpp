/*
 * Decides what Send does from a snapshot of the window's state and leaves the doing to the caller.
 * DecideSend applies its tests in order and the first match wins, so a pending approval comes
 * before a turn that may not start, and a ready model before a switch to a remote one. What
 * remains goes to DecideLoad, which chooses between waiting, loading a file and explaining why
 * neither happens. Nothing is stored here; the only calls out are the two optional callbacks in
 * the situation.
 */
#include "mainwindow/send_decision.h"

const char kApprovalPendingNotice[] =
    "Approval is still pending. Use the buttons above, or type allow once (only this action), approve "
    "(this action and the rest of this chat, until Coralwing restarts) or deny (cancel it). Your draft "
    "is kept in the input box.";
const char kFinishingSetupNotice[] = "Model is ready — finishing setup, your message will send in a moment.";
const char kOtherWindowBusyNotice[] =
    "Model busy in another window — this reply will start when that response finishes.";
const char kStillLoadingNotice[] = "Model is still loading — your message will send when it's ready.";
const char kServerStillLoadingNotice[] = "Server is still loading the model. Please wait...";
const char kSavedModelMissingNotice[] = "The saved model for this conversation was not found. Choose a model "
                                        "from Settings or the model pill, then send again.";
const char kNoModelLoadedNotice[] =
    "No model is loaded. Choose a model from the model pill, then send again.";
const char kChatOpensAfterReplyNotice[] = "That chat opens when this reply ends. Stop ends the reply now.";
// The bytes \xE2\x86\x92 are an arrow in UTF-8. The space after them ends the escape: a C directly
// behind would be read as one more hex digit.
const char kNoModelInstalledNotice[] =
    "No model is installed yet. Click the model name at the top of the window to download one, or add an AI "
    "provider in Settings \xE2\x86\x92 Connections, then send again.";
const char kInterruptForRemoteQuestion[] = "Another window is generating on the local model. Activating this "
                                           "conversation's remote model will interrupt it.\n\nSwitch anyway?";
const char kInterruptForLoadQuestion[] = "Another window is generating on the local model. Loading this "
                                         "conversation's model will interrupt it.\n\nLoad anyway?";

namespace {

// A prefix test: rfind limited to position 0 cannot match further in.
bool IsRemote(const std::string& modelId) {
    return modelId.rfind("remote:", 0) == 0;
}

SendDecision Say(SendAction action, std::string notice) {
    SendDecision d;
    d.action = action;
    d.notice = std::move(notice);
    return d;
}

// The message waits for a local model: which one loads, or why none can.
SendDecision DecideLoad(const SendSituation& s) {
    // Without a fileExists callback every path counts as missing.
    const auto exists = [&](const std::string& path) { return s.fileExists && s.fileExists(path); };
    SendDecision d;
    // Set for every outcome below, notices included.
    d.takePendingModel = true;
    const bool loading = !s.currentModel.empty() && s.activeTargetLocal && s.serviceState == MODEL_STATE_LOADING;
    if (loading && s.pendingModelPath == s.currentModel) {
        // The conversation's model is the one loading (the start-up check's): wait for it.
        d.action = SendAction::Park;
        d.modelPath = s.currentModel;
        return d;
    }
    // Tested before the plain loading case, so a pending model that differs from the one loading
    // is not held up by it.
    if (!s.pendingModelPath.empty()) {
        const bool found = exists(s.pendingModelPath);
        // The question is asked only when a load would really follow.
        if (found && s.otherWindowBusyOnLocal)
            d.confirm = kInterruptForLoadQuestion;
        d.action = found ? SendAction::LoadModel : SendAction::Notice;
        if (found)
            d.modelPath = s.pendingModelPath;
        else
            d.notice = kSavedModelMissingNotice;
        return d;
    }
    if (loading) {
        d.action = SendAction::Park;
        d.modelPath = s.currentModel;
        return d;
    }
    if (!s.currentModel.empty() && s.activeTargetLocal && s.serviceState == MODEL_STATE_FAILED) {
        // Nothing is loading it: this message starts the model again.
        d.action = SendAction::LoadModel;
        d.modelPath = s.currentModel;
        return d;
    }
    const bool neverLoaded = s.serviceState == MODEL_STATE_NONE;
    // Only an empty currentModel with a stopped or never-used service gets past this test.
    if (!s.currentModel.empty() || (s.serviceState != MODEL_STATE_STOPPED && !neverLoaded)) {
        d.action = SendAction::Notice;
        d.notice = kServerStillLoadingNotice;
        return d;
    }
    // Stopped, or nothing was ever loaded in this process.
    if (!neverLoaded && IsRemote(s.selection)) {
        d.action = SendAction::Notice;
        d.notice = kServerStillLoadingNotice;
        return d;
    }
    if (!IsRemote(s.requestModelId) && exists(s.requestModelId)) {
        d.action = SendAction::LoadModel;
        d.modelPath = s.requestModelId;
        return d;
    }
    // A missing anyLocalModel callback counts as having a model, which gives kNoModelLoadedNotice.
    d.action = SendAction::Notice;
    // Without a model file the pill offers no picker: it opens the downloader.
    d.notice = !s.anyLocalModel || s.anyLocalModel() ? kNoModelLoadedNotice : kNoModelInstalledNotice;
    return d;
}

} // namespace

SendDecision DecideSend(const SendSituation& s) {
    const bool hasContent = s.hasText || s.hasAttachments;
    // remoteActivated skips this whole block, so a call made with it set cannot answer
    // ActivateRemote.
    if (!s.remoteActivated) {
        // Attachments without text get the default decision here, not the notice.
        if (s.approvalPending) {
            // The window took a typed answer before asking; any other text stays as the draft.
            return s.hasText ? Say(SendAction::KeepDraft, kApprovalPendingNotice) : SendDecision{};
        }
        if (!s.mayStart)
            return {};
        // Ahead of the content test, so a message already queued is answered for even when the
        // input is empty.
        if (s.queued && s.probePending)
            return Say(SendAction::InsertNotice, kFinishingSetupNotice);
        if (!hasContent)
            return {};
        if (s.ready) {
            // The local server serves one request at a time: say why the reply may wait.
            return Say(SendAction::Start,
                       s.activeTargetLocal && s.otherWindowBusyOnLocal ? kOtherWindowBusyNotice : "");
        }
        if (s.selectionDiffersFromActive) {
            // An unmatched saved model is reported before any switch is considered.
            if (s.savedModelUnmatched)
                return Say(SendAction::Notice, s.unmatchedModelMessage);
            SendDecision d;
            d.action = SendAction::ActivateRemote;
            if (s.otherWindowBusyOnLocal)
                d.confirm = kInterruptForRemoteQuestion;
            return d;
        }
    } else if (!hasContent) {
        return {};
    }
    // The window offers a started text to its command handler first.
    if (s.ready)
        return Say(SendAction::Start, "");
    // A message is already waiting, so no second load is decided.
    if (s.queued)
        return Say(SendAction::InsertNotice, kStillLoadingNotice);
    return DecideLoad(s);
}

// DecideLoad returns a path and no notice when it picks a load; this builds such a text from a
// display name.
std::string LoadingModelNotice(const std::string& modelDisplayName) {
    return "Loading " + modelDisplayName + "… your message will send when it's ready.";
}
