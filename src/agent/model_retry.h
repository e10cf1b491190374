// Whether a failed model request is worth sending again: network trouble, overloaded or
// failing servers, rate limits and listed HTTP codes are; errors that name the request
// itself (too long, bad request, sign-in, keys, quota, a malformed stream) are not. Pure.
#pragma once

#include <string>

bool IsTransientChatError(const std::string& message);
