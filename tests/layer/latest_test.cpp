// Worker updates delivered as latest calls: only the last state of a key
// needs to reach the window, it always does, and it never overtakes the
// worker's later calls.
#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/qt/controls.h"
#include "platform/qt/ui_dispatch.h"
#include "platform/qt/worker.h"

namespace halvern::platform {
namespace {

using namespace std::chrono_literals;

void spinFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        drainUiCalls();
    }
}

TEST(LatestCalls, ManyUpdatesFewRunsAndTheLastOneShown) {
    int key = 0;
    std::vector<int> shown;
    Worker worker;
    worker.start([&] {
        for (int i = 1; i <= 20000; ++i) postLatest(&key, [&shown, i] { shown.push_back(i); });
    });
    worker.wait();
    spinFor(3 * kLatestInterval);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 20000);
    EXPECT_LT(shown.size(), 200u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_FALSE(latestPending(&key));
}

TEST(LatestCalls, TheLastStateShowsWithoutAnyLaterCall) {
    // A worker that sets a text and then works on (a long file) without
    // calling again: the text still reaches the window within the interval.
    int key = 0;
    std::atomic<int> shown{0};
    std::atomic<bool> release{false};
    Worker worker;
    worker.start([&] {
        postLatest(&key, [&] { shown = 1; });
        postLatest(&key, [&] { shown = 2; });
        while (!release) std::this_thread::sleep_for(1ms);
    });
    // The event loop only, as when the page idles while its worker copies.
    const auto end = std::chrono::steady_clock::now() + 20 * kLatestInterval;
    while (shown != 2 && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(shown.load(), 2);
    release = true;
    worker.wait();
}

TEST(LatestCalls, LaterCallsOfTheWorkerNeverOvertakeIt) {
    int position = 0, range = 0;
    std::vector<std::pair<char, int>> order;
    Worker worker;
    worker.start([&] {
        for (int round = 1; round <= 50; ++round) {
            for (int i = 0; i < 100; ++i) postLatest(&position, [&order, i] { order.emplace_back('p', i); });
            // A new range waits for the window: every position before it is
            // shown before it, none after it.
            runOnUi([&order, round] { order.emplace_back('r', round); });
        }
        postLatest(&position, [&order] { order.emplace_back('p', 1000); });
        postToUi([&order] { order.emplace_back('e', 0); });
    });
    worker.wait();
    spinFor(2 * kLatestInterval);
    (void)range;
    ASSERT_FALSE(order.empty());
    int rounds = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i].first != 'r') continue;
        ++rounds;
        // Each range follows the last position posted before it.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(order[i - 1], std::make_pair('p', 99));
    }
    EXPECT_EQ(rounds, 50);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[order.size() - 2], std::make_pair('p', 1000));
    EXPECT_EQ(order.back(), std::make_pair('e', 0));
}

TEST(LatestCalls, StatusLineAnswersTheLastTextAndTheWindowSetsWin) {
    StatusLine line;
    Worker worker;
    worker.start([&] {
        for (int i = 0; i < 1000; ++i) line.SetWindowText(u"parsing");
        line.SetWindowText(u"Processing done...");
    });
    while (worker.running()) std::this_thread::sleep_for(1ms);
    // Shown or not yet, the line answers the last text.
    EXPECT_EQ(line.GetWindowText(), u"Processing done...");
    worker.wait();
    spinFor(2 * kLatestInterval);
    EXPECT_EQ(fromQString(line.text()), u"Processing done...");

    // A worker's text not shown yet gives way to one set on the window.
    std::atomic<bool> set{false}, go{false};
    Worker second;
    second.start([&] {
        line.SetWindowText(u"first");
        line.SetWindowText(u"stale");  // within the interval: waits
        set = true;
        while (!go) std::this_thread::sleep_for(1ms);
    });
    while (!set) std::this_thread::sleep_for(1ms);
    drainUiCalls();
    line.SetWindowText(u"stop button pressed");
    go = true;
    second.wait();
    spinFor(2 * kLatestInterval);
    EXPECT_EQ(fromQString(line.text()), u"stop button pressed");
    EXPECT_EQ(line.GetWindowText(), u"stop button pressed");
}

}  // namespace
}  // namespace halvern::platform
