// Events of the local model runtime. Server events go to the ModelService, which forwards
// them to every window: id 0, extra long = launch generation; the ready event's int is 1
// when the server runs with --jinja (set by the service), the error event's string is the
// text for the user.
#pragma once

#include <wx/event.h>

wxDECLARE_EVENT(EVT_LOCAL_SERVER_READY, wxCommandEvent);
wxDECLARE_EVENT(EVT_LOCAL_SERVER_ERROR, wxCommandEvent);
