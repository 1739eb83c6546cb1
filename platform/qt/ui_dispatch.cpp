#include "platform/qt/ui_dispatch.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace halvern::platform {
namespace {

struct Call {
    std::function<void()> fn;
    // Set for a blocking call: the caller waits on `finished`.
    bool blocking = false;
    bool finished = false;
};

struct Dispatcher {
    std::mutex lock;
    std::condition_variable changed;  // a call finished, or a call was queued
    std::deque<std::shared_ptr<Call>> queue;
    std::thread::id uiThread;
    bool shutDown = false;
    bool drainPosted = false;
    QPointer<QObject> pump;  // lives on the interface thread
};

Dispatcher& dispatcher() {
    static Dispatcher d;
    return d;
}

void finish(Dispatcher& d, const std::shared_ptr<Call>& call) {
    {
        std::lock_guard guard(d.lock);
        call->finished = true;
    }
    d.changed.notify_all();
}

// Asks the interface thread's event loop to drain; one request at a time.
void requestDrain(Dispatcher& d) {
    QObject* pump = nullptr;
    {
        std::lock_guard guard(d.lock);
        if (d.drainPosted || d.pump.isNull()) return;
        d.drainPosted = true;
        pump = d.pump.data();
    }
    QMetaObject::invokeMethod(pump, [] { drainUiCalls(); }, Qt::QueuedConnection);
}

}  // namespace

void initUiDispatcher() {
    Dispatcher& d = dispatcher();
    std::lock_guard guard(d.lock);
    if (!d.pump.isNull()) return;
    d.uiThread = std::this_thread::get_id();
    d.shutDown = false;
    d.pump = new QObject(QCoreApplication::instance());
}

bool onUiThread() {
    Dispatcher& d = dispatcher();
    std::lock_guard guard(d.lock);
    return d.uiThread == std::this_thread::get_id();
}

void runOnUi(const std::function<void()>& fn) {
    Dispatcher& d = dispatcher();
    bool direct = false;
    {
        std::lock_guard guard(d.lock);
        // Without a dispatcher there is no interface thread to wait for
        // (tests of window-free code): the caller runs the function itself.
        direct = d.pump.isNull() || d.uiThread == std::this_thread::get_id();
    }
    if (direct) {
        fn();
        return;
    }
    auto call = std::make_shared<Call>();
    call->fn = fn;
    call->blocking = true;
    {
        std::lock_guard guard(d.lock);
        if (d.shutDown) return;
        d.queue.push_back(call);
    }
    d.changed.notify_all();
    requestDrain(d);
    std::unique_lock guard(d.lock);
    d.changed.wait(guard, [&] { return call->finished || d.shutDown; });
}

void postToUi(std::function<void()> fn) {
    Dispatcher& d = dispatcher();
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    {
        std::lock_guard guard(d.lock);
        if (d.shutDown) return;
        d.queue.push_back(call);
    }
    d.changed.notify_all();
    requestDrain(d);
}

void drainUiCalls() {
    Dispatcher& d = dispatcher();
    {
        std::lock_guard guard(d.lock);
        d.drainPosted = false;
    }
    for (;;) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard guard(d.lock);
            if (d.queue.empty()) return;
            call = d.queue.front();
            d.queue.pop_front();
        }
        // A call may itself wait (a message box's own loop) and drain the
        // queue meanwhile; each call runs exactly once either way.
        call->fn();
        finish(d, call);
    }
}

void serveUntil(const std::function<bool()>& done, std::chrono::milliseconds tick) {
    Dispatcher& d = dispatcher();
    while (!done()) {
        drainUiCalls();
        std::unique_lock guard(d.lock);
        d.changed.wait_for(guard, tick, [&] { return !d.queue.empty(); });
    }
    drainUiCalls();
}

void shutdownUiDispatcher() {
    Dispatcher& d = dispatcher();
    {
        std::lock_guard guard(d.lock);
        d.shutDown = true;
        d.queue.clear();
    }
    d.changed.notify_all();
}

}  // namespace halvern::platform
