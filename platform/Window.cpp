#include "platform/Window.h"

#include "platform/ThreadOwned.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vqplatform_detail {

struct LoopCore;

// One call handed to the owner thread. Its status only changes under the loop's
// mutex, so a call is either run or cancelled, never both.
struct QueuedCall {
    enum class Status { Pending, Running, Done, Cancelled };
    std::function<void()> fn;
    const void* target = nullptr; // the Window::Life it is meant for, or null
    std::thread::id sender;       // the thread that waits for it
    Status status = Status::Pending;
};

// The loop's shared part. Windows keep it alive through their life tokens, so a
// send to a window whose loop object is gone still finds a closed loop, not freed
// memory.
struct LoopCore {
    std::mutex mutex;
    std::condition_variable work; // the owner waits here
    std::condition_variable done; // senders wait here
    std::deque<std::shared_ptr<QueuedCall>> queue;
    bool closed = false;
    std::atomic<std::thread::id> owner{};

    // Wake of the loop object. Cleared by Close, under wakeMutex, so that it is
    // never called once the loop object is being destroyed.
    std::mutex wakeMutex;
    std::function<void()> waker;

    bool IsOwner() const { return owner.load() == std::this_thread::get_id(); }

    void CallWaker() {
        std::lock_guard<std::mutex> lock(wakeMutex);
        if (waker) {
            try {
                waker();
            } catch (...) {}
        }
    }

    int ProcessPending();
    bool Invoke(const std::function<void()>& fn, const void* target, const bool* targetAlive);
    void CancelFor(const void* target);
};

namespace {
// The loop owned by this thread, if any: a thread that waits for a send to another
// thread keeps serving its own loop meanwhile, so that two loops sending to each
// other do not deadlock.
std::weak_ptr<LoopCore>& OwnedLoop() {
    static ThreadOwned<std::weak_ptr<LoopCore>> loops;
    return loops.Get();
}
// The thread whose queued call this thread runs now (nested loops save and restore it).
thread_local std::thread::id t_currentSender;
} // namespace

int LoopCore::ProcessPending() {
    if (!IsOwner()) {
        return 0;
    }
    int run = 0;
    std::size_t budget;
    {
        std::lock_guard<std::mutex> lock(mutex);
        budget = queue.size();
    }
    // Only the calls queued so far: calls queued by the handlers themselves wait for
    // the next round, so a handler that keeps sending cannot starve the loop.
    while (budget-- > 0) {
        std::shared_ptr<QueuedCall> call;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.empty()) {
                break;
            }
            call = std::move(queue.front());
            queue.pop_front();
            if (call->status != QueuedCall::Status::Pending) {
                continue;
            }
            call->status = QueuedCall::Status::Running;
        }
        const std::thread::id outerSender = t_currentSender;
        t_currentSender = call->sender;
        try {
            call->fn();
        } catch (...) {
            // A handler's exception ends that call only, never the loop thread.
        }
        t_currentSender = outerSender;
        {
            std::lock_guard<std::mutex> lock(mutex);
            call->status = QueuedCall::Status::Done;
            call->fn = nullptr;
        }
        done.notify_all();
        ++run;
    }
    return run;
}

bool LoopCore::Invoke(const std::function<void()>& fn, const void* target, const bool* targetAlive) {
    if (IsOwner()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed || (targetAlive != nullptr && !*targetAlive)) {
                return false;
            }
        }
        try {
            fn();
        } catch (...) {
            // Same as on the queued path: the exception ends the call only.
        }
        return true;
    }

    auto call = std::make_shared<QueuedCall>();
    call->fn = fn;
    call->target = target;
    call->sender = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed || (targetAlive != nullptr && !*targetAlive)) {
            return false;
        }
        queue.push_back(call);
    }
    work.notify_all();
    CallWaker();

    auto finished = [&] {
        return call->status == QueuedCall::Status::Done || call->status == QueuedCall::Status::Cancelled;
    };
    std::shared_ptr<LoopCore> mine = OwnedLoop().lock();
    if (mine && mine.get() != this && mine->IsOwner()) {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (done.wait_for(lock, std::chrono::milliseconds(2), finished)) {
                    break;
                }
            }
            mine->ProcessPending();
        }
    } else {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, finished);
    }
    std::lock_guard<std::mutex> lock(mutex);
    return call->status == QueuedCall::Status::Done;
}

void LoopCore::CancelFor(const void* target) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = queue.begin(); it != queue.end();) {
            if ((*it)->target == target) {
                (*it)->status = QueuedCall::Status::Cancelled;
                (*it)->fn = nullptr;
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    done.notify_all();
}

} // namespace vqplatform_detail

using vqplatform_detail::LoopCore;

struct MessageLoop::State : LoopCore {};

// ---------------------------------------------------------------------------

MessageLoop::MessageLoop() : m_state(std::make_shared<State>()) {
    // The lambda is defined inside a member, so it may call the protected Wake; the
    // call dispatches to the derived loop's Wake.
    m_state->waker = [this] { Wake(); };
}

MessageLoop::~MessageLoop() {
    Close();
}

bool MessageLoop::Invoke(const std::function<void()>& fn) {
    return m_state->Invoke(fn, nullptr, nullptr);
}

bool MessageLoop::IsOwnerThread() const {
    return m_state->IsOwner();
}

void MessageLoop::BindToCurrentThread() {
    m_state->owner.store(std::this_thread::get_id());
    vqplatform_detail::OwnedLoop() = m_state;
}

int MessageLoop::ProcessPending() {
    return m_state->ProcessPending();
}

void MessageLoop::WaitForWork(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    auto ready = [this] { return m_state->closed || !m_state->queue.empty(); };
    if (timeoutMs < 0) {
        m_state->work.wait(lock, ready);
    } else {
        m_state->work.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
}

void MessageLoop::Close() {
    {
        std::lock_guard<std::mutex> wakeLock(m_state->wakeMutex);
        m_state->waker = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->closed = true;
        for (auto& call : m_state->queue) {
            call->status = vqplatform_detail::QueuedCall::Status::Cancelled;
            call->fn = nullptr;
        }
        m_state->queue.clear();
    }
    m_state->done.notify_all();
    m_state->work.notify_all();
}

bool MessageLoop::IsClosed() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->closed;
}

std::thread::id CurrentSender() {
    return vqplatform_detail::t_currentSender;
}

int ProcessThreadMessages() {
    std::shared_ptr<LoopCore> mine = vqplatform_detail::OwnedLoop().lock();
    return mine && mine->IsOwner() ? mine->ProcessPending() : 0;
}

bool ThreadOwnsMessageLoop() {
    std::shared_ptr<LoopCore> mine = vqplatform_detail::OwnedLoop().lock();
    return mine && mine->IsOwner();
}

// ---------------------------------------------------------------------------

struct Window::Life {
    std::shared_ptr<LoopCore> core;
    Window* window = nullptr;
    bool alive = true; // guarded by core->mutex
};

namespace {

// Live windows by handle: a send to a handle whose window is gone finds nothing and
// returns 0 instead of touching freed memory. Never freed, so that windows
// destroyed during exit still find it.
struct WindowTable {
    std::mutex mutex;
    std::unordered_map<const Window*, std::shared_ptr<Window::Life>> live;
};

WindowTable& Table() {
    static WindowTable* table = new WindowTable;
    return *table;
}

} // namespace

Window::Window(MessageLoop& loop, Handler handler)
    : m_loop(&loop), m_handler(std::move(handler)), m_life(std::make_shared<Life>()) {
    m_life->core = loop.m_state;
    m_life->window = this;
    std::lock_guard<std::mutex> lock(Table().mutex);
    Table().live[this] = m_life;
}

Window::~Window() {
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        Table().live.erase(this);
    }
    {
        std::lock_guard<std::mutex> lock(m_life->core->mutex);
        m_life->alive = false;
    }
    m_life->core->CancelFor(m_life.get());
}

void Window::SetHandler(Handler handler) {
    m_handler = std::move(handler);
}

LRESULT Window::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
    // A copy: the handler may destroy this window (or replace its handler) while it
    // runs.
    Handler handler = m_handler;
    if (!handler) {
        return 0;
    }
    return handler(msg, wParam, lParam);
}

LRESULT SendWindowMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (window == nullptr) {
        return 0;
    }
    std::shared_ptr<Window::Life> life;
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        auto it = Table().live.find(window);
        if (it != Table().live.end()) {
            life = it->second;
        }
    }
    if (!life) {
        return 0;
    }
    LRESULT result = 0;
    Window::Life* target = life.get();
    auto call = [&result, target, msg, wParam, lParam] { result = target->window->Dispatch(msg, wParam, lParam); };
    if (!life->core->Invoke(call, target, &target->alive)) {
        return 0;
    }
    return result;
}
