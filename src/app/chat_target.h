// The connection of one chat request: where it goes, how it authenticates, and the
// per-model switches that shape its body. A plain value; every request takes its own copy.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Where a request gets its ChatGPT-plan access tokens. Both calls may block (a refresh goes
// to the network) and run on the request's worker thread.
struct ChatAccountTokens {
    std::function<bool(const std::string& accountId, std::string& token, std::string& error)> get;
    std::function<void(const std::string& accountId)> invalidate;
};

struct ChatTarget {
    std::string error;                          // why no request can be made; empty when usable
    std::string base_url;                       // scheme, host and port
    std::string request_path = "/v1/chat/completions";
    bool is_responses = false;                  // OpenAI Responses endpoint
    bool is_https = false;                      // TLS; a missing port means 443
    std::string auth_header_name;               // "Authorization", "x-api-key" or empty
    std::string auth_header_value;
    std::string chatgpt_account;                // set: the worker fetches a bearer token itself
    std::shared_ptr<const ChatAccountTokens> account_tokens;        // from where, for chatgpt_account
    std::vector<std::pair<std::string, std::string>> extra_headers; // sent in this order
    bool is_local = true;                       // the local llama-server (even with no base_url)
    int protocol = 0;                           // ToolProtocol: 0 not set, 1 text tags, 2 native
    std::string model;                          // model id; for the local server the file path
    bool image_output = false;
    bool no_tools = false;
    int reasoning_dialect = 0;                  // ReasoningDialect
};

// The target of the local server at base_url serving model; with apiKey, its requests
// carry "Authorization: Bearer " + apiKey (the key of the server's launch).
ChatTarget MakeLocalChatTarget(const std::string& baseUrl, const std::string& model, const std::string& apiKey = "");
