/*
 * Calls from other threads pass through one locked deque: Enqueue appends them and posts kMessage,
 * and RunPending takes them off in order on the window's thread. A waiting caller shares a flag
 * with its queued call and sleeps on m_wake until that flag or m_closed is set. Attach must come
 * first, since Enqueue refuses calls while there is no window.
 */
#include "win/UiThreadQueue.h"

void UiThreadQueue::Attach(HWND hwnd) {
    std::lock_guard lock(m_lock);
    m_hwnd = hwnd;
    m_uiThread = ::GetCurrentThreadId();
}

bool UiThreadQueue::OnUiThread() const {
    std::lock_guard lock(m_lock);
    return m_uiThread == ::GetCurrentThreadId();
}

bool UiThreadQueue::Enqueue(Call call) {
    HWND hwnd = nullptr;
    {
        std::lock_guard lock(m_lock);
        if (m_closed || !m_hwnd) {
            return false;
        }
        m_calls.push_back(std::move(call));
        hwnd = m_hwnd;
    }
    ::PostMessageA(hwnd, kMessage, 0, 0);
    return true;
}

void UiThreadQueue::Post(std::function<void()> fn) {
    if (OnUiThread()) {
        fn();
        return;
    }
    Enqueue({std::move(fn), nullptr});
}

bool UiThreadQueue::RunAndWait(std::function<void()> fn) {
    if (OnUiThread()) {
        fn();
        return true;
    }
    auto done = std::make_shared<bool>(false);
    if (!Enqueue({std::move(fn), done})) {
        return false;
    }
    std::unique_lock lock(m_lock);
    m_wake.wait(lock, [&] { return *done || m_closed; });
    return *done;
}

void UiThreadQueue::RunPending() {
    for (;;) {
        Call call;
        {
            std::lock_guard lock(m_lock);
            if (m_closed || m_calls.empty()) {
                return;
            }
            call = std::move(m_calls.front());
            m_calls.pop_front();
        }
        // Run with m_lock released: fn may itself post a call, and OnUiThread takes the same
        // non-recursive lock.
        call.fn();
        if (call.done) {
            std::lock_guard lock(m_lock);
            *call.done = true;
            m_wake.notify_all();
        }
    }
}

void UiThreadQueue::Close() {
    std::lock_guard lock(m_lock);
    m_closed = true;
    m_calls.clear();
    m_wake.notify_all();
}
