// What the window benchmarks share: an application object set up as the application's, a pump
// for posted events and idle handlers, milliseconds from a steady-clock span, and the
// keyless remote connection a bench window chats with.
#pragma once

#include "app/app_state.h"
#include "connections/endpoint_store.h"
#include "platform/process.h"
#include "runtime/model_service.h"

#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace cw_bench {

class BenchApp : public wxApp {
public:
    // The process is set up as the application's is; its other start-up work is left out.
    bool OnInit() override {
        cw_platform::ReturnLargeBlocksToTheSystem();
        return true;
    }
};

inline void Pump() {
    for (int i = 0; i < 3; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

// A private home for this process, so a benchmark never touches the user's settings or chats;
// its path, for the benchmark to remove at the end.
inline std::string UsePrivateHome() {
    const std::string home =
        std::filesystem::temp_directory_path() / ("cw_bench_home_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const std::string dir = home + "/" + var;
        std::filesystem::create_directories(dir);
        setenv(var, dir.c_str(), 1);
    }
    return home;
}

inline double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Makes a keyless connection to baseUrl (in the store, not saved) the active model of
// service; false with error when it cannot be resolved.
inline bool UseBenchEndpoint(AppState& app, ModelService& service, const std::string& baseUrl,
                             std::string& error) {
    EndpointStore::Endpoint endpoint;
    endpoint.id = "bench";
    endpoint.display_name = "Bench";
    endpoint.base_url = baseUrl;
    endpoint.auth_scheme = EndpointStore::AuthScheme::None;
    endpoint.models.push_back({"bench-model", "Bench model"});
    app.GetEndpointStore()->Upsert(endpoint);
    ChatTarget target;
    if (!app.GetEndpointStore()->ResolveEndpointForChat("bench", "bench-model", app.GetSecretsStore(), &target,
                                                        &error))
        return false;
    service.ActivateRemoteTarget("remote:bench/bench-model", target);
    return true;
}

} // namespace cw_bench
