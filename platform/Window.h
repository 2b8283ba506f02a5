#pragma once
// Message targets owned by one thread, and the synchronous send between threads.
#include <functional>
#include <memory>
#include <thread>

#include "platform/Types.h"

// The queue of calls that other threads hand to the thread owning a loop. A loop
// implementation (MessageLoopThread, or the GUI's) calls ProcessPending on its
// owner thread whenever Wake was called, also while it runs a nested modal loop.
class MessageLoop {
public:
    MessageLoop();
    virtual ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // Runs fn on the owner thread and blocks until it has returned. Called on the
    // owner thread it runs fn directly. Returns false, without running fn, when the
    // loop was closed before fn could run.
    bool Invoke(const std::function<void()>& fn);

    // True when the caller runs on the owner thread.
    bool IsOwnerThread() const;
    // Makes the calling thread the owner (implementations call it on their thread).
    void BindToCurrentThread();

    // Owner side: runs every call queued so far. Returns the number run.
    int ProcessPending();
    // Owner side: blocks up to timeoutMs (negative: no limit) until a call is
    // queued or the loop is closed, then returns. Used by plain loops.
    void WaitForWork(int timeoutMs);

    // Ends the loop: queued and later Invoke calls return false at once. A derived
    // loop calls Close in its own destructor, so that Wake is never called on a
    // half-destroyed object.
    void Close();
    bool IsClosed() const;

protected:
    // Asks the owner thread to call ProcessPending soon; may be called from any thread
    // (never from the owner thread itself). It must not block.
    virtual void Wake() {}

private:
    friend class Window;
    struct State;
    std::shared_ptr<State> m_state;
};

// A message target that belongs to the thread of its loop.
class Window {
public:
    using Handler = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;

    Window(MessageLoop& loop, Handler handler);
    // Destroying a window (on its owner thread) makes sends that wait for it, and
    // later sends to its handle, return 0.
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    MessageLoop& Loop() const { return *m_loop; }
    // Call on the owner thread.
    void SetHandler(Handler handler);

    // Opaque per-window value, like a window's user data.
    void SetUserData(std::intptr_t value) { m_userData = value; }
    std::intptr_t GetUserData() const { return m_userData; }

    // Internal: called by SendWindowMessage on the owner thread.
    LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);
    struct Life;
    std::shared_ptr<Life> LifeToken() const { return m_life; }

private:
    MessageLoop* m_loop;
    Handler m_handler;
    std::intptr_t m_userData = 0;
    std::shared_ptr<Life> m_life;
};

// Synchronous send: on the owner thread the handler runs directly; from another
// thread the call is queued to the owner and the sender blocks until the handler
// returned. A null window, a closed loop or a window destroyed meanwhile: 0.
LRESULT SendWindowMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam);

// On a loop's owner thread, while it runs a call that another thread queued and
// waits for (a send from a worker), that thread's id; otherwise an id that names no
// thread. Lets a handler tell which thread's notification it is handling.
std::thread::id CurrentSender();

// Runs the calls queued so far for the loop that the calling thread owns (the sends
// of other threads to its windows); 0 when it owns none. For a thread that waits for
// something a sender of its own windows must first get through.
int ProcessThreadMessages();
// Owns the calling thread a loop whose sends it must keep serving while it waits?
bool ThreadOwnsMessageLoop();
