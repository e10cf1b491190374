// ID-token checks: form, RS256 signature against the service's published keys, claims.
#include "connections/chatgpt_auth_impl.h"

#include "app/sha256.h"
#include "app/json_helpers.h"
#include "platform/rsa_verify.h"

#include <Poco/JSON/Array.h>

namespace cw_chatgpt {

bool SplitJwt(const std::string& token, JwtParts& parts) {
    parts = JwtParts{};
    const size_t first = token.find('.');
    if (first == std::string::npos) return false;
    const size_t second = token.find('.', first + 1);
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) return false;
    parts.signing_input = token.substr(0, second);
    if (!Base64Decode(token.substr(0, first), parts.header) ||
        !Base64Decode(token.substr(first + 1, second - first - 1), parts.payload) ||
        !Base64Decode(token.substr(second + 1), parts.signature))
        return false;
    return !parts.header.empty() && !parts.payload.empty() && !parts.signature.empty();
}

bool VerifyRs256Signature(std::string modulus, std::string exponent, const std::string& signingInput,
                          const std::string& signature) {
    while (modulus.size() > 1 && modulus[0] == '\0') modulus.erase(0, 1);
    while (exponent.size() > 1 && exponent[0] == '\0') exponent.erase(0, 1);
    if (modulus.size() < 256 || modulus.size() > 1024 || exponent.empty() || exponent.size() > 8) return false;
    return cw_platform::VerifyRsaSha256(modulus, exponent, signingInput, signature);
}

std::string CheckIdTokenClaims(const Poco::JSON::Object::Ptr& claims, const std::string& audience,
                               const std::string& nonce, int64_t now) {
    if (!claims) return "the ID token has no claims";
    try {
        const Poco::Dynamic::Var iss = claims->has("iss") ? claims->get("iss") : Poco::Dynamic::Var();
        if (!iss.isString() || iss.extract<std::string>() != SigninOrigin()) return "the ID token issuer is wrong";

        bool audienceOk = false;
        if (claims->has("aud")) {
            const Poco::Dynamic::Var aud = claims->get("aud");
            if (aud.isString()) {
                audienceOk = aud.extract<std::string>() == audience;
            } else if (aud.type() == typeid(Poco::JSON::Array::Ptr)) {
                const auto list = aud.extract<Poco::JSON::Array::Ptr>();
                for (size_t i = 0; list && i < list->size() && !audienceOk; ++i) {
                    const Poco::Dynamic::Var item = list->get(unsigned(i));
                    if (!item.isString()) return "the ID token was issued for a different client";
                    audienceOk = item.extract<std::string>() == audience;
                }
            }
        }
        if (!audienceOk) return "the ID token was issued for a different client";

        const int64_t exp = JsonGetInt64(claims, "exp", -1);
        if (exp < 0 || SaturatingAdd(exp, 300) < now) return "the ID token has expired";
        if (!nonce.empty() && JsonGetString(claims, "nonce") != nonce)
            return "the ID token nonce does not match this sign-in";
        if (JsonGetString(claims, "sub").empty()) return "the ID token has no subject";
    } catch (...) {
        return "the ID token has no claims";
    }
    return {};
}

Poco::JSON::Object::Ptr FindCachedSigningKey(AuthImpl& impl, const std::string& keyId) {
    if (!impl.signing_keys) return nullptr;
    for (size_t i = 0; i < impl.signing_keys->size(); ++i) {
        Poco::JSON::Object::Ptr key;
        try {
            key = impl.signing_keys->getObject(unsigned(i));
        } catch (...) {
        }
        if (!key) continue;
        const bool hasKid = key->has("kid");
        const bool kidMatches = keyId.empty() ? !hasKid : JsonGetString(key, "kid") == keyId;
        if (kidMatches && JsonGetString(key, "kty") == "RSA") return key;
    }
    return nullptr;
}

Poco::JSON::Object::Ptr FindSigningKey(AuthImpl& impl, const std::string& keyId, std::string& error) {
    error.clear();
    std::lock_guard<std::mutex> lock(impl.keys_mutex);
    if (auto key = FindCachedSigningKey(impl, keyId)) return key;
    // A clock that went backwards counts as a recent download too.
    const int64_t age = NowSeconds() - impl.signing_keys_fetched_at;
    if (impl.signing_keys && age < 60) {
        error = "the ID token was signed with an unknown key";
        return nullptr;
    }
    const HttpResult r = SendHttpRequest("GET", SigningKeysEndpoint(), "", "", {});
    if (r.status != 200) {
        error = "OpenAI's signing keys could not be downloaded (" +
                (r.status != 0 ? "HTTP " + std::to_string(r.status) : r.error) + ")";
        return nullptr;
    }
    Poco::JSON::Array::Ptr keys;
    if (const auto body = ParseJsonObject(r.body)) {
        try {
            keys = body->getArray("keys");
        } catch (...) {
        }
    }
    if (!keys) {
        error = "OpenAI's signing key list was malformed";
        return nullptr;
    }
    impl.signing_keys = keys;
    impl.signing_keys_fetched_at = NowSeconds();
    if (auto key = FindCachedSigningKey(impl, keyId)) return key;
    error = "the ID token was signed with an unknown key";
    return nullptr;
}

bool VerifyIdToken(AuthImpl& impl, const std::string& idToken, const std::string& audience,
                   const std::string& nonce, Poco::JSON::Object::Ptr& claims, std::string& error) {
    claims = nullptr;
    error.clear();
    JwtParts parts;
    if (!SplitJwt(idToken, parts)) {
        error = "the ID token is malformed";
        return false;
    }
    const auto header = ParseJsonObject(parts.header);
    if (!header || JsonGetString(header, "alg") != "RS256") {
        error = "the ID token uses an unexpected signature algorithm";
        return false;
    }
    const auto key = FindSigningKey(impl, JsonGetString(header, "kid"), error);
    if (!key) return false;
    std::string n, e;
    if (!Base64Decode(JsonGetString(key, "n"), n) || !Base64Decode(JsonGetString(key, "e"), e) ||
        !VerifyRs256Signature(n, e, parts.signing_input, parts.signature)) {
        error = "the ID token signature did not verify";
        return false;
    }
    claims = ParseJsonObject(parts.payload);
    error = CheckIdTokenClaims(claims, audience, nonce, NowSeconds());
    return error.empty();
}

} // namespace cw_chatgpt
