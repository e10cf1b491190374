/*
 * Runs a job on its own detached thread while a registry guard counts it. The guard is taken
 * before the thread exists and moves into it, so there is no moment when a started job goes
 * uncounted.
 */
#include "connections/editor_worker.h"

#include "app/post_event.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace {

std::atomic<int> g_failStarts{0};

} // namespace

bool StartEditorWorker(std::function<void()> body, std::string& error) {
    error.clear();
    InFlightWorkGuard guard = InFlightWorkRegistry::Instance().Take();
    try {
        // A failed exchange reloads left, so starts racing on several threads use up each planned
        // failure once and the counter doesn't drop below zero.
        for (int left = g_failStarts.load(); left > 0;) {
            if (g_failStarts.compare_exchange_weak(left, left - 1))
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                        "thread creation failed");
        }
        std::thread([guard = std::move(guard), body = std::move(body)]() mutable {
            try {
                body();
            } catch (...) {
            }
            guard.Release();
        }).detach();
        return true;
    } catch (const std::exception& e) {
        // A refused std::thread leaves the lambda, and the guard in it, unstarted here.
        guard.Release();
        error = e.what();
        return false;
    }
}

namespace cw_editor_testing {

void FailNextWorkerStarts(int count) {
    g_failStarts.store(count);
}

} // namespace cw_editor_testing
