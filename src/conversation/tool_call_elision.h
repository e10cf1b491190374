// Texts that shorten old tool traffic inside a chat request: long string values of tool
// call arguments cut to 200 bytes plus a marker, the marker test, and the notice that
// replaces the body of an old tool result. Pure apart from the spool callback.
#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Writes a full text somewhere the model can read it; returns its relative path or "".
using SpoolFullText = std::function<std::string(const std::string&)>;

// True when text carries the marker of an elided tool call: such text was copied from a
// shortened call and is not runnable.
bool HasElidedToolCallMarker(const std::string& text);
std::string FormatElisionMarker(uint64_t omittedBytes, const std::string& fullTextPath);
std::string ElideJsonString(const std::string& text, size_t keepBytes, const SpoolFullText& spoolFullText);
Poco::JSON::Object::Ptr ElideJsonObject(const Poco::JSON::Object::Ptr& object, size_t keepBytes,
                                        const SpoolFullText& spoolFullText);
Poco::Dynamic::Var ElideJsonValue(const Poco::Dynamic::Var& value, size_t keepBytes,
                                  const SpoolFullText& spoolFullText);
std::string WrapElidedArguments(const std::string& arguments, const SpoolFullText& spoolFullText);
std::string ElideToolArguments(const std::string& arguments, const SpoolFullText& spoolFullText);
// A new array with shortened arguments, or null when nothing changed.
Poco::JSON::Array::Ptr ElideToolCallArguments(const Poco::JSON::Array::Ptr& toolCalls,
                                              const SpoolFullText& spoolFullText);
// The variable file named by a large-output card inside a tool result, or "".
std::string FindLargeOutputPath(const std::string& resultText);
std::string ElideToolResultText(const std::string& resultText, const std::string& fullTextPath);
