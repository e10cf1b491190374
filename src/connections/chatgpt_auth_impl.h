// Shared state and internal steps of the ChatGPT sign-in. Lock order: the service mutex
// only while the AuthImpl pointer is copied; refresh_mutex before mutex and before
// keys_mutex; no network request while mutex is held.
#pragma once

#include "connections/chatgpt_auth.h"
#include "connections/signin_helpers.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <mutex>
#include <string>
#include <vector>

namespace cw_chatgpt {

struct AuthImpl {
    std::mutex mutex;         // host_id, accounts and every write of the file
    std::mutex refresh_mutex; // one access-token request at a time
    std::mutex keys_mutex;    // the signing-key cache
    std::string data_dir;
    std::string accounts_path;
    std::string host_id;
    std::vector<StoredAccount> accounts;
    Poco::JSON::Array::Ptr signing_keys;
    int64_t signing_keys_fetched_at = 0;

    // Caller holds mutex.
    StoredAccount* FindAccount(const std::string& accountId);
    void LoadAccounts();
    bool SaveAccounts();
};

// Service addresses, from the service hosts.
std::string SigninOrigin();
std::string TokenEndpoint();
std::string RevokeEndpoint();
std::string SigningKeysEndpoint();
std::string ApiResource();
std::string RegistrationClientId();

// ID tokens.
struct JwtParts {
    std::string header;
    std::string payload;
    std::string signing_input;
    std::string signature;
};
bool SplitJwt(const std::string& token, JwtParts& parts);
bool VerifyRs256Signature(std::string modulus, std::string exponent, const std::string& signingInput,
                          const std::string& signature);
std::string CheckIdTokenClaims(const Poco::JSON::Object::Ptr& claims, const std::string& audience,
                               const std::string& nonce, int64_t now);
// Caller holds impl.keys_mutex.
Poco::JSON::Object::Ptr FindCachedSigningKey(AuthImpl& impl, const std::string& keyId);
Poco::JSON::Object::Ptr FindSigningKey(AuthImpl& impl, const std::string& keyId, std::string& error);
bool VerifyIdToken(AuthImpl& impl, const std::string& idToken, const std::string& audience,
                   const std::string& nonce, Poco::JSON::Object::Ptr& claims, std::string& error);

// The sign-in.
std::string BuildAuthorizeUrl(const SignInAttempt& attempt, const std::string& hostId, const std::string& idTokenHint,
                              const std::string& loginHint, bool includeIdTokenHint);
bool ParseCallbackRequest(const std::string& head, QueryParams& parameters);
std::string BuildCallbackPage(int status, bool ok, const std::string& message);

void SetSignInWaitForTesting(int seconds);

// Sign-out.
void SetRevokeBackoffUnitForTesting(int milliseconds);

} // namespace cw_chatgpt
