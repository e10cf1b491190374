// Joining a connection's base URL with a request path, the one way every request address is
// built (chat, catalogue, key check, connection test, the editor's preview, a local server's
// properties).
#pragma once

#include <string>

// The address of path on baseUrl. A base that already names the API version
// ("https://host/v1", as providers document it) and a path that starts with it ("/v1/models",
// "/v1/chat/completions") give one "/v1", not two. Trailing "/" of the base's path go before a
// path that starts with "/". Anything else is plain concatenation.
std::string JoinBaseUrl(const std::string& baseUrl, const std::string& path);

// The address of a path at the server's root rather than under its API ("/props" of a
// llama.cpp server): a base's trailing "/v1" is left out; otherwise as JoinBaseUrl.
std::string JoinServerRootUrl(const std::string& baseUrl, const std::string& path);
