// A real main window that sends one message to an OpenAI-compatible endpoint and streams
// the reply until it is killed:
//   cw_reply_kill_helper <base url> <stream save interval ms> <message> [agent]
// With "agent" the window is in agent mode and the endpoint's model calls tools natively.
// It prints "sent" once the request is out. The kill test checks what it left on disk.
#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "connections/endpoint_store.h"
#include "runtime/model_service.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/reply_stream_controller.h"
#include "ui/mainwindow/send_controller.h"

#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class HelperApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    int wxArgc = 1;
    wxApp::SetInstance(new HelperApp);
    if (!wxEntryStart(wxArgc, argv))
        return 3;
    wxTheApp->CallOnInit();
    EnsureAppFolders();
    AppState app;
    if (!app.Initialize())
        return 4;
    const bool agent = argc > 4 && std::string(argv[4]) == "agent";
    app.agent_default_on = agent;
    ModelService service(&app);
    AppContext context;
    context.appState = &app;
    context.modelService = &service;
    context.runStartupModelCheck = false;
    SetAppContext(&context);

    EndpointStore::Endpoint endpoint;
    endpoint.id = "test";
    endpoint.display_name = "Test";
    endpoint.base_url = argv[1];
    endpoint.auth_scheme = EndpointStore::AuthScheme::None;
    if (agent)
        endpoint.protocol = 2;
    endpoint.models.push_back({"gpt-test", "GPT Test"});
    app.GetEndpointStore()->Upsert(endpoint);
    ChatTarget target;
    std::string error;
    if (!app.GetEndpointStore()->ResolveEndpointForChat("test", "gpt-test", app.GetSecretsStore(), &target,
                                                        &error))
        return 5;
    service.ActivateRemoteTarget("remote:test/gpt-test", target);

    auto* frame = new MyFrame();
    frame->Show();
    frame->GetReplyStream()->SetStreamSaveIntervalForTesting(std::atoi(argv[2]));
    frame->GetInput()->SetValue(wxString::FromUTF8(argv[3]));
    frame->GetSend()->OnSend();
    std::puts(frame->IsBusy() ? "sent" : "not sent");
    std::fflush(stdout);
    wxTheApp->MainLoop(); // until killed
    return 0;
}
