// Checks shared by every road into the tool system, and diagnostic previews.
// Pure functions over the process-wide registry; any thread.
#pragma once

#include <string>

// True when the named tool is registered, the arguments carry no marker of an elided old
// call, and the tool's validator (if any) accepts them; otherwise false with the reason.
bool ValidateToolInvocation(const std::string& name, const std::string& args, std::string& error);

// The path named by an elided-call marker ("full text: PATH]"), doubled backslashes made
// single; empty when there is none or it is longer than 260 bytes.
std::string FindElisionMarker(const std::string& args);
// The refusal for arguments copied from an elided old call. Mode 2: the caller found that
// the file the marker names does not exist.
std::string BuildElisionRefusal(const std::string& args, int mode);

// Texts over 1200 bytes shortened to their first and last 600 bytes (cut on UTF-8
// boundaries) with the omitted byte count between.
std::string PreviewForDiagnostic(const std::string& text);
