/*
 * Runs one body on a thread of its own and joins it in wait(), which the destructor calls too, so
 * the captured `this` outlives the thread.
 */
#include "platform/qt/worker.h"

#include "platform/qt/ui_dispatch.h"

namespace halvern::platform {

Worker::~Worker() { wait(); }

bool Worker::start(std::function<void()> body) {
    if (m_started) return false;
    m_started = true;
    m_running = true;
    m_thread = std::thread([this, body = std::move(body)] {
        setCurrentPauseGate(&m_gate);
        body();
        setCurrentPauseGate(nullptr);
        m_running = false;
        // Wakes an interface thread that waits in serveUntil at once.
        postToUi([] {});
    });
    return true;
}

void Worker::wait() {
    if (!m_thread.joinable()) return;
    // A body held at the gate could not return, and the wait below would not end.
    m_gate.resume();
    if (onUiThread()) serveUntil([this] { return !m_running.load(); });
    m_thread.join();
}

}  // namespace halvern::platform
