#include "gui/UiCallGate.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

TEST(UiCallGate, WaitsForThePostedCallAndIsReleasedWhenClosed) {
    UiCallGate gate;
    std::mutex lock;
    std::deque<std::function<void()>> queue; // the user-interface thread's queue
    const auto post = [&](std::function<void()> fn) {
        std::lock_guard lk(lock);
        queue.push_back(std::move(fn));
    };
    int ran = 0;
    bool first = false;
    std::thread worker([&] { first = gate.RunAndWait(post, [&] { ++ran; }); });
    // Serve the queue once the call has arrived.
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lk(lock);
            if (!queue.empty()) {
                fn = std::move(queue.front());
                queue.pop_front();
            }
        }
        if (fn) {
            fn();
            break;
        }
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_TRUE(first);
    EXPECT_EQ(ran, 1);

    // A call nobody serves: closing the gate releases the waiter; the late call
    // then does nothing, and later calls return at once.
    bool second = true;
    std::thread waiter([&] { second = gate.RunAndWait(post, [&] { ++ran; }); });
    for (;;) {
        std::lock_guard lk(lock);
        if (!queue.empty()) {
            break;
        }
    }
    gate.Close();
    waiter.join();
    EXPECT_FALSE(second);
    queue.front()();
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(gate.RunAndWait(post, [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

} // namespace
