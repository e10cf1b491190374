// view_image: picks the image files among the files and folders a call names, checks each
// (type by extension and by content, size, never a secret file or anything but a regular
// file) and attaches up to 8 of them to the tool result, so the next request carries their
// pixels right after the tool's text. Read-only; no state; any thread.
#pragma once

#include "tools/tool_dispatch.h"
#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <string>

// A dot after the last separator and one of .png .jpg .jpeg .gif .bmp .webp (any case).
bool IsViewableImagePath(const std::string& path);
// The MIME type the first bytes of the regular file at path show; "" when none matches.
std::string SniffImageMimeType(const std::string& path);
bool ImagePathLessNoCase(const std::string& a, const std::string& b);

DispatchOutcome RunViewImageTool(const ToolInvocation& call, const ToolContext& context,
                                 const DispatchDeps& deps);
