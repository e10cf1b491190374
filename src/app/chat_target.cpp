/*
 * Fills a ChatTarget for plain HTTP to the local server; without a key, both authentication header
 * fields stay empty.
 */
#include "app/chat_target.h"

ChatTarget MakeLocalChatTarget(const std::string& baseUrl, const std::string& model, const std::string& apiKey) {
    ChatTarget target;
    target.base_url = baseUrl;
    target.model = model;
    target.is_local = true;
    target.is_https = false;
    if (!apiKey.empty()) {
        target.auth_header_name = "Authorization";
        target.auth_header_value = "Bearer " + apiKey;
    }
    return target;
}
