// Turning a stored endpoint and model into the ChatTarget of a chat request.
#include "connections/endpoint_store.h"

#include "app/chat_target.h"
#include "app/text_utils.h"
#include "connections/chatgpt_auth.h"
#include "connections/secrets_store.h"
#include "connections/service_hosts.h"
#include "transport/transport_text.h"

#include <Poco/URI.h>

namespace {

// The sign-in service as the token source of every plan target.
std::shared_ptr<const ChatAccountTokens> PlanAccountTokens() {
    static const auto tokens = std::make_shared<const ChatAccountTokens>(ChatAccountTokens{
        [](const std::string& account, std::string& token, std::string& error) {
            return cw_chatgpt::AuthService::Instance().GetValidAccessToken(account, token, error);
        },
        [](const std::string& account) {
            cw_chatgpt::AuthService::Instance().InvalidateAccessToken(account);
        }});
    return tokens;
}

// Host of a base URL for the dialect rule: tolerant of user information and ports, and of
// addresses that would not parse as a URI.
std::string HostOf(std::string url) {
    const size_t scheme = url.find("://");
    if (url.size() > 2 && scheme != std::string::npos) url = url.substr(scheme + 3);
    const size_t end = url.find_first_of("/?#");
    if (end != std::string::npos) url.resize(end);
    const size_t at = url.rfind('@');
    if (at != std::string::npos) url = url.substr(at + 1);
    const size_t colon = url.rfind(':');
    if (colon != std::string::npos) url.resize(colon);
    return url;
}

const EndpointStore::Model* FindModel(const EndpointStore::Endpoint& ep, const std::string& modelId) {
    for (const auto& m : ep.models)
        if (m.id == modelId) return &m;
    return nullptr;
}

} // namespace

std::string ChooseResponsesPath(const std::string& baseUrl, const std::string& chatPath, const std::string& modelId) {
    if (IsResponsesPath(chatPath) || modelId.empty()) return chatPath;
    const std::string lowerModel = ToLowerAscii(modelId);
    for (const char* kind : {"audio", "search-preview", "realtime", "instruct"})
        if (lowerModel.find(kind) != std::string::npos) return chatPath;
    std::string host;
    try {
        host = Poco::URI(baseUrl).getHost();
    } catch (...) {
        return chatPath;
    }
    if (ToLowerAscii(host) != GetServiceHosts().openai_api_host) return chatPath;
    if (chatPath == "/v1/chat/completions" || chatPath == "/v1/chat/completions/") return "/v1/responses";
    if (chatPath == "/chat/completions" || chatPath == "/chat/completions/") return "/responses";
    return chatPath;
}

bool EndpointStore::ResolveEndpointForChat(const std::string& endpointId, const std::string& modelId,
                                           SecretsStore* keys, ChatTarget* out, std::string* message) const {
    const Endpoint* ep = Find(endpointId);
    if (!ep) {
        *message = "The AI provider '" + endpointId +
                   "' isn't set up any more. Pick another model, or add the provider again in Settings -> "
                   "Connections.";
        return false;
    }
    const std::string& n = ep->display_name;
    if (modelId.empty()) {
        *message = "No model id given for endpoint '" + n + "'.";
        return false;
    }
    const ServiceHosts hosts = GetServiceHosts();
    const Model* model = FindModel(*ep, modelId);

    if (ep->auth_scheme == AuthScheme::ChatGpt) {
        cw_chatgpt::AccountStatus status;
        if (ep->chatgpt_account.empty() ||
            !cw_chatgpt::AuthService::Instance().GetAccountStatus(ep->chatgpt_account, &status) ||
            !status.signed_in) {
            *message = "'" + n +
                       "' isn't signed in to ChatGPT. Open Settings -> Connections, edit it, and choose Continue "
                       "with ChatGPT.";
            return false;
        }
        if (!status.plan_allowed) {
            *message = "ChatGPT plan use wasn't allowed when '" + n +
                       "' was signed in. Edit it and choose Continue with ChatGPT again.";
            return false;
        }
        ChatTarget t;
        t.base_url = "https://" + hosts.openai_api_host;
        t.request_path = "/v1/responses";
        t.is_responses = true;
        t.is_https = true;
        t.auth_header_name = "Authorization";
        t.chatgpt_account = ep->chatgpt_account;
        t.account_tokens = PlanAccountTokens();
        t.is_local = false;
        t.protocol = 2;
        t.model = modelId;
        t.image_output = false;
        t.no_tools = model ? model->no_tools : false;
        t.reasoning_dialect = 1;
        *out = std::move(t);
        return true;
    }

    std::string key;
    if (ep->auth_scheme != AuthScheme::None) {
        key = keys->Resolve(ep->secret_provider, ep->secret_key);
        if (key.empty()) {
            *message = "No API key for '" + n + "'. Open Settings -> Connections, edit '" + n +
                       "', and paste the key (saved as " + ep->secret_provider + "." + ep->secret_key + ").";
            return false;
        }
    }

    ChatTarget t;
    t.base_url = ep->base_url;
    t.request_path = ep->chat_path;
    // Any letter case of the scheme is TLS: a key must never go out in the clear because
    // the address was typed in capitals.
    t.is_https = StartsWithAsciiNoCase(ep->base_url, "https://");
    if (ep->auth_scheme == AuthScheme::XApiKey) {
        t.auth_header_name = "x-api-key";
        t.auth_header_value = key;
    } else if (ep->auth_scheme == AuthScheme::Bearer) {
        t.auth_header_name = "Authorization";
        t.auth_header_value = "Bearer " + key;
    }
    t.extra_headers = ep->extra_headers;
    t.is_local = false;
    t.protocol = ep->protocol;
    t.model = modelId;

    const std::string dialect = ToLowerAscii(ep->reasoning_dialect);
    if (dialect == "openai")
        t.reasoning_dialect = 1;
    else if (dialect == "openrouter")
        t.reasoning_dialect = 0;
    else if (dialect == "template")
        t.reasoning_dialect = 2;
    else
        t.reasoning_dialect = ToLowerAscii(HostOf(ep->base_url)) == hosts.openai_api_host ? 1 : 0;

    t.image_output = model ? model->image_output : false;
    t.no_tools = model ? model->no_tools : false;
    if (!t.image_output) t.request_path = ChooseResponsesPath(t.base_url, t.request_path, modelId);
    t.is_responses = IsResponsesPath(t.request_path);
    if (t.is_responses) t.reasoning_dialect = 1;
    *out = std::move(t);
    return true;
}
