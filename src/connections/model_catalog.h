// A provider's model catalogue (GET /v1/models in either of the two shapes providers use),
// the OpenRouter key check and a ChatGPT plan account's catalogue. Blocking: worker threads
// only. Failures come back in the result, never thrown.
#pragma once

#include "connections/provider_http.h"

#include <map>
#include <string>
#include <vector>

struct FetchModelsResult {
    bool ok = false;
    int status = 0;    // HTTP status of the deciding reply; 0 when none arrived
    std::string error; // for the user when !ok
    std::vector<std::string> modelIds;
    std::vector<std::string> displayNames; // parallel to modelIds for a "models" catalogue only
    bool keyVerified = false;
    std::map<std::string, int> contextLimits;
    std::string ownedBy; // first non-empty "owned_by" of a "data" catalogue
};

// keyCheck false reads a catalogue, true the OpenRouter key endpoint's answer. An empty
// authHeaderName sends no authorisation.
FetchModelsResult FetchModelCatalog(const std::string& url, const std::string& authHeaderName,
                                    const std::string& authHeaderValue, const HeaderList& extraHeaders,
                                    bool keyCheck, int timeoutSeconds);
// The catalogue of a signed-in ChatGPT account; the access token never appears in error.
FetchModelsResult FetchChatGptModels(const std::string& accountId);
// Any other connection's catalogue, after the key check for the OpenRouter preset. The
// caller takes the key out of error.
FetchModelsResult FetchModelsForEndpoint(const std::string& baseUrl, const std::string& modelsUrl,
                                         const std::string& authHeaderName,
                                         const std::string& authHeaderValue, const HeaderList& extraHeaders,
                                         bool noKey);
