// The application object of the one GUI process: single instance, the process-wide
// services, the first main window, new-window requests of later launches, and the ordered
// shut-down. GUI thread only, apart from the listener thread, which only queues calls.
#pragma once

#include "app/app_context.h"

#include <wx/app.h>

#include <memory>

class wxSingleInstanceChecker;
class ModelService;
struct AppState;
namespace cw_platform {
class NewWindowListener;
class TerminationSignals;
}
class SignalClose;

class MyApp : public wxApp {
public:
    MyApp();
    ~MyApp() override;

    bool OnInit() override;
    int OnExit() override;

    // Opens one more main window, cascaded from the top window (GUI thread only).
    void OpenNewWindowFromSecondLaunch();

    AppContext& Context() { return m_context; }

private:
    // SIGTERM, SIGINT or SIGHUP: every chat is written, every dialog ends, and every window
    // closes as its close box would close it.
    void CloseForSignal(int signal);

    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<ModelService> m_modelService;
    AppContext m_context; // the three window registries and the pointers above
    std::unique_ptr<wxSingleInstanceChecker> m_instanceChecker;
    std::unique_ptr<cw_platform::NewWindowListener> m_listener;
    std::unique_ptr<cw_platform::TerminationSignals> m_signals;
    std::unique_ptr<SignalClose> m_signalClose;
};

wxDECLARE_APP(MyApp);
