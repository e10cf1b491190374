/*
 * Checks what pressing Send leads to, as a pure decision over a snapshot of the window's state.
 * Every case starts from the same base situation, changes a few fields, and compares all five
 * fields of the returned decision: action, notice, model path, question to confirm and whether the
 * pending model is taken. Many cases set several conditions at once and so fix which one wins. A
 * second test pins the wording of notices shown to the user.
 */
#include "mainwindow/send_decision.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

// The first two paths are in the set of existing files that Typed sets up. The cases use
// /models/gone.gguf, which is not in it, for a model that has disappeared.
const std::string kLocalModel = "/models/a.gguf";
const std::string kOtherModel = "/models/b.gguf";
const std::string kRemote = "remote:ep/gpt";

// A window with a message typed, nothing loaded, and the model files on disk.
SendSituation Typed() {
    SendSituation s;
    s.hasText = true;
    s.activeTargetLocal = true;
    s.serviceState = MODEL_STATE_NONE;
    s.requestModelId = kLocalModel;
    // The lambda uses this set without capturing it, which works because the set is static. The
    // function is kept in the returned situation and runs after Typed has ended, so a plain local
    // set would be gone by then.
    static const std::set<std::string> files = {kLocalModel, kOtherModel};
    s.fileExists = [](const std::string& path) { return files.count(path) > 0; };
    return s;
}

// The setter edits a fresh base situation, and the remaining fields are the expected decision. An
// empty string means that the decision must leave that text empty.
struct Case {
    const char* name;
    std::function<void(SendSituation&)> set;
    SendAction action;
    std::string notice;
    std::string modelPath;
    std::string confirm;
    bool takePending;
};

TEST(SendDecision, WhatSendDoes) {
    // Rows that end before a local model is considered expect takePending to be false, as does the
    // row for a message already queued. All later rows expect true, even those that end in a
    // notice.
    const Case cases[] = {
        // What keeps the window from starting anything.
        {"approval pending keeps the draft", [](SendSituation& s) { s.approvalPending = true; },
         SendAction::KeepDraft, kApprovalPendingNotice, "", "", false},
        {"approval pending, nothing typed",
         [](SendSituation& s) {
             // Attachments without text are not a draft worth a notice here, so the same pending
             // approval now results in nothing at all.
             s.approvalPending = true;
             s.hasText = false;
             s.hasAttachments = true;
         },
         SendAction::Nothing, "", "", "", false},
        {"busy window", [](SendSituation& s) { s.mayStart = false; }, SendAction::Nothing, "", "", "", false},
        {"queued and probing, even with nothing typed",
         [](SendSituation& s) {
             // hasText is false, yet a notice is expected: this check has to come before the one
             // for an empty message, or the user would get no answer.
             s.queued = s.probePending = true;
             s.hasText = false;
         },
         SendAction::InsertNotice, kFinishingSetupNotice, "", "", false},
        {"nothing typed or attached", [](SendSituation& s) { s.hasText = false; }, SendAction::Nothing, "",
         "", "", false},
        // A ready model starts the turn.
        {"ready", [](SendSituation& s) { s.ready = true; }, SendAction::Start, "", "", "", false},
        {"ready, attachments only",
         [](SendSituation& s) {
             // Attachments alone are enough to start a turn, unlike in the pending approval case
             // above.
             s.ready = true;
             s.hasText = false;
             s.hasAttachments = true;
         },
         SendAction::Start, "", "", "", false},
        {"ready, another window generates locally",
         [](SendSituation& s) { s.ready = s.otherWindowBusyOnLocal = true; }, SendAction::Start,
         kOtherWindowBusyNotice, "", "", false},
        {"ready remote target, another window generates locally",
         [](SendSituation& s) {
             // The other window's local generation does not slow a remote target, so the notice of
             // the previous case is absent.
             s.ready = s.otherWindowBusyOnLocal = true;
             s.activeTargetLocal = false;
         },
         SendAction::Start, "", "", "", false},
        // The conversation's own model is another one.
        {"remote selection to activate", [](SendSituation& s) { s.selectionDiffersFromActive = true; },
         SendAction::ActivateRemote, "", "", "", false},
        {"remote selection, another window generates locally",
         [](SendSituation& s) { s.selectionDiffersFromActive = s.otherWindowBusyOnLocal = true; },
         SendAction::ActivateRemote, "", "", kInterruptForRemoteQuestion, false},
        {"saved model matches no connection",
         [](SendSituation& s) {
             // The unmatched flag wins over activating a remote model, and the prepared message is
             // passed on unchanged as the notice.
             s.selectionDiffersFromActive = s.savedModelUnmatched = true;
             s.unmatchedModelMessage = "unmatched";
         },
         SendAction::Notice, "unmatched", "", "", false},
        {"after the remote switch, ready",
         [](SendSituation& s) {
             // remoteActivated marks the second pass after the switch. It overrides the pending
             // approval, which would otherwise keep the draft, and it also drops the notice about
             // the other window, although activeTargetLocal is still true from the base.
             s.remoteActivated = s.ready = s.otherWindowBusyOnLocal = true;
             s.approvalPending = true; // asked and answered the first time
         },
         SendAction::Start, "", "", "", false},
        // Not ready: queue the message for a local model, or say why not.
        {"already queued", [](SendSituation& s) { s.queued = true; }, SendAction::InsertNotice,
         kStillLoadingNotice, "", "", false},
        {"the conversation's model is loaded for it",
         [](SendSituation& s) { s.pendingModelPath = kOtherModel; }, SendAction::LoadModel, "", kOtherModel,
         "", true},
        {"the conversation's model, another window generates",
         [](SendSituation& s) {
             // The decision does not ask anything itself. It returns the load and the question
             // together, so the caller can ask before it interrupts the other window.
             s.pendingModelPath = kOtherModel;
             s.otherWindowBusyOnLocal = true;
         },
         SendAction::LoadModel, "", kOtherModel, kInterruptForLoadQuestion, true},
        {"the conversation's model is gone",
         [](SendSituation& s) { s.pendingModelPath = "/models/gone.gguf"; }, SendAction::Notice,
         kSavedModelMissingNotice, "", "", true},
        {"a local model is loading",
         [](SendSituation& s) {
             // The model is already on its way, so the message is parked for it and no second load
             // is started.
             s.currentModel = kLocalModel;
             s.serviceState = MODEL_STATE_LOADING;
         },
         SendAction::Park, "", kLocalModel, "", true},
        {"the conversation's model is the one loading: the message waits for that load",
         [](SendSituation& s) {
             // A pending path normally leads to a load. Here it equals the model being loaded, and
             // loading again would restart work already under way.
             s.pendingModelPath = s.currentModel = kLocalModel;
             s.serviceState = MODEL_STATE_LOADING;
         },
         SendAction::Park, "", kLocalModel, "", true},
        {"another model loads than the conversation's: the conversation's is loaded",
         [](SendSituation& s) {
             // The load in progress is for a different file, so waiting for it would send the
             // message to the wrong model.
             s.pendingModelPath = kOtherModel;
             s.currentModel = kLocalModel;
             s.serviceState = MODEL_STATE_LOADING;
         },
         SendAction::LoadModel, "", kOtherModel, "", true},
        {"the local server failed and nothing loads it: the message starts it again",
         [](SendSituation& s) {
             // currentModel names what to start again. The last row has the same failed state with
             // no current model and gets a notice instead.
             s.currentModel = kLocalModel;
             s.serviceState = MODEL_STATE_FAILED;
         },
         SendAction::LoadModel, "", kLocalModel, "", true},
        {"loading while a remote target is active",
         [](SendSituation& s) {
             // With a remote target active, the local model is not taken as the one to wait for,
             // so the message is not parked.
             s.currentModel = kLocalModel;
             s.activeTargetLocal = false;
         },
         SendAction::Notice, kServerStillLoadingNotice, "", "", true},
        {"nothing ever loaded: the configured model", [](SendSituation&) {}, SendAction::LoadModel, "",
         kLocalModel, "", true},
        {"nothing ever loaded, the configured model is missing",
         [](SendSituation& s) { s.requestModelId = "/models/gone.gguf"; }, SendAction::Notice,
         kNoModelLoadedNotice, "", "", true},
        {"nothing ever loaded, no model file at all: the downloader",
         [](SendSituation& s) {
             // Typed does not touch anyLocalModel. With that field left alone, the same missing
             // path gives kNoModelLoadedNotice in the row above; the answer false switches to the
             // notice about installing one.
             s.requestModelId = "/models/gone.gguf";
             s.anyLocalModel = [] { return false; };
         },
         SendAction::Notice, kNoModelInstalledNotice, "", "", true},
        {"nothing ever loaded, a remote selection",
         [](SendSituation& s) { s.selection = s.requestModelId = kRemote; }, SendAction::Notice,
         kNoModelLoadedNotice, "", "", true},
        {"stopped: the configured model", [](SendSituation& s) { s.serviceState = MODEL_STATE_STOPPED; },
         SendAction::LoadModel, "", kLocalModel, "", true},
        {"stopped with a remote selection",
         [](SendSituation& s) {
             // requestModelId still names an existing local file, but the remote selection keeps
             // it from being loaded in its place.
             s.serviceState = MODEL_STATE_STOPPED;
             s.selection = kRemote;
         },
         SendAction::Notice, kServerStillLoadingNotice, "", "", true},
        {"stopped, the configured model is missing",
         [](SendSituation& s) {
             // The stopped state falls back to the configured model as well, and that file has to
             // exist, just as when nothing was ever loaded.
             s.serviceState = MODEL_STATE_STOPPED;
             s.requestModelId = "/models/gone.gguf";
         },
         SendAction::Notice, kNoModelLoadedNotice, "", "", true},
        {"failed with no model", [](SendSituation& s) { s.serviceState = MODEL_STATE_FAILED; },
         SendAction::Notice, kServerStillLoadingNotice, "", "", true},
    };
    for (const Case& c : cases) {
        // A new base for each row keeps the changes of one case from leaking into the next.
        SendSituation s = Typed();
        c.set(s);
        const SendDecision d = DecideSend(s);
        EXPECT_EQ(d.action, c.action) << c.name;
        EXPECT_EQ(d.notice, c.notice) << c.name;
        EXPECT_EQ(d.modelPath, c.modelPath) << c.name;
        EXPECT_EQ(d.confirm, c.confirm) << c.name;
        EXPECT_EQ(d.takePendingModel, c.takePending) << c.name;
    }
}

TEST(SendDecision, TextsAreTheUsersOwn) {
    EXPECT_EQ(LoadingModelNotice("tiny-q4_k_m"),
              "Loading tiny-q4_k_m\xE2\x80\xA6 your message will send when it's ready.");
    // The conversion to std::string makes this a comparison of the text; two C strings would be
    // compared by address.
    EXPECT_EQ(std::string(kNoModelInstalledNotice),
              "No model is installed yet. Click the model name at the top of the window to download one, or add "
              "an AI provider in Settings \xE2\x86\x92 Connections, then send again.");
    EXPECT_EQ(std::string(kFinishingSetupNotice),
              "Model is ready \xE2\x80\x94 finishing setup, your message will send in a moment.");
}

} // namespace
