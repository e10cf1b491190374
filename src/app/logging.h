// The application log: coralwing.log in the logs folder through Poco's root logger, at
// level information, rotated at 5 MB with three numbered archives. Any thread may log;
// the logger and its channels serialise the writes.
#pragma once

#include <string>

namespace Poco {
class Logger;
}
struct AppState;

// Builds the channel chain and sets state.logger. May throw; the caller catches.
void SetUpLogging(AppState& state);

// The text with the password of every "scheme://user:password@host" masked as
// "user:***@", and user info without a password ("scheme://token@host") masked whole as
// "***@". Everything else is unchanged.
std::string MaskUrlCredentials(const std::string& text);

// Null-safe log calls that never throw: a null logger (no log available) skips the line.
void LogDebug(Poco::Logger* logger, const std::string& text);
void LogInfo(Poco::Logger* logger, const std::string& text);
void LogWarning(Poco::Logger* logger, const std::string& text);
void LogError(Poco::Logger* logger, const std::string& text);
