// Precompiled header of coralwing_ui.
#pragma once
#include <wx/wx.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>
