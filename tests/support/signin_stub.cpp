/*
 * Plays the sign-in service over HTTP with a real RSA key, so ID tokens can be checked against the
 * key set it serves. The authorize step stores its query and redirects with a code. The token step
 * takes the nonce from that stored query and signs an ID token with it. A script set for token,
 * revoke or keys replaces the built-in answer entirely. HttpGet and FollowSignIn act as the
 * browser.
 */
#include "support/signin_stub.h"

#include "app/sha256.h"
#include "connections/service_hosts.h"
#include "connections/signin_helpers.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace cw_test {

// Owns pkey. n and e hold the raw bytes of the modulus and exponent, ready for JwksJson to encode.
// EVP_PKEY_free accepts null, so a failed key generation unwinds cleanly.
struct SigninStub::Key {
    EVP_PKEY* pkey = nullptr;
    std::string n, e;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {
std::string B64(const std::string& s) { return Base64UrlEncode(s.data(), s.size()); }

std::string BnBytes(EVP_PKEY* key, const char* name) {
    // Starting from null makes OpenSSL allocate the number, which must then be freed here. The
    // bytes come out big-endian without leading zeros: 65537 gives 01 00 01.
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("key param");
    std::string out(size_t(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}
} // namespace

SigninStub::SigninStub() : m_key(std::make_unique<Key>()) {
    m_key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
    if (!m_key->pkey) throw std::runtime_error("RSA key generation failed");
    m_key->n = BnBytes(m_key->pkey, OSSL_PKEY_PARAM_RSA_N);
    m_key->e = BnBytes(m_key->pkey, OSSL_PKEY_PARAM_RSA_E);
    scope = "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
    // Created last, because a request may use the key and scope as soon as the server runs.
    m_server = std::make_unique<StubHttpServer>([this](const StubRequest& r) { return Handle(r); });
}

// The server goes first, while the key, mutex and scripts its handler uses still exist.
SigninStub::~SigninStub() { m_server.reset(); }

std::string SigninStub::Origin() const { return m_server->BaseUrl(); }

void SigninStub::Install() const {
    ServiceHosts hosts;
    hosts.signin_origin = Origin();
    hosts.api_resource = "https://api.example.test/v1";
    SetServiceHostsForTesting(hosts);
}

// alg changes only the header text; the signature is RSA with SHA-256 whatever it says, so a test
// can make a token whose header disagrees. An empty kid leaves that field out.
std::string SigninStub::SignToken(const std::string& payloadJson, const std::string& kid,
                                  const std::string& alg) const {
    std::string header = "{\"alg\":\"" + alg + "\",\"typ\":\"JWT\"";
    if (!kid.empty()) header += ",\"kid\":\"" + kid + "\"";
    header += "}";
    const std::string input = B64(header) + "." + B64(payloadJson);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t len = 0;
    std::string sig;
    // The first EVP_DigestSign only asks for the size, the second writes the signature and sets
    // its final length: 256 bytes for a 2048-bit key.
    if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, m_key->pkey) == 1 &&
        EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1) {
        sig.resize(len);
        EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        sig.resize(len);
    }
    EVP_MD_CTX_free(md);
    return input + "." + B64(sig);
}

// Values are pasted in unescaped, so they must not hold quotes or backslashes. exp is in Unix
// seconds, and an empty nonce omits the claim.
std::string SigninStub::Claims(const std::string& aud, const std::string& nonce, long long exp,
                               const std::string& sub, const std::string& email) const {
    std::string json = "{\"iss\":\"" + Origin() + "\",\"aud\":\"" + aud + "\",\"sub\":\"" + sub + "\",\"email\":\"" +
                       email + "\",\"name\":\"Test User\",\"exp\":" + std::to_string(exp);
    if (!nonce.empty()) json += ",\"nonce\":\"" + nonce + "\"";
    return json + "}";
}

// The default kid equals that of SignToken, so default tokens find their key; pass another kid to
// publish a set where they do not.
std::string SigninStub::JwksJson(const std::string& kid) const {
    return "{\"keys\":[{\"kty\":\"RSA\",\"use\":\"sig\",\"alg\":\"RS256\",\"kid\":\"" + kid + "\",\"n\":\"" +
           B64(m_key->n) + "\",\"e\":\"" + B64(m_key->e) + "\"}]}";
}

std::map<std::string, std::string> SigninStub::LastAuthorizeQuery() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastAuthorize;
}

StubResponse SigninStub::Handle(const StubRequest& r) {
    const size_t q = r.target.find('?');
    const std::string path = r.target.substr(0, q);
    if (path == "/api/accounts/authorize") {
        const auto query = cw_chatgpt::ParseQueryString(q == std::string::npos ? "" : r.target.substr(q + 1));
        {
            // The lock ends with this block: the token branch calls LastAuthorizeQuery, which
            // takes the same non-recursive mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lastAuthorize = query;
        }
        StubResponse resp;
        resp.status = 302;
        resp.content_type = "text/plain";
        const auto get = [&](const char* k) { return query.count(k) ? query.at(k) : std::string(); };
        // A query with agent_name_hint gets registered_client_id back; otherwise its own client_id
        // is echoed.
        const std::string client = get("agent_name_hint").empty() ? get("client_id") : registered_client_id;
        // The "?" is added unconditionally, so redirect_uri must not carry a query of its own.
        const std::string location = get("redirect_uri") + "?code=auth-code-1&state=" + cw_chatgpt::PercentEncode(get("state")) +
                    "&client_id=" + cw_chatgpt::PercentEncode(client) + "&scope=" + cw_chatgpt::PercentEncode(scope);
        resp.headers.emplace_back("Location", location);
        return resp;
    }
    std::map<std::string, std::string> form = cw_chatgpt::ParseQueryString(r.body);
    if (path == "/api/accounts/oauth/token") {
        if (on_token) return on_token(form);
        StubResponse resp;
        const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        // Neither the code nor the grant type is looked at, and the nonce is that of the latest
        // authorize request, so overlapping sign-ins would share it.
        const auto authorize = LastAuthorizeQuery();
        const std::string nonce = authorize.count("nonce") ? authorize.at("nonce") : "";
        resp.body = "{\"access_token\":\"access-1\",\"refresh_token\":\"refresh-1\",\"id_token\":\"" +
                    SignToken(Claims(form["client_id"], nonce, now + 3600, subject)) +
                    "\",\"expires_in\":3600,\"scope\":\"" + scope + "\"}";
        return resp;
    }
    if (path == "/api/accounts/oauth/revoke") {
        if (on_revoke) return on_revoke(form);
        return Reply(200, "application/json", "{}");
    }
    if (path == "/.well-known/jwks.json") {
        if (on_jwks) return on_jwks();
        return Reply(200, "application/json", JwksJson());
    }
    return Reply(404, "text/plain", "not here");
}

BrowserVisit HttpGet(const std::string& url, int timeoutSeconds) {
    BrowserVisit visit;
    try {
        Poco::URI uri(url);
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        session.setTimeout(Poco::Timespan(timeoutSeconds, 0));
        Poco::Net::HTTPRequest request("GET", uri.getPathAndQuery().empty() ? "/" : uri.getPathAndQuery(),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        visit.status = int(response.getStatus());
        std::ostringstream body;
        Poco::StreamCopier::copyStream(in, body);
        visit.body = body.str();
        visit.location = response.get("Location", "");
    } catch (...) {
        // Also reached when reading the body fails after a status had arrived, so a nonzero status
        // means the whole exchange succeeded.
        visit.status = 0;
    }
    return visit;
}

BrowserVisit FollowSignIn(const std::string& authorizeUrl) {
    const BrowserVisit authorize = HttpGet(authorizeUrl);
    // Anything but a redirect, including status 0, is returned as it is, so the test sees why
    // authorize failed.
    if (authorize.status != 302) return authorize;
    BrowserVisit callback = HttpGet(authorize.location);
    // Replaces the callback's own Location with the redirect address, letting a test read code and
    // state beside the callback's page.
    callback.location = authorize.location;
    return callback;
}

} // namespace cw_test
