/*
 * Fetches a model catalogue over HTTP and turns it into a FetchModelsResult. FetchModelCatalog
 * does the request and parsing for the other two fetchers: it tries the "models" array first and
 * falls back to "data". FetchChatGptModels wraps it with an access token for the account, while
 * FetchModelsForEndpoint may put a key check in front. Callers must look at ok before using the
 * lists, since an error is reported through the result.
 */
#include "connections/model_catalog.h"

#include "app/base_url.h"
#include "connections/chatgpt_auth.h"
#include "connections/provider_presets.h"
#include "app/json_helpers.h"
#include "transport/tls_setup.h"

#include <Poco/JSON/Array.h>

#include <set>

namespace {

using cw_json::MemberText;
using Poco::JSON::Array;
using Poco::JSON::Object;

// Reads the "models" shape (slugs, optional visibility); false when it gave nothing and a
// "data" array should be read instead.
bool ReadModelsArray(const Array::Ptr& models, const Object::Ptr& root, FetchModelsResult& r) {
    // One entry with "visibility" turns the filter on for the whole list. Entries that lack the
    // member are then dropped too, as only the value "list" passes.
    bool filter = false;
    for (size_t i = 0; i < models->size(); ++i) {
        const Object::Ptr el = models->getObject(unsigned(i));
        if (!el.isNull() && el->has("visibility"))
            filter = true;
    }
    std::set<std::string> taken;
    for (size_t i = 0; i < models->size(); ++i) {
        try {
            const Object::Ptr el = models->getObject(unsigned(i));
            if (el.isNull())
                continue;
            if (filter && MemberText(el, "visibility") != "list")
                continue;
            std::string key = MemberText(el, "slug");
            if (key.empty())
                key = MemberText(el, "id");
            // insert reports whether the key was new, so the first of two entries with the same
            // key wins and the order of the reply is kept.
            if (key.empty() || !taken.insert(key).second)
                continue;
            std::string name = MemberText(el, "display_name");
            if (name.empty())
                name = DisplayNameFromModelId(key);
            r.modelIds.push_back(key);
            r.displayNames.push_back(name);
        } catch (...) {
            // one unreadable entry costs only itself
        }
    }
    // An empty "models" list still counts as the answer when there is no "data" array, so
    // {"models":[]} gives ok with no models. With a "data" array beside it, that one is read
    // instead.
    if (!r.modelIds.empty() || root->getArray("data").isNull())
        return true;
    r.displayNames.clear();
    return false;
}

void ReadDataArray(const Object::Ptr& root, FetchModelsResult& r) {
    const Array::Ptr data = root->getArray("data");
    if (data.isNull()) {
        r.error = "Response has no \"data\" array - not an OpenAI-compatible /v1/models endpoint?";
        return;
    }
    // The set removes duplicates and sorts: ids "b", "a", "b" come out as "a", "b". Unlike the
    // "models" shape, the order of the reply is lost and no display names are filled.
    std::set<std::string> ids;
    for (size_t i = 0; i < data->size(); ++i) {
        const Object::Ptr el = data->getObject(unsigned(i));
        if (el.isNull() || !el->has("id"))
            continue;
        const std::string id = MemberText(el, "id");
        if (id.empty())
            continue;
        // Limits are stored only when known, so a missing map entry means unknown. If an id is
        // repeated, the last known limit stays.
        const int limit = ContextLimitFromJson(el);
        if (limit != 0)
            r.contextLimits[id] = limit;
        if (r.ownedBy.empty())
            r.ownedBy = MemberText(el, "owned_by");
        ids.insert(id);
    }
    r.modelIds.assign(ids.begin(), ids.end());
    // An empty "data" array is a success as well, which is why ProbeLocalServer also checks that
    // modelIds is not empty.
    r.ok = true;
}

} // namespace

FetchModelsResult FetchModelCatalog(const std::string& url, const std::string& authHeaderName,
                                    const std::string& authHeaderValue, const HeaderList& extraHeaders,
                                    bool keyCheck, int timeoutSeconds) {
    FetchModelsResult r;
    // Declared outside the try block so that the handlers can still read the status: 0 if no
    // response came, or 200 if the body then failed to parse.
    ProviderHttpReply reply;
    try {
        ProviderHttpRequest request;
        request.url = url;
        request.timeoutSeconds = timeoutSeconds;
        request.readPiece = 8192;
        request.reserve = 65536;
        request.bodyLimit = 4194304;
        request.headers = ProbeHeaders({}, authHeaderName, authHeaderValue, extraHeaders);
        SendProviderRequest(request, reply);
        r.status = reply.status;
        if (reply.status != 200) {
            r.error = "HTTP " + std::to_string(reply.status) + " " + reply.reason;
            // Only a short body is added to the message; one over 300 bytes, such as a whole error
            // page, is left out.
            if (!reply.body.empty() && reply.body.size() <= 300)
                r.error += " - " + reply.body;
            return r;
        }
        const Object::Ptr root = ParseReplyObject(reply.body);
        if (root.isNull()) {
            r.error = "Unexpected response (not a JSON object).";
            return r;
        }
        // A key check is decided by "data" being an object with a "label"; no model list is read,
        // so modelIds stays empty.
        if (keyCheck) {
            const Object::Ptr data = root->getObject("data");
            if (!data.isNull() && data->has("label")) {
                r.keyVerified = true;
                r.ok = true;
            } else {
                r.error = "The key check returned an unexpected response.";
            }
            return r;
        }
        const Array::Ptr models = root->getArray("models");
        if (!models.isNull() && ReadModelsArray(models, root, r)) {
            r.ok = true;
            return r;
        }
        ReadDataArray(root, r);
    } catch (const std::exception& e) {
        r.ok = false;
        r.status = reply.status;
        r.error = ExceptionText(e);
    } catch (...) {
        r.ok = false;
        r.status = reply.status;
        r.error = "Unknown error while loading the model list.";
    }
    return r;
}

FetchModelsResult FetchChatGptModels(const std::string& accountId) {
    FetchModelsResult r;
    std::string token, error;
    // Without a token no request is made. The 401 is set here so that the caller sees the same
    // status as for a rejected token.
    if (!cw_chatgpt::AuthService::Instance().GetValidAccessToken(accountId, token, error)) {
        r.status = 401;
        r.error = error;
        return r;
    }
    try {
        EnsureTlsInitialized();
    } catch (const std::exception& e) {
        r.error = ExceptionText(e);
        return r;
    }
    r = FetchModelCatalog(JoinBaseUrl(OpenAiApiBaseUrl(), "/v1/models"), "Authorization", "Bearer " + token, {}, false,
                          15);
    // The error may quote the server's reply, which could repeat the token, so it is redacted
    // before anyone sees it.
    RedactSecret(r.error, token);
    // This 401 came from the service itself, because a failed token lookup has already returned
    // above.
    if (r.status == 401)
        cw_chatgpt::AuthService::Instance().InvalidateAccessToken(accountId);
    r.keyVerified = r.ok;
    return r;
}

FetchModelsResult FetchModelsForEndpoint(const std::string& baseUrl, const std::string& modelsUrl,
                                         const std::string& authHeaderName,
                                         const std::string& authHeaderValue, const HeaderList& extraHeaders,
                                         bool noKey) {
    // The comparison is exact, so a base URL with a trailing slash does not match the preset and
    // gets no key check.
    const bool openRouter = baseUrl == OpenRouterApiBaseUrl();
    const bool openAi = baseUrl == OpenAiApiBaseUrl();
    // OpenRouter lists its models without a key, so a good listing would prove nothing about it. A
    // failed check is returned as the result and the catalogue is not requested.
    if (openRouter && !noKey) {
        FetchModelsResult check =
            FetchModelCatalog(JoinBaseUrl(baseUrl, "/v1/key"), authHeaderName, authHeaderValue, extraHeaders, true, 15);
        if (!check.ok)
            return check;
    }
    FetchModelsResult r =
        FetchModelCatalog(modelsUrl, authHeaderName, authHeaderValue, extraHeaders, false, 15);
    // For OpenRouter the check above has passed by now; for OpenAI the listing itself needs a
    // valid key. Other servers may answer without looking at the key, so theirs is not reported as
    // verified.
    r.keyVerified = r.ok && !noKey && (openRouter || openAi);
    return r;
}
