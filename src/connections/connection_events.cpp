/*
 * Gives the four event types declared in the header their single definition.
 */
#include "connections/connection_events.h"

wxDEFINE_EVENT(EVT_ENDPOINT_SCAN_DONE, wxThreadEvent);
wxDEFINE_EVENT(EVT_ENDPOINT_MODELS_FETCHED, wxThreadEvent);
wxDEFINE_EVENT(EVT_ENDPOINT_TEST_DONE, wxThreadEvent);
wxDEFINE_EVENT(EVT_CHATGPT_SIGN_IN_DONE, wxThreadEvent);
