// Stand-ins for the executors of catalogue rows whose work lands later: each answers Failed
// with "<tool> is not available yet."; each issue that builds a tool's executor removes its
// line below. None is left; the header still gathers the tool types its users include.
#pragma once

#include "tools/files/read_tools.h"
#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class wxEvtHandler;
