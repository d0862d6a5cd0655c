/*
 * Hands a function to the user-interface thread and blocks the worker on a condition variable
 * until the function has run or the gate is closed.
 */
#include "gui/UiCallGate.h"

bool UiCallGate::RunAndWait(const Post& post, std::function<void()> fn) {
    // Shared with the posted function, which may still run after this call has returned and the
    // gate is gone.
    const auto state = m_state;
    const auto done = std::make_shared<bool>(false); // guarded by state->lock
    {
        std::lock_guard lk(state->lock);
        if (state->closed) {
            return false;
        }
    }
    post([state, done, fn = std::move(fn)] {
        {
            std::lock_guard lk(state->lock);
            if (state->closed) {
                return;
            }
        }
        // Runs unlocked, so that Close() need not wait for fn.
        fn();
        {
            std::lock_guard lk(state->lock);
            *done = true;
        }
        state->wake.notify_all();
    });
    std::unique_lock lk(state->lock);
    state->wake.wait(lk, [&] { return *done || state->closed; });
    return *done;
}

void UiCallGate::Close() {
    {
        std::lock_guard lk(m_state->lock);
        m_state->closed = true;
    }
    m_state->wake.notify_all();
}

bool UiCallGate::Closed() const {
    std::lock_guard lk(m_state->lock);
    return m_state->closed;
}
