/*
 * Defines the two runner events that the matching header declares.
 */
#include "tools/process/python_run_result.h"

wxDEFINE_EVENT(EVT_PYTHON_RUNNER_RESULT, wxCommandEvent);
wxDEFINE_EVENT(EVT_PYTHON_RUNNER_ERROR, wxCommandEvent);
