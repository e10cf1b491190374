#include "app/chat_target.h"

ChatTarget MakeLocalChatTarget(const std::string& baseUrl, const std::string& model) {
    ChatTarget target;
    target.base_url = baseUrl;
    target.model = model;
    target.is_local = true;
    target.is_https = false;
    return target;
}
