// The browser sign-in: authorization code with PKCE, a one-shot listener on 127.0.0.1 for
// the redirect to /auth/callback, the code exchange, ID-token checks, the saved account.
#include "connections/chatgpt_auth.h"

#include "app/sha256.h"
#include "connections/chatgpt_auth_impl.h"
#include "app/json_helpers.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

namespace cw_chatgpt {

// Takes a sign-in from the authorize URL to a stored account in two calls that share one
// SignInAttempt. BeginSignIn fills the attempt with a random state, nonce and verifier, opens the
// loopback port and returns the URL for the browser. RunSignIn needs that same attempt afterwards:
// it matches the redirect against the state, the ID token against the nonce, and sends the
// verifier with the code. It blocks its caller until a matching callback, a cancel or the deadline
// ends the wait. The account mutex is held briefly at the start and again when the account is
// stored, with the token request in between.
struct CallbackListener {
    Poco::Net::ServerSocket socket;
};

namespace {

// Seconds RunSignIn waits for the redirect. It is read once when the wait begins, so a change
// affects later runs and not one already waiting.
std::atomic<int> g_waitSeconds{600};

const char kPageStyle[] =
    "body{font-family:Consolas,Menlo,monospace;background:#1e1e1e;color:#e6e6e6;display:flex;align-items:center;"
    "justify-content:center;height:100vh;margin:0}main{max-width:560px;padding:24px;border:1px solid #444}"
    "h1{font-size:18px;margin:0 0 12px}p{line-height:1.5;margin:0}";

const char* ReasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    default: return "Not Found";
    }
}

// Sends the whole response, looping because sendBytes may accept only part of it. Exceptions are
// swallowed so that a browser tab closed early cannot change the outcome of the sign-in. Callers
// set result before calling, and the page is only a courtesy to the user.
void SendCallbackPage(Poco::Net::StreamSocket& connection, int status, bool ok, const std::string& message) {
    try {
        const std::string page = BuildCallbackPage(status, ok, message);
        // Content-Length is page.size(), a count of bytes and not of characters, so it stays right
        // when the message holds multi-byte UTF-8.
        const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
                                 "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                                 "Connection: close\r\nContent-Length: " +
                                 std::to_string(page.size()) + "\r\n\r\n";
        const std::string all = head + page;
        size_t sent = 0;
        while (sent < all.size()) {
            const int n = connection.sendBytes(all.data() + sent, int(all.size() - sent));
            if (n <= 0) break;
            sent += size_t(n);
        }
        // Ends the sending side only, which tells the browser that the response is complete while
        // the socket itself stays open for its owner to close.
        connection.shutdownSend();
    } catch (...) {
    }
}

// Upper limit for the bytes kept per connection. HeadComplete and the size passed to receiveBytes
// both rely on it, so p.head never grows past it.
constexpr size_t kMaxHeadBytes = 16384;
constexpr int kConnectionSeconds = 5; // a whole request head, from connect to the blank line
// When this many connections are pending, accepting another one closes the oldest, so a newly
// arrived browser request is still taken.
constexpr size_t kMaxOpenConnections = 16;

// One connection to the callback port whose request head is still arriving.
struct PendingConnection {
    Poco::Net::StreamSocket socket;
    std::string head;
    // Fixed when the connection is accepted and not extended as bytes arrive, so a client sending
    // one byte at a time still runs out of time. RunSignIn moves it to the current time when the
    // client closes.
    std::chrono::steady_clock::time_point deadline;
};

// True at the blank line that ends an HTTP head, or once the size limit is reached. A head of
// 16384 bytes without a blank line therefore counts as complete and is judged by its request line
// like the others.
bool HeadComplete(const std::string& head) {
    return head.find("\r\n\r\n") != std::string::npos || head.size() >= kMaxHeadBytes;
}

void CloseQuietly(Poco::Net::StreamSocket& socket) {
    try {
        socket.close();
    } catch (...) {
    }
}

std::string CutBytes(const std::string& text, size_t max) { return text.size() > max ? text.substr(0, max) : text; }

// A missing parameter reads as an empty string, so callers treat absent and empty alike.
std::string Param(const QueryParams& params, const std::string& name) {
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

} // namespace

void SetSignInWaitForTesting(int seconds) { g_waitSeconds = seconds; }

// Both the title and the message go through HtmlEscape, which matters because the message can
// contain error text taken from the callback URL or the token response. The mark is added
// unescaped since it is already an HTML entity.
std::string BuildCallbackPage(int status, bool ok, const std::string& message) {
    (void)status;
    const std::string title = ok ? "Coralwing is connected to ChatGPT" : "Coralwing sign-in didn't finish";
    const std::string mark = ok ? "&#10003; " : "&#10007; ";
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) + "</title><style>" +
           kPageStyle + "</style></head><body><main><h1>" + mark + HtmlEscape(title) + "</h1><p>" +
           HtmlEscape(message) + "</p></main></body></html>";
}

// Builds the URL for one of two cases. A new client sends agent_name_hint and no account hints; a
// known account sends its own client_id plus whichever hints are not empty. BeginSignIn can call
// this twice for the same attempt, so it must not change the attempt or create new random values.
std::string BuildAuthorizeUrl(const SignInAttempt& attempt, const std::string& hostId, const std::string& idTokenHint,
                              const std::string& loginHint, bool includeIdTokenHint) {
    FormFields q;
    q.emplace_back("client_id", attempt.client_id);
    if (attempt.new_client) q.emplace_back("agent_name_hint", "Coralwing");
    q.emplace_back("ext_agent_host_id", hostId);
    if (!attempt.new_client && includeIdTokenHint && !idTokenHint.empty()) q.emplace_back("id_token_hint", idTokenHint);
    if (!attempt.new_client && !loginHint.empty()) q.emplace_back("login_hint", loginHint);
    q.emplace_back("response_type", "code");
    q.emplace_back("redirect_uri", attempt.redirect_uri);
    q.emplace_back("scope", kRequestedScopes);
    q.emplace_back("resource", ApiResource());
    q.emplace_back("state", attempt.state);
    q.emplace_back("nonce", attempt.nonce);
    q.emplace_back("code_challenge_method", "S256");
    // Only the hash of the verifier travels through the browser. RunSignIn later sends the
    // verifier itself to the token endpoint, which can hash it and compare, so both must come from
    // the same attempt.
    const auto digest = Sha256Digest(attempt.code_verifier);
    q.emplace_back("code_challenge", Base64UrlEncode(digest.data(), digest.size()));
    return SigninOrigin() + "/api/accounts/authorize?" + EncodeForm(q);
}

// Reads only the request line. For "GET /auth/callback?code=a&state=b HTTP/1.1" the target runs
// from index 4 to the next space, its '?' is at index 14, and the 14 characters before it must
// equal the path exactly. The part after it becomes the parameters. Other methods or paths return
// false with parameters empty.
bool ParseCallbackRequest(const std::string& head, QueryParams& parameters) {
    parameters.clear();
    const size_t eol = head.find("\r\n");
    const std::string line = eol == std::string::npos ? head : head.substr(0, eol);
    if (line.size() < 5 || line.compare(0, 4, "GET ") != 0) return false;
    const size_t space = line.find(' ', 4);
    if (space == std::string::npos) return false;
    const std::string target = line.substr(4, space - 4);
    const size_t q = target.find('?');
    // Without a '?' q is npos, and substr(0, npos) is the whole target, so a bare /auth/callback
    // is accepted with no parameters. RunSignIn then turns it away because its state is empty.
    if (target.substr(0, q) != "/auth/callback") return false;
    if (q != std::string::npos) parameters = ParseQueryString(target.substr(q + 1));
    return true;
}

// Returns null with error set on failure, and url is then still empty. On success the port is
// already listening, so the redirect has somewhere to arrive even if the browser is faster than
// the call to RunSignIn. An accountId that is empty or not found starts a new registration.
std::shared_ptr<SignInAttempt> AuthService::BeginSignIn(const std::string& accountId, std::string& url,
                                                        std::string& error) {
    url.clear();
    error.clear();
    const auto impl = CopyImpl();
    if (!impl) {
        error = "ChatGPT sign-in storage is not ready. Restart Coralwing and try again.";
        return nullptr;
    }
    auto attempt = std::make_shared<SignInAttempt>();
    std::string hostId, idTokenHint, loginHint;
    try {
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            // The host id is created once, on the first sign-in, and must reach the file before it
            // is used. If the write fails it is cleared again, so the next attempt repeats both
            // steps and no id is sent that a restart would forget.
            if (impl->host_id.empty()) {
                impl->host_id = NewHostId();
                if (!impl->SaveAccounts()) {
                    error = "Could not write the ChatGPT sign-in file in the Coralwing data folder.";
                    impl->host_id.clear();
                    return nullptr;
                }
            }
            hostId = impl->host_id;
            // The pointer leads into impl->accounts and is good only while the mutex is held,
            // which is why the needed fields are copied out inside this block.
            const StoredAccount* account = accountId.empty() ? nullptr : impl->FindAccount(accountId);
            if (account) {
                attempt->new_client = false;
                attempt->client_id = account->client_id;
                // RunSignIn refuses the sign-in if the ID token names another subject. For a new
                // client this stays unset and the check is skipped.
                attempt->expected_subject = account->subject;
                idTokenHint = account->id_token;
                loginHint = account->email;
            } else {
                attempt->new_client = true;
                attempt->client_id = RegistrationClientId();
            }
        }
        attempt->state = RandomUrlToken();
        attempt->nonce = RandomUrlToken();
        attempt->code_verifier = RandomUrlToken();
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }

    attempt->listener = std::make_shared<CallbackListener>();
    int port = 0;
    // The preferred port comes first. Port 0 then asks the system for any free port, so a busy
    // first port does not stop the sign-in.
    for (int candidate : {kFirstCallbackPort, 0}) {
        try {
            // Address reuse lets a retry within a minute of an earlier attempt take the
            // same port again; two live listeners still cannot share it.
            attempt->listener->socket.bind(Poco::Net::SocketAddress("127.0.0.1", Poco::UInt16(candidate)), true,
                                           false);
            attempt->listener->socket.listen(8);
            // Read back from the socket because with candidate 0 the real number is known only
            // after binding. It goes into redirect_uri below.
            port = attempt->listener->socket.address().port();
            break;
        } catch (const Poco::Exception&) {
            try {
                attempt->listener->socket.close();
            } catch (...) {
            }
            // The closed socket cannot be bound again, so the next candidate starts with a fresh
            // one. If both candidates fail, port keeps its 0 and the check below reports it.
            attempt->listener->socket = Poco::Net::ServerSocket();
        }
    }
    if (port == 0) {
        error = "Could not open a local port for the ChatGPT sign-in callback.";
        return nullptr;
    }
    attempt->redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/auth/callback";
    url = BuildAuthorizeUrl(*attempt, hostId, idTokenHint, loginHint, true);
    // The ID token is the one hint that can be left out to shorten the URL. At 1900 bytes or fewer
    // it stays; above that the URL is rebuilt without it, and login_hint still points to the
    // account.
    if (url.size() > 1900) url = BuildAuthorizeUrl(*attempt, hostId, idTokenHint, loginHint, false);
    return attempt;
}

// Waits for the redirect, exchanges its code, verifies the ID token and stores the account, in
// that order, so nothing is stored before verification has passed. Failures come back in
// result.message, and exceptions are turned into results as well.
SignInResult AuthService::RunSignIn(const std::shared_ptr<SignInAttempt>& attempt) {
    SignInResult result;
    const auto impl = CopyImpl();
    if (!attempt || !impl || !attempt->listener) {
        result.message = "No sign-in is in progress.";
        return result;
    }
    try {
        Poco::Net::ServerSocket& listener = attempt->listener->socket;
        std::optional<Poco::Net::StreamSocket> callback;
        QueryParams params;
        // Limits only the wait for the redirect; the token request that follows is not counted.
        // The steady clock keeps a change of the system time from shortening or stretching it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(g_waitSeconds.load());
        // Connections are read side by side, each with a deadline of its own, and Cancel
        // and the sign-in's deadline are looked at every 100 ms: a client that holds a
        // connection open can neither keep the sign-in waiting nor delay the browser.
        std::vector<PendingConnection> pending;
        while (!attempt->cancelled && std::chrono::steady_clock::now() < deadline && !callback) {
            try {
                // Rebuilt on each round because select reduces the list to the sockets that are
                // ready. Copies of a Poco socket refer to the same connection, so the == tests
                // below can find the owner of a ready one.
                Poco::Net::Socket::SocketList readable{listener};
                for (const auto& p : pending) readable.push_back(p.socket);
                Poco::Net::Socket::SocketList writable, failed;
                Poco::Net::Socket::select(readable, writable, failed, Poco::Timespan(0, 100000));
                const auto now = std::chrono::steady_clock::now();
                for (const Poco::Net::Socket& ready : readable) {
                    if (ready == listener) {
                        Poco::Net::StreamSocket connection = listener.acceptConnection();
                        connection.setReceiveTimeout(Poco::Timespan(0, 100000));
                        connection.setSendTimeout(Poco::Timespan(2, 0));
                        // The evicted socket may also be in this round's readable list. The search
                        // below then finds no owner for it in pending and passes over it.
                        if (pending.size() >= kMaxOpenConnections) {
                            CloseQuietly(pending.front().socket);
                            pending.erase(pending.begin());
                        }
                        pending.push_back({connection, {}, now + std::chrono::seconds(kConnectionSeconds)});
                        continue;
                    }
                    for (auto& p : pending) {
                        if (!(p.socket == ready)) continue;
                        char buf[2048];
                        int n = 0;
                        try {
                            // The length stays above zero: heads that reached the limit were
                            // removed from pending at the end of the round that filled them. With
                            // 16000 bytes already read, at most 384 more are accepted. A length of
                            // 0 would return 0 and look like a closed connection.
                            n = p.socket.receiveBytes(buf, int(std::min(sizeof buf, kMaxHeadBytes - p.head.size())));
                        } catch (const Poco::TimeoutException&) {
                            // No data after all. The entry stays pending and is read again in a
                            // later round, until its own deadline.
                            break;
                        } catch (const Poco::Exception&) {
                            n = 0;
                        }
                        if (n > 0) {
                            p.head.append(buf, size_t(n));
                        } else {
                            p.deadline = now; // closed by the client: a head without its blank line, or nothing
                        }
                        break;
                    }
                }
                // Settles each connection that is complete or out of time. The index advances only
                // past entries that stay, because erasing moves the next one into the same
                // position.
                for (size_t i = 0; i < pending.size() && !callback;) {
                    PendingConnection& p = pending[i];
                    const bool complete = HeadComplete(p.head);
                    if (!complete && now < p.deadline) {
                        ++i;
                        continue;
                    }
                    // Moved out before the erase, since p refers to an element that the erase
                    // removes.
                    PendingConnection done = std::move(p);
                    pending.erase(pending.begin() + long(i));
                    QueryParams candidate;
                    // No full request line arrived, so there is nothing to answer. A connection
                    // opened and closed without sending anything ends here, with no page sent.
                    if (done.head.find("\r\n") == std::string::npos) {
                        CloseQuietly(done.socket);
                    } else if (!ParseCallbackRequest(done.head, candidate)) {
                        SendCallbackPage(done.socket, 404, false, "This address only accepts the ChatGPT sign-in callback.");
                        CloseQuietly(done.socket);
                    } else if (Param(candidate, "state") != attempt->state) {
                        // Any web page can send the browser here: a callback for another
                        // request is turned away and the wait goes on for the real one.
                        SendCallbackPage(done.socket, 400, false, "The sign-in response didn't match this request.");
                        CloseQuietly(done.socket);
                    } else {
                        // The connection is kept open until the exchange is over, so the browser
                        // tab can show the final outcome. Setting it also ends both loops.
                        callback = done.socket;
                        params = std::move(candidate);
                    }
                }
            } catch (const Poco::Exception& e) {
                result.message = "The sign-in callback listener failed: " + e.displayText();
                break;
            }
        }
        for (auto& p : pending) CloseQuietly(p.socket);
        try {
            // Closed before the exchange, so the port is released while the token request is still
            // running.
            listener.close();
        } catch (...) {
        }

        // Tested before callback, so a cancel wins even when a matching redirect arrived in the
        // same round. Its code is then not exchanged.
        if (attempt->cancelled) {
            result.cancelled = true;
            if (callback) SendCallbackPage(*callback, 200, false, "Sign-in was cancelled in Coralwing. You can close this tab.");
            return result;
        }
        if (!callback) {
            if (result.message.empty()) result.message = "Sign-in timed out. Choose Continue with ChatGPT to try again.";
            return result;
        }

        // Puts the reason in the result and on the waiting page together. The page goes out with
        // HTTP 200 because the browser's request was handled; the failure is in its text.
        auto fail = [&](const std::string& f) {
            result.message = f;
            SendCallbackPage(*callback, 200, false, f + " Return to Coralwing to try again.");
            return result;
        };

        if (Param(params, "state") != attempt->state) return fail("The sign-in response didn't match this request.");
        if (params.count("error")) {
            const std::string err = params.at("error");
            if (err == "access_denied") return fail("Sign-in was cancelled, or ChatGPT plan use wasn't allowed.");
            const std::string d = CutBytes(Param(params, "error_description"), 200);
            return fail("ChatGPT sign-in failed (" + err + (d.empty() ? "" : ": " + d) + ").");
        }
        const std::string code = Param(params, "code");
        if (code.empty()) return fail("The sign-in response had no authorization code.");

        const std::string c = Param(params, "client_id");
        std::string clientId;
        // A new registration learns its client id from the callback, and it must differ from the
        // shared registration id used in the request. For a known account the parameter may be
        // missing, but if present it must match. The id chosen here is used for the exchange, as
        // the expected audience of the ID token and as the key of the stored account.
        if (attempt->new_client) {
            if (c.empty() || c == RegistrationClientId())
                return fail("ChatGPT didn't finish registering Coralwing (no client id was returned).");
            clientId = c;
        } else if (c.empty() || c == attempt->client_id) {
            clientId = attempt->client_id;
        } else {
            return fail("ChatGPT returned a different registration than the account being signed in.");
        }

        // redirect_uri has to repeat the value from the authorize URL, including the port, which
        // is why it is taken from the attempt and not built again.
        const HttpResult r = SendHttpRequest("POST", TokenEndpoint(), "application/x-www-form-urlencoded",
                                             EncodeForm({{"grant_type", "authorization_code"},
                                                         {"client_id", clientId},
                                                         {"code", code},
                                                         {"code_verifier", attempt->code_verifier},
                                                         {"redirect_uri", attempt->redirect_uri},
                                                         {"resource", ApiResource()}}),
                                             {});
        if (r.status != 200) {
            // Status 0 stands for a request that got no HTTP answer, with the cause in r.error.
            // Other codes carry an OAuth error body, parsed below.
            if (r.status == 0) return fail("Couldn't reach ChatGPT to finish sign-in (" + r.error + ").");
            std::string e, d;
            ParseOAuthError(r.body, e, d);
            return fail("ChatGPT rejected the sign-in (HTTP " + std::to_string(r.status) + (e.empty() ? "" : ", " + e) +
                        (d.empty() ? "" : ": " + d) + ").");
        }
        const auto body = ParseJsonObject(r.body);
        const std::string accessToken = JsonGetString(body, "access_token");
        const std::string refreshToken = JsonGetString(body, "refresh_token");
        const std::string idToken = JsonGetString(body, "id_token");
        // All three are required: the access token for requests, the refresh token for renewals,
        // and the ID token to establish who signed in.
        if (accessToken.empty() || refreshToken.empty() || idToken.empty())
            return fail("ChatGPT's token response was incomplete.");
        std::string scopes = JsonGetString(body, "scope");
        // If the token response names no scopes, those from the redirect are used.
        // GetValidAccessToken later looks for the plan scope in this list.
        if (scopes.empty()) scopes = Param(params, "scope");

        Poco::JSON::Object::Ptr claims;
        std::string reason;
        if (!VerifyIdToken(*impl, idToken, clientId, attempt->nonce, claims, reason))
            return fail("Sign-in couldn't be verified: " + reason + ".");
        const std::string subject = JsonGetString(claims, "sub");
        if (!attempt->expected_subject.empty() && attempt->expected_subject != subject)
            return fail("You signed in to a different ChatGPT account than this connection uses. Sign out of the "
                        "connection first to switch accounts.");

        StoredAccount account;
        account.client_id = clientId;
        account.email = JsonGetString(claims, "email");
        account.name = JsonGetString(claims, "name");
        account.subject = subject;
        account.scopes = scopes;
        account.id_token = idToken;
        account.access_token = accessToken;
        account.refresh_token = refreshToken;
        account.saved_at = NowSeconds();
        const int64_t expiresIn = JsonGetInt64(body, "expires_in", 3600);
        // A missing expires_in counts as 3600 and the lifetime is at least 60 seconds. With
        // saved_at 1000000, an expires_in of 3600 gives 1003600 and one of 10 gives 1000060.
        // SaturatingAdd keeps a huge value from wrapping into the past.
        account.expires_at = std::max(SaturatingAdd(account.saved_at, expiresIn), SaturatingAdd(account.saved_at, 60));
        // When the field is absent, the default of 0 places no limit on how early a renewal may
        // start.
        account.earliest_refresh_at = NormalizeEpochSeconds(JsonGetInt64(body, "earliest_refresh_at", 0));

        bool saved = false;
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            if (StoredAccount* existing = impl->FindAccount(clientId)) {
                // The ID token may lack email or name. The stored values are kept then, since the
                // whole record is overwritten just below.
                if (account.email.empty()) account.email = existing->email;
                if (account.name.empty()) account.name = existing->name;
                *existing = account;
            } else {
                impl->accounts.push_back(account);
            }
            saved = impl->SaveAccounts();
        }
        // The account is already in impl->accounts at this point, so it works until the program
        // ends even though the result is reported as a failure.
        if (!saved)
            return fail("Signed in, but the sign-in couldn't be saved in the Coralwing data folder, so you'll need to "
                        "sign in again after restarting.");

        result.ok = true;
        // Built from the local copy, so the mutex is not needed. A sign-in without plan permission
        // still counts as ok; only the text of the page differs.
        result.account = MakeAccountStatus(account);
        SendCallbackPage(*callback, 200, true,
                         result.account.plan_allowed
                             ? "You can close this tab and return to Coralwing. Requests on this connection now use "
                               "your ChatGPT plan."
                             : "You're signed in, but ChatGPT plan use wasn't allowed, so Coralwing can't send "
                               "requests on your plan yet. Return to Coralwing to try again.");
        return result;
    } catch (const std::exception& e) {
        result.ok = false;
        // A message set earlier is more specific than the exception text and is kept.
        if (result.message.empty()) result.message = std::string("The sign-in failed: ") + e.what();
        return result;
    } catch (...) {
        result.ok = false;
        if (result.message.empty()) result.message = "The sign-in failed.";
        return result;
    }
}

} // namespace cw_chatgpt
