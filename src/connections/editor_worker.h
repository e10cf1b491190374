// The endpoint editor's background jobs (local scan, model-list fetch, sign-in, connection
// test): one detached thread each, counted by the in-flight registry for as long as it runs,
// so that shut-down waits for it. Any thread.
#pragma once

#include <functional>
#include <string>

// Starts body on a detached thread holding one unit of the in-flight registry. False, with
// error set, when the system refused the thread: the unit is given back at once and body
// never runs, so the caller ends the state it had entered and says so. A throw out of body
// is swallowed at the thread's edge.
bool StartEditorWorker(std::function<void()> body, std::string& error);

namespace cw_editor_testing {
// The next count starts fail as if the system had no thread to give.
void FailNextWorkerStarts(int count);
} // namespace cw_editor_testing
