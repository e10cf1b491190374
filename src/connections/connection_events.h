// The endpoint editor's worker events: wxThreadEvents whose int is the generation the work
// was started with and whose wxAny payload is the result (a std::vector of LocalServerInfo,
// a FetchModelsResult, a TestConnectionResult, a cw_chatgpt::SignInResult).
#pragma once

#include <wx/event.h>

wxDECLARE_EVENT(EVT_ENDPOINT_SCAN_DONE, wxThreadEvent);
wxDECLARE_EVENT(EVT_ENDPOINT_MODELS_FETCHED, wxThreadEvent);
wxDECLARE_EVENT(EVT_ENDPOINT_TEST_DONE, wxThreadEvent);
wxDECLARE_EVENT(EVT_CHATGPT_SIGN_IN_DONE, wxThreadEvent);
