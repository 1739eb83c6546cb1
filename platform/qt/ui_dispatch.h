#pragma once
// Calls from workers into the interface thread.
//
// A worker never touches a widget. It hands a function to the interface
// thread: `runOnUi` waits until the function has run there (a sent message),
// `postToUi` returns at once (a posted message). Both go through one queue, so
// the calls of one worker run in the order it made them. On the interface
// thread itself `runOnUi` runs the function directly.
//
// While the interface thread waits for a worker (`serveUntil`) it keeps
// running queued calls, so a worker blocked in `runOnUi` always gets its
// answer: the two never wait for each other. The queue is drained without
// dispatching user input, so no click is handled during such a wait.
#include <chrono>
#include <functional>

namespace halvern::platform {

// Creates the dispatcher; call once on the interface thread after the
// QApplication exists (Application does it). Later calls do nothing.
void initUiDispatcher();
// True on the thread that called initUiDispatcher.
bool onUiThread();

// Runs `fn` on the interface thread and returns after it has run. When the
// dispatcher is shut down before the call runs, `fn` does not run. Before
// initUiDispatcher (no interface thread) the caller runs `fn` itself.
void runOnUi(const std::function<void()>& fn);
// Runs `fn` later on the interface thread, in order with the other calls.
void postToUi(std::function<void()> fn);

// Runs `fn` on the interface thread and answers its result.
template <typename Fn>
auto callOnUi(Fn&& fn) -> decltype(fn()) {
    using Result = decltype(fn());
    if constexpr (std::is_void_v<Result>) {
        runOnUi(std::function<void()>(std::forward<Fn>(fn)));
    } else {
        Result result{};
        runOnUi([&] { result = fn(); });
        return result;
    }
}

// On the interface thread: runs queued calls until `done` answers true,
// waking at least every `tick` to ask it. Does not dispatch user input.
void serveUntil(const std::function<bool()>& done,
                std::chrono::milliseconds tick = std::chrono::milliseconds(10));
// Runs the calls queued so far (interface thread only).
void drainUiCalls();

// Worker updates that only need their last state shown (status text,
// progress position, newly inserted tree rows): `fn` runs later on the
// interface thread in place of any earlier `fn` of the same `key` that has
// not run yet, and calls of one key start at most once per
// kLatestInterval. Calls queued later by runOnUi or postToUi run after it,
// and the last one of a key always runs (at the latest when the interval has
// passed, or before the next runOnUi or postToUi call, whichever is first).
// On the interface thread `fn` runs at once.
inline constexpr std::chrono::milliseconds kLatestInterval{50};
void postLatest(const void* key, std::function<void()> fn);
// Drops the call of `key` that has not run yet (its state was replaced by a
// newer one set on the interface thread). Interface thread.
void dropLatest(const void* key);
// True while a call of `key` waits to run.
bool latestPending(const void* key);

// Ends the dispatcher: queued and later calls from workers return without
// running. For the program's very end.
void shutdownUiDispatcher();

}  // namespace halvern::platform
