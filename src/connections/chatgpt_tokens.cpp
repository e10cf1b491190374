// Access tokens for ChatGPT-plan requests: served from memory while fresh, renewed with
// the refresh token when due, forgotten on sign-out (with the refresh token revoked).
#include "connections/chatgpt_auth.h"

#include "app/post_event.h"
#include "connections/chatgpt_auth_impl.h"
#include "app/json_helpers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace cw_chatgpt {

namespace {

// Hands out access tokens and renews or withdraws them, working on the account records that the
// sign-in stored. Renewals run one at a time under refresh_mutex, while impl->mutex is taken only
// to read or change a record and is released during the request. Because of that gap,
// GetValidAccessToken compares the stored refresh token with the one it sent before writing
// anything back. SignOut relies on this check: it clears the record without waiting for a running
// renewal. Revocation happens on a detached thread. This unit is the base of its retry pauses, in
// milliseconds.
std::atomic<int> g_backoffUnitMs{1000};

// Sends the user back to the sign-in.
[[gnu::noinline]] std::string WithHint(const std::string& text) {
    static const std::string hint = " Open Settings > Connections, edit ChatGPT plan, and choose Continue with ChatGPT.";
    return text + hint;
}

struct RevokeRequest {
    InFlightWorkGuard guard; // gives the unit back when the request is destroyed
    std::string client_id;
    std::string refresh_token;
};

// Makes up to three attempts, and an answer other than 200 leads to a pause. With the default unit
// the pauses are 2, 4 and 8 seconds, from 2 << attempt. The request is taken by value so that its
// guard lives exactly as long as this work.
void RevokeRefreshToken(RevokeRequest request) {
    const std::string body = EncodeForm(
        {{"token", request.refresh_token}, {"token_type_hint", "refresh_token"}, {"client_id", request.client_id}});
    for (int attempt = 0; attempt < 3; ++attempt) {
        const HttpResult r = SendHttpRequest("POST", RevokeEndpoint(), "application/x-www-form-urlencoded", body, {});
        if (r.status == 200) return;
        std::this_thread::sleep_for(std::chrono::milliseconds((2 << attempt) * g_backoffUnitMs.load()));
    }
}

// Returns without waiting for the network, so it can be called while impl->mutex is held. The
// guard is taken before the thread starts, so the work is already counted when this returns.
void StartRevoke(const std::string& clientId, const std::string& refreshToken) {
    RevokeRequest request{InFlightWorkRegistry::Instance().Take(), clientId, refreshToken};
    // The lambda is mutable so that the request can be moved out of it. The catch-all is needed
    // because an exception leaving a thread function ends the whole program.
    std::thread([request = std::move(request)]() mutable {
        try {
            RevokeRefreshToken(std::move(request));
        } catch (...) {
        }
    }).detach();
}

// Applies the same rule as the first sign-in. With savedAt 5000, an expires_in of 30 gives 5060
// and a missing one gives 8600.
int64_t ExpiryFrom(const Poco::JSON::Object::Ptr& body, int64_t savedAt) {
    const int64_t expiresIn = JsonGetInt64(body, "expires_in", 3600);
    return std::max(SaturatingAdd(savedAt, expiresIn), SaturatingAdd(savedAt, 60));
}

} // namespace

void SetRevokeBackoffUnitForTesting(int milliseconds) { g_backoffUnitMs = milliseconds; }

// Returns the stored token while it is fresh and otherwise renews it. On false, token is empty and
// error holds text for the user.
bool AuthService::GetValidAccessToken(const std::string& accountId, std::string& token, std::string& error) {
    token.clear();
    error.clear();
    const auto impl = CopyImpl();
    if (!impl) {
        error = "ChatGPT sign-in storage is not ready. Restart Coralwing and try again.";
        return false;
    }
    // Held across the request. A second caller waits here, then takes its snapshot from the
    // renewed record and normally returns without a request of its own.
    std::lock_guard<std::mutex> refreshLock(impl->refresh_mutex);

    StoredAccount snapshot;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        const StoredAccount* account = impl->FindAccount(accountId);
        if (!account || account->refresh_token.empty()) {
            error = WithHint("This connection isn't signed in to ChatGPT.");
            return false;
        }
        if (!ScopeListContains(account->scopes, kPlanScope)) {
            error = WithHint("ChatGPT plan use wasn't allowed when you signed in, so Coralwing can't use your plan.");
            return false;
        }
        // Copied because the pointer is not valid once the mutex is released. The copy also
        // records which refresh token this call is about to send.
        snapshot = *account;
    }

    const int64_t now = NowSeconds();
    bool haveFallback = false;
    // With expires_at 10000, a time before 9880 returns the stored token at once. From 9880 to
    // 9994 a renewal is tried with the old token in reserve, and from 9995 on, or with no token,
    // the renewal has to succeed.
    if (snapshot.access_token.empty() || now >= SaturatingAdd(snapshot.expires_at, -5)) {
        haveFallback = false;
    } else if (now < SaturatingAdd(snapshot.expires_at, -120)) {
        token = snapshot.access_token;
        return true;
    } else {
        haveFallback = true;
        // Close to expiry, but the service asked for no renewal before this time, so the old token
        // is used as it is.
        if (now < snapshot.earliest_refresh_at) {
            token = snapshot.access_token;
            return true;
        }
    }

    const HttpResult r = SendHttpRequest("POST", TokenEndpoint(), "application/x-www-form-urlencoded",
                                         EncodeForm({{"grant_type", "refresh_token"},
                                                     {"client_id", accountId},
                                                     {"refresh_token", snapshot.refresh_token},
                                                     {"resource", ApiResource()}}),
                                         {});
    if (r.status == 200) {
        const auto body = ParseJsonObject(r.body);
        const std::string accessToken = JsonGetString(body, "access_token");
        if (accessToken.empty()) {
            error = "ChatGPT's token renewal response had no access token. Try again.";
            return false;
        }
        const std::string refreshToken = JsonGetString(body, "refresh_token");
        const std::string scope = JsonGetString(body, "scope");
        std::string idToken = JsonGetString(body, "id_token");
        // A renewed ID token is kept only if it verifies and names the same subject. Otherwise it
        // is dropped, the stored one remains, and the renewal itself still counts.
        if (!idToken.empty()) {
            Poco::JSON::Object::Ptr claims;
            std::string reason;
            if (!VerifyIdToken(*impl, idToken, accountId, "", claims, reason) ||
                JsonGetString(claims, "sub") != snapshot.subject)
                idToken.clear();
        }

        std::string scopes;
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            StoredAccount* account = impl->FindAccount(accountId);
            // A sign-out (or a new sign-in) while this renewal was on the wire replaced the
            // refresh token we sent: writing ours back would sign the account in again.
            if (!account || account->refresh_token != snapshot.refresh_token) {
                const bool signedOut = !account || account->refresh_token.empty();
                const std::string current = account ? account->access_token : std::string();
                const int64_t currentExpiry = account ? account->expires_at : 0;
                // The refresh token just received belongs to no stored record now, so it is
                // revoked instead of being left valid and forgotten.
                if (!refreshToken.empty() && refreshToken != snapshot.refresh_token) StartRevoke(accountId, refreshToken);
                if (!signedOut && !current.empty() && now < SaturatingAdd(currentExpiry, -5)) {
                    token = current;
                    return true;
                }
                error = "This ChatGPT connection was signed out.";
                return false;
            }
            account->access_token = accessToken;
            // A response may leave out the refresh token, the scope or the ID token. An empty
            // value means unchanged and must not erase the stored one.
            if (!refreshToken.empty()) account->refresh_token = refreshToken;
            if (!scope.empty()) account->scopes = scope;
            if (!idToken.empty()) account->id_token = idToken;
            account->saved_at = NowSeconds();
            account->expires_at = ExpiryFrom(body, account->saved_at);
            account->earliest_refresh_at = NormalizeEpochSeconds(JsonGetInt64(body, "earliest_refresh_at", 0));
            impl->SaveAccounts();
            scopes = account->scopes;
        }
        // Checked after the record is stored, so a withdrawn permission is remembered and the next
        // call stops at the scope check without a request.
        if (ScopeListContains(scopes, kPlanScope)) {
            token = accessToken;
            return true;
        }
        error = WithHint("ChatGPT plan use is no longer allowed for Coralwing.");
        return false;
    }

    std::string code, description;
    ParseOAuthError(r.body, code, description);
    // This and invalid_client come before the fallback, because trying again cannot cure them and
    // the user has to act.
    if (IsDeadRefreshTokenError(code)) {
        std::lock_guard<std::mutex> lock(impl->mutex);
        StoredAccount* account = impl->FindAccount(accountId);
        // Cleared only if the record still holds the token that was rejected. A sign-in completed
        // in the meantime has put a new one there, which must survive.
        if (account && account->refresh_token == snapshot.refresh_token) {
            account->access_token.clear();
            account->refresh_token.clear();
            account->expires_at = 0;
            impl->SaveAccounts();
        }
        error = WithHint("Your ChatGPT sign-in has expired.");
        return false;
    }
    if (code == "invalid_client") {
        error = "ChatGPT no longer recognizes this Coralwing registration (invalid_client). Sign out of the ChatGPT "
                "plan connection and sign in again.";
        return false;
    }
    // Other failures, such as no connection or a server error, stay hidden while the old token has
    // time left. A later call tries the renewal again.
    if (haveFallback) {
        token = snapshot.access_token;
        return true;
    }
    if (r.status != 0)
        error = "ChatGPT couldn't renew the sign-in (HTTP " + std::to_string(r.status) + (code.empty() ? "" : ", " + code) +
                "). Try again in a minute.";
    else
        error = "Couldn't reach ChatGPT to renew the sign-in (" + r.error + ").";
    return false;
}

// Drops the access token but keeps the refresh token, so the next GetValidAccessToken has no
// fallback and must renew. The change is made in memory only; this method does not write the file.
void AuthService::InvalidateAccessToken(const std::string& accountId) {
    const auto impl = CopyImpl();
    if (!impl) return;
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (StoredAccount* account = impl->FindAccount(accountId)) {
        account->access_token.clear();
        account->expires_at = 0;
        account->earliest_refresh_at = 0;
    }
}

// Keeps the record with its client id, subject and email, so a later sign-in can reuse the
// registration. A repeated call finds no refresh token and starts no second revocation.
void AuthService::SignOut(const std::string& accountId) {
    const auto impl = CopyImpl();
    if (!impl) return;
    std::string refreshToken;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        StoredAccount* account = impl->FindAccount(accountId);
        if (!account) return;
        // Copied before the record is cleared, since the revocation needs the value after the
        // mutex is released.
        refreshToken = account->refresh_token;
        account->access_token.clear();
        account->refresh_token.clear();
        account->id_token.clear();
        account->expires_at = 0;
        account->earliest_refresh_at = 0;
        impl->SaveAccounts();
    }
    if (!refreshToken.empty()) StartRevoke(accountId, refreshToken);
}

} // namespace cw_chatgpt
