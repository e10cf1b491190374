// Events of the local model runtime. Server events go to the ModelService, which forwards
// them to every window: id 0, extra long = launch generation; the ready event's int is 1
// when the server runs with --jinja (set by the service), the error event's string is the
// text for the user and its int the kind of failure below.
#pragma once

#include <wx/event.h>

enum LocalServerErrorKind {
    LOCAL_SERVER_START_FAILURE = 0,   // the launch failed; the one automatic retry may apply
    LOCAL_SERVER_SERVING_FAILURE = 1, // our server exited after ready, or the port is not ours
    // Forwarded to the windows only: the server died while serving and is being started
    // again (the generation is the new launch's; the string is the notice for the user).
    LOCAL_SERVER_RESTARTING = 2,
    // Our server was killed (ended by a signal) before it became ready: as a death while
    // serving, it is started again within the same one restart.
    LOCAL_SERVER_KILLED_WHILE_LOADING = 3,
};

wxDECLARE_EVENT(EVT_LOCAL_SERVER_READY, wxCommandEvent);
wxDECLARE_EVENT(EVT_LOCAL_SERVER_ERROR, wxCommandEvent);
