#pragma once
// A display-free header reaching into the window library: the check must refuse it.
#include "ui/transcript/chat_display.h"
