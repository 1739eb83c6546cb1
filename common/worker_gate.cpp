/*
 * Parks a thread while its gate is paused; one mutex guards both flag and counter.
 */
#include "common/worker_gate.h"

namespace halvern {
namespace {
thread_local PauseGate* t_gate = nullptr;
}

void PauseGate::pause() {
    std::lock_guard guard(m_lock);
    m_paused = true;
}

void PauseGate::resume() {
    {
        std::lock_guard guard(m_lock);
        m_paused = false;
    }
    m_opened.notify_all();
}

bool PauseGate::paused() const {
    std::lock_guard guard(m_lock);
    return m_paused;
}

void PauseGate::wait() {
    std::unique_lock guard(m_lock);
    // Counted before waiting, so a held check already shows in checks().
    ++m_checks;
    // The flag is rechecked on waking, so spurious wakeups or a quick new pause() keep holding.
    m_opened.wait(guard, [this] { return !m_paused; });
}

uint64_t PauseGate::checks() const {
    std::lock_guard guard(m_lock);
    return m_checks;
}

PauseGate* currentPauseGate() { return t_gate; }

PauseGate* setCurrentPauseGate(PauseGate* gate) {
    PauseGate* previous = t_gate;
    // Only the pointer is kept, so the gate must outlive its installation.
    t_gate = gate;
    return previous;
}

}  // namespace halvern
