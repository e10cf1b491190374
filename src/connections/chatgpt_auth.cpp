/*
 * Keeps the signed-in accounts in memory and mirrors them to a JSON file in which tokens appear
 * only as encrypted text. Initialize loads a new AuthImpl and publishes it under the service
 * mutex; later operations take a shared pointer to it through CopyImpl and lock its own mutex
 * before they touch the accounts. LoadAccounts and SaveAccounts have to agree key by key, with
 * UnprotectToken undoing what ProtectToken did.
 */
#include "connections/chatgpt_auth.h"

#include "app/sha256.h"
#include "connections/chatgpt_auth_impl.h"
#include "connections/service_hosts.h"
#include "app/json_helpers.h"
#include "connections/user_protection.h"
#include "platform/data_protection.h"
#include "platform/fs.h"

#include <Poco/JSON/Object.h>

#include <sstream>

namespace cw_chatgpt {

namespace {
const char kAccountsFileName[] = "chatgpt_accounts.json";
// Authenticated with each token blob so a blob of another store never opens as a token.
const char kTokenContext[] = "Wq8Zt.Fenwick.Hollowmire.Ux4P0a2";
const char kNote[] = "ChatGPT sign-in for Coralwing. Tokens are encrypted with the key in user_protection.key "
                     "beside this file. Whoever can read both files (this folder, or a copy or backup of it) "
                     "can read the tokens; this file alone does not reveal them. Delete this file to sign out "
                     "everywhere on this computer.";
} // namespace

std::string SigninOrigin() { return GetServiceHosts().signin_origin; }
std::string TokenEndpoint() { return SigninOrigin() + "/api/accounts/oauth/token"; }
std::string RevokeEndpoint() { return SigninOrigin() + "/api/accounts/oauth/revoke"; }
std::string SigningKeysEndpoint() { return SigninOrigin() + "/.well-known/jwks.json"; }
std::string ApiResource() { return GetServiceHosts().api_resource; }
std::string RegistrationClientId() { return GetServiceHosts().registration_client_id; }

AuthService& AuthService::Instance() {
    static AuthService service;
    return service;
}

// The copied pointer keeps the state alive for the running operation even if ResetForTesting drops
// m_impl meanwhile. It is null before Initialize, which callers have to check.
std::shared_ptr<AuthImpl> AuthService::CopyImpl() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_impl;
}

void AuthService::ResetForTesting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_impl.reset();
}

std::shared_ptr<AuthImpl> AuthService::ImplForTesting() { return CopyImpl(); }

// The service mutex is held during the whole load, so a second caller waits and then returns at
// once, and CopyImpl yields either null or fully loaded state.
void AuthService::Initialize(const std::string& dataFolder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_impl) return;
    auto impl = std::make_shared<AuthImpl>();
    impl->data_dir = dataFolder;
    // Accepts a folder with or without a trailing separator, so "data" and "data/" both give
    // "data/chatgpt_accounts.json".
    const bool endsWithSeparator = !dataFolder.empty() && (dataFolder.back() == '/' || dataFolder.back() == '\\');
    impl->accounts_path = dataFolder + (endsWithSeparator ? "" : "/") + kAccountsFileName;
    {
        // Nobody else can see impl yet; the lock keeps the rule that accounts are touched with the
        // mutex held, as LoadAccounts takes none itself.
        std::lock_guard<std::mutex> implLock(impl->mutex);
        impl->LoadAccounts();
    }
    m_impl = std::move(impl);
}

// Leaves *out untouched when it returns false: before Initialize, for an empty id and for an
// unknown account.
bool AuthService::GetAccountStatus(const std::string& accountId, AccountStatus* out) {
    const auto impl = CopyImpl();
    if (!impl || accountId.empty()) return false;
    std::lock_guard<std::mutex> lock(impl->mutex);
    const StoredAccount* account = impl->FindAccount(accountId);
    if (!account) return false;
    *out = MakeAccountStatus(*account);
    return true;
}

// The result points into accounts, so it is good only while the mutex is held and the list is not
// changed.
StoredAccount* AuthImpl::FindAccount(const std::string& accountId) {
    for (auto& account : accounts)
        if (account.client_id == accountId) return &account;
    return nullptr;
}

void AuthImpl::LoadAccounts() {
    accounts.clear();
    host_id.clear();
    // A missing file is the normal first start, with no accounts and nothing to move aside.
    if (!cw_platform::PathExists(accounts_path)) return;
    std::string bytes;
    Poco::JSON::Object::Ptr root;
    if (ReadFileBytes(accounts_path, bytes)) root = ParseJsonObject(bytes);
    if (!root) {
        // Kept for the user to look at; the service starts with no accounts.
        int err = 0;
        // Without this move the next SaveAccounts would overwrite the unreadable file.
        cw_platform::ReplaceFile(accounts_path, accounts_path + ".unreadable.bak", true, err);
        return;
    }
    host_id = JsonGetString(root, "host_id");
    Poco::JSON::Array::Ptr list;
    try {
        // A missing or mistyped list ends in a null pointer, by return value or by exception, and
        // leaves host_id loaded with no accounts.
        list = root->getArray("accounts");
    } catch (...) {
    }
    if (!list) return;
    const std::string registration = RegistrationClientId();
    for (size_t i = 0; i < list->size(); ++i) {
        Poco::JSON::Object::Ptr item;
        try {
            item = list->getObject(unsigned(i));
        } catch (...) {
        }
        if (!item) continue;
        StoredAccount account;
        account.client_id = JsonGetString(item, "client_id");
        // FindAccount looks accounts up by client_id, so an entry without one could not be
        // reached. An entry carrying the registration id is skipped too.
        if (account.client_id.empty() || account.client_id == registration) continue;
        account.email = JsonGetString(item, "email");
        account.name = JsonGetString(item, "name");
        account.subject = JsonGetString(item, "subject");
        account.scopes = JsonGetString(item, "scopes");
        account.expires_at = JsonGetInt64(item, "expires_at", 0);
        account.earliest_refresh_at = JsonGetInt64(item, "earliest_refresh_at", 0);
        account.saved_at = JsonGetInt64(item, "saved_at", 0);
        // A token that cannot be decrypted comes back empty, so the account stays listed with its
        // name and email but without that token.
        account.id_token = UnprotectToken(JsonGetString(item, "id_token_enc"));
        account.access_token = UnprotectToken(JsonGetString(item, "access_token_enc"));
        account.refresh_token = UnprotectToken(JsonGetString(item, "refresh_token_enc"));
        // A refresh token is what makes an account signed in, so an access token is not kept
        // without one.
        if (account.refresh_token.empty()) account.access_token.clear();
        accounts.push_back(std::move(account));
    }
}

// Takes no lock itself; the caller holds the mutex while accounts is read. False when no path has
// been set or the write fails.
bool AuthImpl::SaveAccounts() {
    if (accounts_path.empty()) return false;
    Poco::JSON::Object::Ptr root = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    // LoadAccounts reads neither version nor note; the note is there for people who open the file,
    // and the preserved key order keeps it near the top.
    root->set("version", 1);
    root->set("note", kNote);
    root->set("host_id", host_id);
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& a : accounts) {
        Poco::JSON::Object::Ptr item = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        item->set("client_id", a.client_id);
        item->set("email", a.email);
        item->set("name", a.name);
        item->set("subject", a.subject);
        item->set("scopes", a.scopes);
        item->set("expires_at", Poco::Int64(a.expires_at));
        item->set("earliest_refresh_at", Poco::Int64(a.earliest_refresh_at));
        item->set("saved_at", Poco::Int64(a.saved_at));
        // ProtectToken returns an empty string on failure, so a token that cannot be encrypted is
        // left out of the file instead of being written in the clear.
        item->set("id_token_enc", ProtectToken(a.id_token));
        item->set("access_token_enc", ProtectToken(a.access_token));
        item->set("refresh_token_enc", ProtectToken(a.refresh_token));
        list->add(item);
    }
    root->set("accounts", list);
    std::ostringstream out;
    root->stringify(out, 2);
    return WriteFileReplacing(accounts_path, out.str());
}

AccountStatus MakeAccountStatus(const StoredAccount& account) {
    AccountStatus status;
    status.account_id = account.client_id;
    status.email = account.email;
    status.name = account.name;
    // Does not look at expires_at: an account with an expired access token still counts as signed
    // in.
    status.signed_in = !account.refresh_token.empty();
    status.plan_allowed = ScopeListContains(account.scopes, kPlanScope);
    return status;
}

std::string ProtectToken(const std::string& token) {
    if (token.empty()) return {};
    std::string blob;
    if (!ProtectForUser(token, kTokenContext, blob) || blob.empty()) return {};
    return Base64UrlEncode(blob.data(), blob.size());
}

// Undoes ProtectToken in reverse order, with the same context string, which has to stay unchanged
// for stored tokens to open. Each failing step gives an empty string, so callers cannot tell an
// unreadable token from an absent one.
std::string UnprotectToken(const std::string& text) {
    if (text.empty()) return {};
    std::string blob;
    if (!Base64Decode(text, blob) || blob.empty()) return {};
    std::string plain;
    if (!UnprotectForUser(blob, kTokenContext, plain)) return {};
    return plain;
}

} // namespace cw_chatgpt
