// A tool reaching up into the projects above it: the check must refuse it.
#include "tools/tool_paths.h"
#include "projects/project_manager.h"
