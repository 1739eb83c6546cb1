#pragma once
// Stop checks and the pause gate of a worker.
//
// A worker polls its stop flag at one place per unit of work (sector, node,
// record, chunk, file). `stopCheck` is that place: it first waits while the
// worker's page holds the worker (Pause), then answers the flag. A worker
// thread started by the window layer has its page's gate installed; on any
// other thread (tests, the interface thread) there is none and `stopCheck`
// only reads the flag.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace halvern {

class PauseGate {
public:
    // Holds the worker at its next stop check.
    void pause();
    // Lets a held worker go on (Resume, and also Stop, Back and close).
    void resume();
    bool paused() const;
    // Called by the worker at a stop check: returns once the gate is open.
    void wait();
    // The stop checks made at the gate so far: its worker's units of work
    // (tests bound a scan's work by them).
    uint64_t checks() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_paused = false;
    uint64_t m_checks = 0;
};

// The gate of the calling thread's worker, or null.
PauseGate* currentPauseGate();
// Installs the gate for the calling thread (the layer does so for its
// workers); answers the previous one.
PauseGate* setCurrentPauseGate(PauseGate* gate);

// The stop check: waits while paused, then answers whether stop was asked.
inline bool stopCheck(const std::atomic<bool>& stop) {
    if (PauseGate* gate = currentPauseGate()) gate->wait();
    return stop.load(std::memory_order_relaxed);
}

}  // namespace halvern
