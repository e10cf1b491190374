// The platform layer reaching into core: the check must refuse it.
#include "platform/fs.h"
#include "app/text_utils.h"
