// Windows, synchronous sends between threads, nested loops, events, threads, time
// and the message box hook.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/Event.h"
#include "platform/MessageBox.h"
#include "platform/MessageLoopThread.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Window.h"

namespace {

using namespace std::chrono_literals;

// Every wait in these tests is bounded by this.
constexpr auto kBound = 5s;

// Runs fn on a worker thread; the future tells when it has returned.
template <typename F>
auto OnWorker(F fn) {
    return std::async(std::launch::async, std::move(fn));
}

} // namespace

TEST(SendMessageTest, WorkerBlocksUntilOwnerHandlerReturnedAndPointerStaysValid) {
    MessageLoopThread loop;
    std::atomic<bool> handlerReturned{false};
    std::thread::id handlerThread;
    std::string seen;
    auto window = loop.Call([&] {
        return std::make_unique<Window>(loop, [&](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
            handlerThread = std::this_thread::get_id();
            std::this_thread::sleep_for(50ms); // the sender must still be waiting
            seen = reinterpret_cast<const char*>(lParam);
            handlerReturned = true;
            return static_cast<LRESULT>(msg + wParam);
        });
    });

    auto sender = OnWorker([&] {
        // The text lives on the sender's stack: it must be valid for the whole call.
        char text[32];
        std::strcpy(text, "12.5 MB/s");
        LRESULT r = SendWindowMessage(window.get(), 18700, 5, reinterpret_cast<LPARAM>(text));
        bool returnedAfterHandler = handlerReturned.load();
        std::memset(text, 'x', sizeof text - 1);
        return std::make_pair(r, returnedAfterHandler);
    });
    ASSERT_EQ(sender.wait_for(kBound), std::future_status::ready);
    auto [result, afterHandler] = sender.get();
    EXPECT_EQ(result, 18705);
    EXPECT_TRUE(afterHandler);
    EXPECT_EQ(seen, "12.5 MB/s");
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    EXPECT_TRUE(loop.Call([&] { return handlerThread == std::this_thread::get_id(); }));
    loop.Call([&] { window.reset(); });
}

TEST(SendMessageTest, OwnerThreadCallsHandlerDirectly) {
    MessageLoopThread loop;
    std::unique_ptr<Window> window;
    int depth = 0;
    loop.Call([&] {
        window = std::make_unique<Window>(loop, [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
            // A handler that sends to its own window runs it at once (no deadlock).
            if (msg == 1) {
                ++depth;
                return 10 + SendWindowMessage(window.get(), 2, 0, 0);
            }
            return 7;
        });
    });
    EXPECT_EQ(loop.Call([&] { return SendWindowMessage(window.get(), 1, 0, 0); }), 17);
    EXPECT_EQ(depth, 1);
    loop.Call([&] { window.reset(); });
}

TEST(SendMessageTest, SendDuringNestedLoopIsServed) {
    MessageLoopThread loop;
    std::atomic<int> served{0};
    std::unique_ptr<Window> window;
    loop.Call([&] {
        window = std::make_unique<Window>(loop, [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
            ++served;
            return msg * 2;
        });
    });

    // The owner thread sits in a nested loop (as under a message box) until the
    // worker's send has been answered.
    std::atomic<bool> answered{false};
    std::promise<bool> nestedResult;
    std::thread owner(
        [&] { loop.Invoke([&] { nestedResult.set_value(loop.RunNested([&] { return answered.load(); }, 5000)); }); });
    auto sender = OnWorker([&] {
        // Wait until the nested loop runs, so the send reaches it rather than the
        // outer loop.
        std::this_thread::sleep_for(30ms);
        LRESULT r = SendWindowMessage(window.get(), 21, 0, 0);
        answered = true;
        return r;
    });
    ASSERT_EQ(sender.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(sender.get(), 42);
    auto nested = nestedResult.get_future();
    ASSERT_EQ(nested.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(nested.get());
    owner.join();
    EXPECT_EQ(served.load(), 1);
    loop.Call([&] { window.reset(); });
}

TEST(SendMessageTest, NestedLoopTimesOut) {
    MessageLoopThread loop;
    auto start = std::chrono::steady_clock::now();
    bool r = loop.Call([&] { return loop.RunNested([] { return false; }, 60); });
    EXPECT_FALSE(r);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
    // Off the owner thread it only reports done().
    EXPECT_TRUE(loop.RunNested([] { return true; }, 1000));
}

TEST(SendMessageTest, NullWindowClosedLoopAndDestroyedWindowGiveZero) {
    EXPECT_EQ(SendWindowMessage(nullptr, 1, 2, 3), 0);

    // Closed loop: the send is refused at once, the handler never runs.
    {
        auto loop = std::make_unique<MessageLoopThread>();
        std::atomic<int> calls{0};
        auto window = loop->Call(
            [&] { return std::make_unique<Window>(*loop, [&](UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; }); });
        loop->Quit();
        auto sender = OnWorker([&] { return SendWindowMessage(window.get(), 1, 0, 0); });
        ASSERT_EQ(sender.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(sender.get(), 0);
        EXPECT_FALSE(loop->Invoke([] {}));
        window.reset();
        loop.reset();
        EXPECT_EQ(calls.load(), 0);
    }

    // Sends waiting behind a busy handler when the loop closes return 0.
    {
        MessageLoopThread loop;
        Event inHandler(true), release(true);
        auto window = loop.Call([&] {
            return std::make_unique<Window>(loop, [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
                if (msg == 1) {
                    inHandler.Set();
                    release.Wait(5000);
                }
                return 99;
            });
        });
        auto busy = OnWorker([&] { return SendWindowMessage(window.get(), 1, 0, 0); });
        ASSERT_TRUE(inHandler.Wait(5000));
        auto waiting = OnWorker([&] { return SendWindowMessage(window.get(), 2, 0, 0); });
        std::this_thread::sleep_for(20ms);
        loop.Close();
        ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(waiting.get(), 0);
        release.Set();
        ASSERT_EQ(busy.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(busy.get(), 99); // the running call completes normally
        loop.Quit();
        window.reset();
    }

    // The window is destroyed while a send to it waits: that send returns 0, and
    // a later send to the same handle returns 0 too.
    {
        MessageLoopThread loop;
        Event inHandler(true), release(true);
        std::unique_ptr<Window> busyWindow, target;
        loop.Call([&] {
            busyWindow = std::make_unique<Window>(loop, [&](UINT, WPARAM, LPARAM) -> LRESULT {
                inHandler.Set();
                release.Wait(5000);
                target.reset(); // destroyed on its owner thread, while a send waits
                return 1;
            });
            target = std::make_unique<Window>(loop, [](UINT, WPARAM, LPARAM) -> LRESULT { return 5; });
        });
        Window* handle = target.get();
        auto busy = OnWorker([&] { return SendWindowMessage(busyWindow.get(), 1, 0, 0); });
        ASSERT_TRUE(inHandler.Wait(5000));
        auto waiting = OnWorker([&] { return SendWindowMessage(handle, 1, 0, 0); });
        std::this_thread::sleep_for(20ms);
        release.Set();
        ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(waiting.get(), 0);
        ASSERT_EQ(busy.wait_for(kBound), std::future_status::ready);
        auto later = OnWorker([&] { return SendWindowMessage(handle, 1, 0, 0); });
        ASSERT_EQ(later.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(later.get(), 0);
        loop.Call([&] { busyWindow.reset(); });
    }
}

TEST(SendMessageTest, TwoLoopsSendingToEachOtherDoNotDeadlock) {
    MessageLoopThread a, b;
    std::unique_ptr<Window> wa, wb;
    wb = b.Call([&] { return std::make_unique<Window>(b, [](UINT, WPARAM, LPARAM) -> LRESULT { return 3; }); });
    wa = a.Call([&] { return std::make_unique<Window>(a, [&](UINT, WPARAM, LPARAM) -> LRESULT { return 1; }); });
    // a's thread sends to b while b's handler sends back to a.
    b.Call([&] {
        wb->SetHandler([&](UINT, WPARAM, LPARAM) -> LRESULT { return 2 + SendWindowMessage(wa.get(), 0, 0, 0); });
    });
    auto r = OnWorker([&] { return a.Call([&] { return SendWindowMessage(wb.get(), 0, 0, 0); }); });
    ASSERT_EQ(r.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(r.get(), 3);
    a.Call([&] { wa.reset(); });
    b.Call([&] { wb.reset(); });
}

TEST(SendMessageTest, HandlerExceptionDoesNotEndTheLoop) {
    MessageLoopThread loop;
    auto window = loop.Call([&] {
        return std::make_unique<Window>(loop, [](UINT msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == 1) {
                throw std::runtime_error("bad");
            }
            return 8;
        });
    });
    auto r = OnWorker([&] {
        return std::make_pair(SendWindowMessage(window.get(), 1, 0, 0), SendWindowMessage(window.get(), 2, 0, 0));
    });
    ASSERT_EQ(r.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(r.get(), std::make_pair(LRESULT{0}, LRESULT{8}));
    loop.Call([&] { window.reset(); });
}

TEST(EventTest, ManualAndAutoReset) {
    struct Case {
        bool manual;
        bool secondWaitSucceeds;
    };
    for (Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.manual ? "manual" : "auto");
        Event e(c.manual);
        EXPECT_FALSE(e.Wait(0));
        e.Set();
        EXPECT_TRUE(e.Wait(0));
        EXPECT_EQ(e.Wait(0), c.secondWaitSucceeds);
        e.Reset();
        EXPECT_FALSE(e.Wait(0));
    }
    Event initiallySet(true, true);
    EXPECT_TRUE(initiallySet.Wait(0));
}

TEST(EventTest, WaitTimesOutAndWakesOnSet) {
    Event e(false);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);

    auto waiter = OnWorker([&] { return e.Wait(5000); });
    std::this_thread::sleep_for(20ms);
    e.Set();
    ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(e.Wait(0)); // the waiter consumed the auto-reset signal

    // A manual-reset event releases every waiter.
    Event gate(true);
    auto w1 = OnWorker([&] { return gate.Wait(5000); });
    auto w2 = OnWorker([&] { return gate.Wait(5000); });
    std::this_thread::sleep_for(20ms);
    gate.Set();
    ASSERT_EQ(w1.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(w2.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(w1.get());
    EXPECT_TRUE(w2.get());
}

TEST(ThreadHandleTest, RunningWaitAndExceptions) {
    Event release(true);
    auto handle = ThreadHandle::Start([&] { release.Wait(5000); });
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->IsRunning());
    EXPECT_FALSE(handle->Wait(20));
    release.Set();
    EXPECT_TRUE(handle->Wait(5000));
    EXPECT_FALSE(handle->IsRunning());

    // An exception ends the thread quietly; the process lives on.
    auto thrower = ThreadHandle::Start([] { throw std::runtime_error("worker failure"); });
    ASSERT_TRUE(thrower);
    EXPECT_TRUE(thrower->Wait(5000));

    // Releasing the handle does not wait for the thread.
    Event done(true);
    auto start = std::chrono::steady_clock::now();
    {
        auto released = ThreadHandle::Start([&] {
            std::this_thread::sleep_for(100ms);
            done.Set();
        });
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 90ms);
    EXPECT_TRUE(done.Wait(5000));
}

TEST(TimeTest, TickCountAdvancesWithSleep) {
    std::uint32_t before = GetTickCount32();
    SleepMilliseconds(30);
    std::uint32_t elapsed = GetTickCount32() - before; // unsigned: right across a wrap too
    EXPECT_GE(elapsed, 29u);
    EXPECT_LT(elapsed, 5000u);
}

TEST(MessageBoxTest, HandlerGetsArgumentsFromAnyThreadAndDefaultAnswersOne) {
    EXPECT_EQ(ShowMessageBox(L"text", L"title", nullptr), 1);

    std::wstring seenText, seenTitle;
    int seenForm = -1;
    SetMessageBoxHandler([&](const std::wstring& text, const std::wstring& title, WindowHandle, int form) {
        seenText = text;
        seenTitle = title;
        seenForm = form;
        return form == 2 ? 3 : 2;
    });
    EXPECT_EQ(ShowMessageBox(L"硬碟容量不足", L"提示", nullptr), 2);
    EXPECT_EQ(seenText, L"硬碟容量不足");
    EXPECT_EQ(seenTitle, L"提示");
    EXPECT_EQ(seenForm, 0);
    auto fromWorker = OnWorker([] { return ShowMessageBoxEx(L"q", L"t", nullptr, 2); });
    ASSERT_EQ(fromWorker.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(fromWorker.get(), 3);
    EXPECT_EQ(seenForm, 2);

    SetMessageBoxHandler(nullptr);
    EXPECT_EQ(ShowMessageBoxEx(L"text", L"title", nullptr, 3), 1);
}

namespace {

// A loop driven by hand, as a GUI loop drives it: Wake asks for ProcessPending.
class HandDrivenLoop : public MessageLoop {
public:
    HandDrivenLoop() { BindToCurrentThread(); }
    ~HandDrivenLoop() override { Close(); }
    Event woken{false};
    std::atomic<int> wakes{0};

protected:
    void Wake() override {
        ++wakes;
        woken.Set();
    }
};

} // namespace

TEST(SendMessageTest, OtherLoopsAreWokenAndServeOnTheirOwnThread) {
    HandDrivenLoop loop;
    EXPECT_TRUE(loop.IsOwnerThread());
    Window window(loop, [](UINT msg, WPARAM, LPARAM) -> LRESULT { return msg + 1; });
    EXPECT_EQ(loop.ProcessPending(), 0);

    auto sender = OnWorker([&] { return SendWindowMessage(&window, 41, 0, 0); });
    ASSERT_TRUE(loop.woken.Wait(5000));
    // Nothing runs until the owner serves the queue.
    EXPECT_EQ(sender.wait_for(20ms), std::future_status::timeout);
    EXPECT_EQ(loop.ProcessPending(), 1);
    ASSERT_EQ(sender.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(sender.get(), 42);

    // ProcessPending off the owner thread runs nothing.
    auto stranger = OnWorker([&] { return loop.ProcessPending(); });
    ASSERT_EQ(stranger.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(stranger.get(), 0);

    // After Close, sends return 0 without waking the loop again.
    loop.Close();
    const int wakesBefore = loop.wakes.load();
    auto late = OnWorker([&] { return SendWindowMessage(&window, 1, 0, 0); });
    ASSERT_EQ(late.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(late.get(), 0);
    EXPECT_EQ(loop.wakes.load(), wakesBefore);
    EXPECT_EQ(SendWindowMessage(&window, 1, 0, 0), 0); // the owner thread too
}
