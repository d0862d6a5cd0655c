#pragma once
#include "win/Win32.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Carries calls from worker threads to the user-interface thread of one window: a
// call is queued and the window is nudged with a posted message, which the window
// procedure answers with RunPending(). Posted calls return at once; RunAndWait waits
// until its call has run. Close() (the window is ending) drops what is queued,
// releases every waiting thread and refuses later calls, so that the user-interface
// thread can join the workers without waiting on one that waits on it.
class UiThreadQueue {
  public:
    static constexpr UINT kMessage = WM_APP + 1;

    // Binds the queue to its window; call on the user-interface thread.
    void Attach(HWND hwnd);
    bool OnUiThread() const;

    // Runs fn now on the user-interface thread, or queues it for that thread.
    void Post(std::function<void()> fn);
    // Runs fn on the user-interface thread and waits for it; false when the queue was
    // closed first (fn then did not run).
    bool RunAndWait(std::function<void()> fn);

    // Runs the queued calls; called by the window procedure for kMessage.
    void RunPending();
    void Close();

  private:
    struct Call {
        std::function<void()> fn;
        std::shared_ptr<bool> done; // set when a waiting call has run
    };
    bool Enqueue(Call call);

    HWND m_hwnd = nullptr;
    DWORD m_uiThread = 0;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Call> m_calls;
    bool m_closed = false;
};
