/*
 * Brings the GUI process up in a fixed order and takes it down again. OnInit lets only the first
 * instance past the lock, then builds the state, the model service that uses it and the context
 * that points to both, and last the first window and the listener for later launches. Signals and
 * new-window requests reach the GUI thread through CallAfter, so their work runs from the event
 * loop. OnExit stops the sources of new work before it waits for running work; the destructor then
 * frees the services, users before what they use.
 */
#include "main/my_app.h"

#include "app/app_folders.h"
#include "app/atomic_file.h"
#include "app/app_state.h"
#include "app/local_models.h"
#include "app/logging.h"
#include "conversation/conversation_ids.h"
#include "models/model_download.h"
#include "models/update_flow.h"
#include "platform/new_window_signal.h"
#include "platform/process.h"
#include "platform/termination_signals.h"
#include "runtime/model_service.h"
#include "transport/tls_setup.h"
#include "mainwindow/frame_logic.h"
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/signal_close.h"
#include "ui/widgets/modal_loops.h"

#include <wx/clipbrd.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/snglinst.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>
#include <exception>

MyApp::MyApp() = default;

// Also the clean-up path when OnInit returns false, because wxWidgets does not call OnExit then.
// The global context is withdrawn before the service and the state go, since m_context holds raw
// pointers to both. The service goes before the state it was built on.
MyApp::~MyApp() {
    m_instanceChecker.reset();
    m_context.windowConversationKeys.clear();
    m_context.allowAlwaysConversations.clear();
    m_context.grantedFoldersByConversation.clear();
    m_context.chosenToolCwdByConversation.clear();
    // Withdrawn only while the global still points at this object's own context.
    if (GetAppContext() == &m_context) SetAppContext(nullptr);
    m_modelService.reset();
    m_appState.reset();
}

bool MyApp::OnInit() {
    cw_platform::IgnoreBrokenPipeSignal();
    cw_platform::ReturnLargeBlocksToTheSystem();
#ifdef NDEBUG
    // Without a handler, a failed wxWidgets assertion shows no dialog in a release build.
    wxSetAssertHandler(nullptr);
#endif
    wxLog::SetLogLevel(wxLOG_Info);
    // The base class handles the command line here; false means the program has to end, for
    // instance after printing its usage.
    if (!wxApp::OnInit()) return false;
    SetAppName("Coralwing");
    SetAppDisplayName("Coralwing");

    // The name is built from the user id, so the lock is per user. The checker stays a member
    // because the lock lasts only as long as the object.
    m_instanceChecker = std::make_unique<wxSingleInstanceChecker>(
        wxString::FromUTF8(SingleInstanceName(wxGetUserId().utf8_string())));
    if (m_instanceChecker->IsAnotherRunning()) {
        // A second launch touches no folder, log or setting: it only asks for a window.
        if (!RequestNewWindowFromRunningInstance(kNewWindowRetryCount, std::chrono::milliseconds(100)))
            CwMessageBox(kNewWindowNoAnswerText, "Coralwing", wxOK | wxICON_INFORMATION, nullptr);
        // The main loop is never entered, and no state or context exists yet for the destructor to
        // withdraw.
        return false;
    }

    wxInitAllImageHandlers();
    CwRouteLogBoxesThroughModalLoops();
    CleanupUpdateFolder();
    EnsureAppFolders();

    m_appState = std::make_unique<AppState>();
    // On failure the context has not been published, so nothing global points at the half-built
    // state.
    if (!m_appState->Initialize()) {
        CwMessageBox("Coralwing could not start.\n\nFailed to initialize application state (settings/configuration "
                     "unavailable).",
                     "Startup Error", wxOK | wxICON_ERROR, nullptr);
        return false;
    }
    SetTlsLogger(m_appState->logger); // the first HTTPS request sets TLS up and logs it
    m_modelService = std::make_unique<ModelService>(m_appState.get());
    // The context only borrows these pointers; ownership stays with the two unique_ptr members.
    m_context.appState = m_appState.get();
    m_context.modelService = m_modelService.get();
    m_context.openNewWindow = [this] { OpenNewWindowFromSecondLaunch(); };
    // Published only after its pointers and the window callback are filled in.
    SetAppContext(&m_context);

    // What a killed run left half-way: temporaries of its saves, and its downloads.
    RemoveStaleAtomicTemporaries(GetDataDir());
    RemoveStaleAtomicTemporaries(GetConversationsDir());
    // A second launch has already returned above, so these leftovers do not belong to another
    // running instance of the same user.
    if (const int parts = RemoveStaleDownloadParts(EffectiveModelsFolder()); parts > 0)
        LogInfo(m_appState->logger, "Removed " + std::to_string(parts) + " unfinished download file" +
                                        (parts == 1 ? "" : "s") + " left by an earlier run");
    m_signals = std::make_unique<cw_platform::TerminationSignals>();
    std::string signalError;
    // The handler only queues the call. CloseForSignal therefore runs on the GUI thread, whichever
    // thread reports the signal.
    auto onSignal = [this](int signal) { CallAfter([this, signal] { CloseForSignal(signal); }); };
    if (!m_signals->Start(onSignal, &signalError)) {
        LogWarning(m_appState->logger, "Termination signals not handled: " + signalError);
        // A null m_signals means "no signal handling" to CloseForSignal and OnExit, which both
        // test it.
        m_signals.reset();
    }

    // Start-up does not depend on the migration: whatever it throws is dropped and the first
    // window still opens.
    try {
        const ChatFolderMigrationResult migration = MigrateLegacyChatFolders();
        // A migration that found nothing to do leaves no log entry.
        if ((migration.moved || migration.skipped || migration.failed) && m_appState->logger) {
            LogInfo(m_appState->logger, "Chat folder migration: moved " + std::to_string(migration.moved) +
                                            ", skipped " + std::to_string(migration.skipped) + ", failed " +
                                            std::to_string(migration.failed));
            for (const std::string& folder : migration.notMigrated)
                LogWarning(m_appState->logger, "Chat folder not migrated (in use?): " + folder);
        }
    } catch (...) {
    }

    try {
        // No owner is kept: wxWidgets deletes a top-level window once it is destroyed.
        auto* frame = new MyFrame();
        frame->Show();
        m_listener = std::make_unique<cw_platform::NewWindowListener>();
        std::string error;
        if (!m_listener->Start(
                kOpenNewWindowEventName, [this] { CallAfter([this] { OpenNewWindowFromSecondLaunch(); }); }, &error)) {
            // The application runs on; a later launch shows its "did not respond" box.
            LogWarning(m_appState->logger, "New-window listener not started: " + error);
            m_listener.reset();
        }
        return true;
    } catch (const std::exception& e) {
        CwMessageBox("Coralwing could not start.\n\n" + wxString::FromUTF8(e.what()), "Startup Error",
                     wxOK | wxICON_ERROR, nullptr);
        return false;
    }
}

// Reached from the listener and from the context's openNewWindow. A window that cannot be built is
// logged and given up, so the windows already open are not affected.
void MyApp::OpenNewWindowFromSecondLaunch() {
    MyFrame* frame = nullptr;
    try {
        frame = new MyFrame();
    } catch (const std::exception& e) {
        if (m_appState) LogError(m_appState->logger, std::string("Second-launch new window failed: ") + e.what());
        return;
    }
    // A maximized window fills the screen, so it is restored first; otherwise the offset below
    // would not show.
    if (frame->IsMaximized()) frame->Maximize(false);
    wxWindow* top = GetTopWindow();
    // GetTopWindow may return the new frame itself when no other window is left; it is then not
    // moved relative to itself.
    if (top && top != frame) frame->Move(top->GetPosition() + wxPoint(kSecondWindowOffset, kSecondWindowOffset));
    frame->Show();
    frame->Raise();
    if (m_appState) {
        const wxPoint at = frame->GetPosition();
        LogInfo(m_appState->logger, "Opened a window for a second launch at " + std::to_string(at.x) + "," +
                                        std::to_string(at.y) + " (windows open: " +
                                        std::to_string(wxTopLevelWindows.GetCount()) + ")");
    }
}

void MyApp::CloseForSignal(int signal) {
    if (m_appState)
        LogInfo(m_appState->logger,
                "Received " + cw_platform::TerminationSignalName(signal) + ": closing every window");
    // Created at the first signal and reused for later ones. Its closed step leaves the main loop
    // through CallAfter, so the step has returned before the loop ends.
    if (!m_signalClose)
        m_signalClose = std::make_unique<SignalClose>(SignalClose::Steps{
            .chatsWritten =
                [this] {
                    if (m_signals) m_signals->MarkChatsWritten();
                },
            // A top-level window left over (none of ours keeps the program) does not hold
            // the exit.
            .closed = [this] { CallAfter([this] { ExitMainLoop(); }); }});
    m_signalClose->Begin();
}

int MyApp::OnExit() {
    // Stopped before m_signalClose is dropped, because a signal handled later would lead to
    // CloseForSignal, which creates it anew.
    if (m_signals) m_signals->Stop();
    m_signalClose.reset();
    // Flushing leaves copied data on the clipboard after the process has gone.
    if (wxTheClipboard) wxTheClipboard->Flush();
    if (m_listener) {
        m_listener->Stop();
        m_listener.reset();
    }
    // No server or state event is queued to the service any more; the server stops.
    if (m_modelService) m_modelService->Shutdown();
    // Waits with a limit of three seconds, while the state and its logger still exist.
    DrainBackgroundWork(std::chrono::seconds(3), m_appState ? m_appState->logger : nullptr);
    // Update checks and downloads (a closed About dialog has cancelled them) end here, while
    // the network library is still set up, not in static destruction.
    UpdateWorkerThreads::Instance().JoinAll();
    // Cleared only after the workers are joined, as their requests may still log; the logger's
    // owner is destroyed later, in the destructor.
    SetTlsLogger(nullptr);
    CloseSettingsConfig();
    return wxApp::OnExit();
}
