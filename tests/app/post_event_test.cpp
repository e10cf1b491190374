/*
 * Checks two helpers for background work: posting an event to a wx handler only while its owner's
 * token is alive, and counting units of work still in flight. The event tests post through a weak
 * copy of the token and watch a deletion counter to see that refused events are freed. The
 * registry tests share the one instance, so two of them compare against a count taken at their
 * start. The drain test expects absolute counts and therefore needs no other unit outstanding when
 * it begins.
 */
#include "app/post_event.h"

#include "support/event_pump.h"

#include <gtest/gtest.h>
#include <wx/clntdata.h>
#include <wx/event.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Counts through a pointer because the object is gone when the test looks, so the counter must
// outlive every instance.
struct CountingData : wxClientData {
    explicit CountingData(int* deleted) : m_deleted(deleted) {}
    ~CountingData() override { ++*m_deleted; }
    int* m_deleted;
};

struct Receiver : wxEvtHandler {
    // The handler deletes the data and then clears the pointer, so the event does not keep
    // pointing at a freed object.
    Receiver() { Bind(wxEVT_COMMAND_BUTTON_CLICKED, [this](wxCommandEvent& e) {
        ++received;
        delete e.GetClientObject();
        e.SetClientObject(nullptr);
    }); }
    int received = 0;
};

wxCommandEvent* EventWithData(int* deleted) {
    auto* event = new wxCommandEvent(wxEVT_COMMAND_BUTTON_CLICKED);
    event->SetClientObject(new CountingData(deleted));
    return event;
}

} // namespace

TEST(PostEventIfAlive, QueuesWhileAliveAndDestroysOtherwise) {
    Receiver receiver;
    int deleted = 0;
    AliveToken token = MakeAliveToken();
    WeakAliveToken weak = token;

    // A true result means queued, not delivered: the handler first runs when the pending events
    // are processed.
    EXPECT_TRUE(PostEventIfAlive(&receiver, weak, EventWithData(&deleted)));
    receiver.ProcessPendingEvents();
    EXPECT_EQ(receiver.received, 1);
    EXPECT_EQ(deleted, 1); // the handler took the data over

    ClearAliveToken(token);
    EXPECT_FALSE(PostEventIfAlive(&receiver, weak, EventWithData(&deleted)));
    EXPECT_EQ(deleted, 2); // freed with the event, never delivered
    // Through the application: a handler's own ProcessPendingEvents with nothing queued
    // returns from a failed check with its lock still held.
    cw_test::PumpEvents();
    // Still 1 after pumping, which shows that the refused event was not left in the queue.
    EXPECT_EQ(receiver.received, 1);

    // An owner that is gone entirely behaves like a cleared one.
    AliveToken other = MakeAliveToken();
    WeakAliveToken expired = other;
    other.reset();
    EXPECT_FALSE(PostEventIfAlive(&receiver, expired, EventWithData(&deleted)));
    EXPECT_EQ(deleted, 3);
}

TEST(PostEventIfAlive, NullTargetFreesTheEventAndNullEventIsRefused) {
    int deleted = 0;
    AliveToken token = MakeAliveToken();
    // The token is alive here, so the null target alone causes the refusal, and the counter shows
    // that the event's data was not leaked.
    EXPECT_FALSE(PostEventIfAlive(nullptr, token, EventWithData(&deleted)));
    EXPECT_EQ(deleted, 1);
    Receiver receiver;
    EXPECT_FALSE(PostEventIfAlive(&receiver, token, nullptr));
}

TEST(PostEventIfAlive, NoEventIsQueuedOnceClearHasReturned) {
    Receiver receiver;
    AliveToken token = MakeAliveToken();
    std::atomic<bool> cleared {false};
    std::atomic<int> queued {0}, lateQueued {0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // Each worker owns its weak copy, but everything else is captured by reference, so the
        // threads must be joined before these locals go.
        workers.emplace_back([&, weak = WeakAliveToken(token)] {
            for (int i = 0; i < 2000; ++i) {
                // Read before posting: if it is already true, the clear had returned before this
                // post began, and a success counts as late. Read afterwards, it would also blame
                // posts that began before the clear.
                const bool afterClear = cleared.load();
                if (PostEventIfAlive(&receiver, weak, new wxThreadEvent())) {
                    ++queued;
                    if (afterClear) ++lateQueued;
                }
            }
        });
    }
    while (queued.load() == 0) std::this_thread::yield();
    // The wait above makes sure the clear comes after at least one successful post, so the test
    // does not pass merely because nothing was ever queued.
    ClearAliveToken(token);
    cleared = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(lateQueued.load(), 0);
    // The workers are joined by now, so nothing can be queued behind this call.
    receiver.DeletePendingEvents();
}

TEST(InFlightWorkRegistry, GuardsCountAndMovedFromGuardsReleaseNothing) {
    InFlightWorkRegistry& registry = InFlightWorkRegistry::Instance();
    const int base = registry.Count();
    {
        InFlightWorkGuard a = registry.Take();
        EXPECT_EQ(registry.Count(), base + 1);
        // The unit changes hands without being counted again, so the total stays at base + 1 and
        // the source guard is left empty.
        InFlightWorkGuard b = std::move(a);
        EXPECT_FALSE(a.Engaged());
        a.Release();
        EXPECT_EQ(registry.Count(), base + 1);
        b.Release();
        // A repeated release must do nothing, or the count would fall to base - 1.
        b.Release();
        EXPECT_EQ(registry.Count(), base);
        InFlightWorkGuard c = registry.Take();
        InFlightWorkGuard d = registry.Take();
        // Both guards hold a unit, so the count goes from base + 2 to base + 1, and only c still
        // has one to return at the end of the scope.
        c = std::move(d); // c's own unit is given back first
        EXPECT_EQ(registry.Count(), base + 1);
    }
    EXPECT_EQ(registry.Count(), base);
}

TEST(InFlightWorkRegistry, DrainReturnsWhenTheLastWorkerReleases) {
    InFlightWorkRegistry& registry = InFlightWorkRegistry::Instance();
    std::vector<std::thread> workers;
    for (int i = 1; i <= 3; ++i) {
        // The unit is taken on this thread while the closure is built, so the drain below cannot
        // see zero before a worker has started.
        workers.emplace_back([guard = registry.Take(), i]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(50 * i));
            guard.Release();
        });
    }
    const auto start = std::chrono::steady_clock::now();
    // The workers release after about 50, 100 and 150 ms. A drain that slept out its full 3
    // seconds would fail the 2000 ms check.
    EXPECT_EQ(registry.WaitUntilIdle(std::chrono::seconds(3)), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    for (auto& w : workers) w.join();

    InFlightWorkGuard stuck = registry.Take();
    // On a timeout the result is the number of units still held, here the one in the stuck guard.
    EXPECT_EQ(registry.WaitUntilIdle(std::chrono::milliseconds(20)), 1);
}

TEST(InFlightWorkRegistry, AUnitHandedToTheThreadEndsWithTheThreadItself) {
    // A wx thread's own bookkeeping runs after its entry returns; a drain that returned
    // before it was done let wx's teardown meet a thread half gone.
    InFlightWorkRegistry& registry = InFlightWorkRegistry::Instance();
    const int base = registry.Count();
    std::mutex mutex;
    std::condition_variable cv;
    bool handed = false, finish = false;
    std::thread worker([&, guard = registry.Take()]() mutable {
        ReleaseInFlightAtThreadExit(std::move(guard));
        std::unique_lock<std::mutex> lock(mutex);
        handed = true;
        cv.notify_all();
        cv.wait(lock, [&] { return finish; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return handed; });
        // The mutex is held during this check, and the worker needs it to leave its wait, so the
        // thread cannot end before the count is read.
        EXPECT_EQ(registry.Count(), base + 1); // handed over, but the thread still runs
        finish = true;
        cv.notify_all();
    }
    worker.join();
    // Nothing releases the unit explicitly; it has to be back once the join has seen the thread
    // end.
    EXPECT_EQ(registry.Count(), base);
}
