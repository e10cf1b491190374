#include "tools/tool_standins.h"
