// The recording window that the dialog tests stand on: commands run on its stand-in
// user-interface thread, and a sender from another thread waits for them.
#include "support/RecordingWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace mb = kendral::app::mb;

namespace {

// Sends commands, clicks and dialog questions to a RecordingWindow and checks what it runs,
// returns and records. Each test installs its command handler or queues its answers before it
// triggers anything. The flags that the handler sets are atomics, as two threads use them, while
// handledWhenReturned is a plain bool that the worker writes and the test reads only after join().
TEST(RecordingWindow, CommandsFromAWorkerRunOnTheUiThreadAndTheWorkerWaits) {
    RecordingWindow window;
    std::atomic<bool> onUi{false};
    std::atomic<bool> handled{false};
    window.SetCommandHandler([&](int) {
        onUi = window.OnUiThread();
        // The delay exposes a SendCommand that returns too early: the worker would then copy
        // handled while it is still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        handled = true;
    });
    bool handledWhenReturned = false;
    std::thread worker([&] {
        window.SendCommand(1032);
        handledWhenReturned = handled;
    });
    worker.join();
    EXPECT_TRUE(onUi);
    EXPECT_TRUE(handledWhenReturned);
    EXPECT_EQ(window.Commands(), std::vector<int>{1032});
}

TEST(RecordingWindow, ACommandSentOnTheUiThreadRunsAtOnce) {
    RecordingWindow window;
    std::vector<int> order;
    window.SetCommandHandler([&](int id) { order.push_back(id); });
    window.RunOnUiThread([&] {
        window.SendCommand(1);
        // Pushed after the send, so a command merely queued for later would give {2, 1}.
        order.push_back(2);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(RecordingWindow, ScriptedAnswersAndFiles) {
    RecordingWindow window;
    // One answer and one file serve two calls each: the second calls find nothing queued and get
    // kIdOk and nullopt.
    window.QueueMessageBoxAnswer(mb::kIdCancel);
    window.QueueChosenFile(std::string("/tmp/a.bin"));
    EXPECT_EQ(window.MessageBox("first", mb::kIconError), mb::kIdCancel);
    EXPECT_EQ(window.MessageBox("second", mb::kOk), mb::kIdOk);
    EXPECT_EQ(window.ChooseFile("*.bin"), std::optional<std::string>("/tmp/a.bin"));
    EXPECT_EQ(window.ChooseFile("*.bin"), std::nullopt);
    ASSERT_EQ(window.Messages().size(), 2u);
    EXPECT_EQ(window.Messages()[0].text, "first");
    EXPECT_EQ(window.Messages()[0].style, mb::kIconError);
}

TEST(RecordingWindow, ClickToggleCheckBoxBeforeTheHandlerRuns) {
    RecordingWindow window;
    bool checkedInHandler = false;
    window.SetCommandHandler([&](int id) { checkedInHandler = window.GetCheck(id); });
    window.Click(1033);
    EXPECT_TRUE(checkedInHandler);
    window.Click(1033);
    EXPECT_FALSE(checkedInHandler);
}

} // namespace
