#include "platform/qt/ui_dispatch.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace halvern::platform {
namespace {

struct Call {
    std::function<void()> fn;
    // Set for a blocking call: the caller waits on `finished`.
    bool blocking = false;
    bool finished = false;
};

using Clock = std::chrono::steady_clock;

// The calls of one key of postLatest.
struct LatestSlot {
    // Queued and not run yet: a newer call of the key replaces its function
    // until another call is queued behind it.
    std::shared_ptr<std::function<void()>> open;
    // Not queued yet: the key's interval has not passed.
    std::function<void()> waiting;
    Clock::time_point lastQueued{};
    // Queued entries not run yet; entries numbered below `droppedBelow`
    // were replaced by a state set on the interface thread.
    int32_t queued = 0;
    uint64_t nextNumber = 0;
    uint64_t droppedBelow = 0;
};

struct Dispatcher {
    std::mutex lock;
    std::condition_variable changed;  // a call finished, or a call was queued
    std::deque<std::shared_ptr<Call>> queue;
    std::thread::id uiThread;
    bool shutDown = false;
    bool drainPosted = false;
    bool timerArmed = false;
    QPointer<QObject> pump;  // lives on the interface thread
    std::unordered_map<const void*, LatestSlot> latest;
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

// Queues the latest call of `key` (d.lock held).
void queueLatestLocked(Dispatcher& d, const void* key, LatestSlot& slot, std::function<void()> fn) {
    auto entry = std::make_shared<std::function<void()>>(std::move(fn));
    slot.open = entry;
    slot.waiting = nullptr;
    slot.lastQueued = Clock::now();
    ++slot.queued;
    const uint64_t number = slot.nextNumber++;
    auto call = std::make_shared<Call>();
    call->fn = [&d, key, entry, number] {
        std::function<void()> run;
        {
            std::lock_guard guard(d.lock);
            run = std::move(*entry);
            *entry = nullptr;
            auto it = d.latest.find(key);
            if (it != d.latest.end()) {
                LatestSlot& slot = it->second;
                if (slot.open == entry) slot.open.reset();
                --slot.queued;
                if (number < slot.droppedBelow) run = nullptr;
            }
        }
        if (run) run();
    };
    d.queue.push_back(std::move(call));
}

// Before another call is queued: the latest calls queued so far take no
// more replacements, and the waiting ones go ahead of it (d.lock held).
void sealLatestLocked(Dispatcher& d) {
    for (auto& [key, slot] : d.latest) {
        slot.open.reset();
        if (slot.waiting) queueLatestLocked(d, key, slot, std::move(slot.waiting));
    }
}

void armLatestTimer(Dispatcher& d);

// Queues the waiting calls whose interval has passed; answers whether some
// still wait (d.lock held).
bool promoteDueLocked(Dispatcher& d) {
    const auto now = Clock::now();
    bool left = false;
    for (auto& [key, slot] : d.latest) {
        if (!slot.waiting) continue;
        if (now - slot.lastQueued >= kLatestInterval)
            queueLatestLocked(d, key, slot, std::move(slot.waiting));
        else
            left = true;
    }
    return left;
}

// A timer on the interface thread's event loop shows the waiting calls once
// their interval has passed, when no other call comes to take them along.
void armLatestTimer(Dispatcher& d) {
    QObject* pump = nullptr;
    {
        std::lock_guard guard(d.lock);
        if (d.timerArmed || d.pump.isNull()) return;
        d.timerArmed = true;
        pump = d.pump.data();
    }
    QMetaObject::invokeMethod(
        pump,
        [pump] {
            QTimer::singleShot(kLatestInterval, pump, [] {
                Dispatcher& d = dispatcher();
                bool left = false;
                {
                    std::lock_guard guard(d.lock);
                    d.timerArmed = false;
                    left = promoteDueLocked(d);
                }
                drainUiCalls();
                if (left) armLatestTimer(d);
            });
        },
        Qt::QueuedConnection);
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
        sealLatestLocked(d);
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
        sealLatestLocked(d);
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
        promoteDueLocked(d);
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
        d.latest.clear();
    }
    d.changed.notify_all();
}

}  // namespace halvern::platform

namespace halvern::platform {

void postLatest(const void* key, std::function<void()> fn) {
    Dispatcher& d = dispatcher();
    bool direct = false;
    bool queued = false;
    {
        std::lock_guard guard(d.lock);
        direct = d.pump.isNull() || d.uiThread == std::this_thread::get_id();
        if (direct) {
            // Newer than whatever a worker left for this key.
            auto it = d.latest.find(key);
            if (it != d.latest.end()) {
                it->second.waiting = nullptr;
                it->second.open.reset();
                it->second.droppedBelow = it->second.nextNumber;
            }
        } else {
            if (d.shutDown) return;
            LatestSlot& slot = d.latest[key];
            if (slot.open) {
                *slot.open = std::move(fn);
                return;
            }
            if (Clock::now() - slot.lastQueued >= kLatestInterval) {
                queueLatestLocked(d, key, slot, std::move(fn));
                queued = true;
            } else {
                slot.waiting = std::move(fn);
            }
        }
    }
    if (direct) {
        fn();
        return;
    }
    if (queued) {
        d.changed.notify_all();
        requestDrain(d);
    } else {
        armLatestTimer(d);
    }
}

void dropLatest(const void* key) {
    Dispatcher& d = dispatcher();
    std::lock_guard guard(d.lock);
    auto it = d.latest.find(key);
    if (it == d.latest.end()) return;
    it->second.waiting = nullptr;
    it->second.open.reset();
    it->second.droppedBelow = it->second.nextNumber;
}

bool latestPending(const void* key) {
    Dispatcher& d = dispatcher();
    std::lock_guard guard(d.lock);
    auto it = d.latest.find(key);
    if (it == d.latest.end()) return false;
    const LatestSlot& slot = it->second;
    return slot.waiting || (slot.queued > 0 && slot.nextNumber > slot.droppedBelow);
}

}  // namespace halvern::platform
