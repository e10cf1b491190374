// A stand-in ChatGPT sign-in service on 127.0.0.1: authorize (redirects the test browser
// to the callback), token, revoke and signing keys, with ID tokens signed by an RSA key
// generated for the test run. Behaviour is scripted through the public members.
#pragma once

#include "support/stub_http_server.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace cw_test {

class SigninStub {
public:
    SigninStub();
    ~SigninStub();

    std::string Origin() const;
    // Points the program's service hosts at this stand-in.
    void Install() const;

    // A signed ID token with the given payload (JSON text) and header fields.
    std::string SignToken(const std::string& payloadJson, const std::string& kid = "k1",
                          const std::string& alg = "RS256") const;
    // Payload JSON for a token of this service: iss, aud, sub, email, name, exp, nonce.
    std::string Claims(const std::string& aud, const std::string& nonce, long long exp, const std::string& sub = "user-sub",
                       const std::string& email = "user@example.test") const;
    std::string JwksJson(const std::string& kid = "k1") const;

    // Scripts; each gets the decoded form (token, revoke) or the authorize query.
    std::function<StubResponse(const std::map<std::string, std::string>& form)> on_token;
    std::function<StubResponse(const std::map<std::string, std::string>& form)> on_revoke;
    std::function<StubResponse()> on_jwks;
    // What authorize adds to the redirect: a registered client id and the code.
    std::string registered_client_id = "client_new_123";
    std::string subject = "user-sub";
    std::string scope;

    std::map<std::string, std::string> LastAuthorizeQuery() const;
    size_t Count(const std::string& path) const { return m_server->CountRequests(path); }
    std::vector<StubRequest> Requests() const { return m_server->Requests(); }

private:
    StubResponse Handle(const StubRequest& r);
    struct Key;
    std::unique_ptr<Key> m_key;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_lastAuthorize;
    std::unique_ptr<StubHttpServer> m_server;
};

struct BrowserVisit {
    int status = 0;
    std::string body;
    std::string location; // where authorize sent the browser
};

// GET of an http address (no redirect following); status 0 when nothing answered.
BrowserVisit HttpGet(const std::string& url, int timeoutSeconds = 10);
// The test browser: opens the authorize address, follows its redirect to the callback.
BrowserVisit FollowSignIn(const std::string& authorizeUrl);

} // namespace cw_test
