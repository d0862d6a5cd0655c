#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Runs a function on the user-interface thread for a worker thread and lets the
// worker wait until it has run. When the window ends, Close() releases every waiting
// worker at once (and makes later calls return at once), so that the user-interface
// thread can join the workers without ever waiting on one that waits on it.
class UiCallGate {
  public:
    using Post = std::function<void(std::function<void()>)>;

    UiCallGate() : m_state(std::make_shared<State>()) {}

    // Posts `fn` with `post` and waits until it has run on the user-interface thread.
    // False when the gate was closed first (fn then never runs, or its result must
    // be ignored).
    bool RunAndWait(const Post& post, std::function<void()> fn);

    void Close();
    bool Closed() const;

  private:
    struct State {
        mutable std::mutex lock;
        std::condition_variable wake;
        bool closed = false;
    };
    std::shared_ptr<State> m_state;
};
