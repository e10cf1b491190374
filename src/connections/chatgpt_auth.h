// ChatGPT plan sign-in: the process-wide service, the accounts it knows (kept in
// chatgpt_accounts.json beside endpoints.json, each token encrypted with the per-user key
// file beside it, which opens them for whoever can read that folder) and
// the status the rest of the program reads. Every operation copies the shared state
// under the service mutex and works on the copy; see chatgpt_auth_impl.h for the locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace cw_chatgpt {

// What callers outside the sign-in see of an account.
struct AccountStatus {
    std::string account_id; // the account's client_id, what an endpoint's chatgpt_account holds
    std::string email;
    std::string name;
    bool signed_in = false;    // a refresh token is stored
    bool plan_allowed = false; // the scopes hold "chatgpt.tokens.use.direct"
};

struct StoredAccount {
    std::string client_id;
    std::string email;
    std::string name;
    std::string subject;
    std::string scopes;
    std::string id_token;      // in the clear in memory only
    std::string access_token;  // in the clear in memory only
    std::string refresh_token; // signed in while not empty
    int64_t expires_at = 0;
    int64_t earliest_refresh_at = 0;
    int64_t saved_at = 0;
};

struct CallbackListener; // the attempt's listening socket

// One sign-in in progress, shared by the dialog (which may set cancelled from any
// thread) and the worker running RunSignIn.
struct SignInAttempt {
    std::atomic<bool> cancelled{false};
    bool new_client = true;
    std::string client_id;
    std::string expected_subject;
    std::string state;
    std::string nonce;
    std::string code_verifier;
    std::string redirect_uri;
    std::shared_ptr<CallbackListener> listener;
};

struct SignInResult {
    bool ok = false;
    bool cancelled = false;
    std::string message;
    AccountStatus account;
};

struct AuthImpl;

class AuthService {
public:
    static AuthService& Instance();

    // Tells the service where its file is and loads it. Only the first call has an effect.
    void Initialize(const std::string& dataFolder);
    bool GetAccountStatus(const std::string& accountId, AccountStatus* out);

    // GUI thread: prepares an attempt (its listener already listening) and the address to
    // open in the browser. account_id empty for a new sign-in. Null with error on failure.
    std::shared_ptr<SignInAttempt> BeginSignIn(const std::string& accountId, std::string& url, std::string& error);
    // Worker thread: waits for the browser's callback (600 s), finishes the sign-in and
    // answers the browser. Never throws.
    SignInResult RunSignIn(const std::shared_ptr<SignInAttempt>& attempt);

    // Any worker thread: an access token usable now, renewed when due. May block for one
    // renewal and one signing-key download. False with a user message in error.
    bool GetValidAccessToken(const std::string& accountId, std::string& token, std::string& error);
    // The next GetValidAccessToken for the account renews at once.
    void InvalidateAccessToken(const std::string& accountId);
    // Forgets the account's tokens and revokes its refresh token in the background.
    void SignOut(const std::string& accountId);

    // Tests only: forget the shared state so the next Initialize loads again.
    void ResetForTesting();
    std::shared_ptr<AuthImpl> ImplForTesting();

private:
    AuthService() = default;
    std::shared_ptr<AuthImpl> CopyImpl();

    std::mutex m_mutex; // guards m_impl only
    std::shared_ptr<AuthImpl> m_impl;
};

AccountStatus MakeAccountStatus(const StoredAccount& account);
// Token <-> its protected, base64url form. Empty for an empty input or any failure.
std::string ProtectToken(const std::string& token);
std::string UnprotectToken(const std::string& text);

constexpr const char* kRequestedScopes =
    "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
constexpr const char* kPlanScope = "chatgpt.tokens.use.direct";
constexpr int kFirstCallbackPort = 1455;

} // namespace cw_chatgpt
