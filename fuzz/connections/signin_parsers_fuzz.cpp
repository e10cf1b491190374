// The sign-in's readers of outside input: the callback request head, query strings,
// ID tokens with their claims, OAuth error bodies and JSON times.
#include "connections/chatgpt_auth_impl.h"
#include "connections/signin_helpers.h"
#include "app/json_helpers.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    cw_chatgpt::QueryParams params;
    cw_chatgpt::ParseCallbackRequest(input, params);
    cw_chatgpt::ParseQueryString(input);
    cw_chatgpt::FormDecode(input);
    std::string code, description;
    cw_chatgpt::ParseOAuthError(input, code, description);
    cw_chatgpt::JwtParts parts;
    if (cw_chatgpt::SplitJwt(input, parts)) {
        const auto claims = ParseJsonObject(parts.payload);
        cw_chatgpt::CheckIdTokenClaims(claims, "client", "nonce", 1800000000);
        cw_chatgpt::JsonGetInt64(claims, "exp", -1);
    }
    const auto object = ParseJsonObject(input);
    cw_chatgpt::JsonGetInt64(object, "expires_in", 3600);
    cw_chatgpt::CheckIdTokenClaims(object, "client", "", 1800000000);
    return 0;
}
