// What the window benchmarks share: an application object without start-up work, a pump
// for posted events and idle handlers, milliseconds from a steady-clock span, and the
// keyless remote connection a bench window chats with.
#pragma once

#include "app/app_state.h"
#include "connections/endpoint_store.h"
#include "runtime/model_service.h"

#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>
#include <string>

namespace cw_bench {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

inline void Pump() {
    for (int i = 0; i < 3; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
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
