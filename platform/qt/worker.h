#pragma once
// A worker thread for one long operation of a page (scan, search, save,
// carving, disk-image copy).
//
// The page starts it with a function; the function runs on its own thread
// with the worker's pause gate installed, so every `stopCheck` in the engines
// holds while the page has paused it. The page never joins it blindly: `wait`
// serves the worker's calls into the interface thread until it has ended.
#include <atomic>
#include <functional>
#include <thread>

#include "common/worker_gate.h"

namespace halvern::platform {

class Worker {
public:
    Worker() = default;
    // Waits for a running worker (serving its calls) before it goes.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts `body` on a new thread. A worker runs one body; a page starts a
    // new Worker per operation. Answers false when this one was started.
    bool start(std::function<void()> body);
    bool started() const { return m_started; }
    // True from start until `body` has returned.
    bool running() const { return m_running.load(); }

    // Pause holds the worker at its next stop check; Resume lets it go.
    void pause() { m_gate.pause(); }
    void resume() { m_gate.resume(); }
    bool paused() const { return m_gate.paused(); }
    PauseGate& gate() { return m_gate; }

    // Interface thread: releases a held worker and waits until it has ended,
    // running its calls into the interface thread meanwhile. From any other
    // thread: releases and joins.
    void wait();

private:
    PauseGate m_gate;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    bool m_started = false;
};

}  // namespace halvern::platform
