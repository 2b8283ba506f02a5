#include <stdexcept>

#include "download/Ferret.h"
#include "util/GuardedThread.h"

namespace FERRET {

void SuicidePill::Execute(unsigned long) {
    throw SuicideException();
}

// Shared with the workers, so that a worker left running by Shutdown still has its
// queue when it comes back for the pill.
struct CThreadPool::Core {
    std::mutex queueLock;
    std::deque<std::shared_ptr<CThreadRequest>> queue;
    std::unique_ptr<Semaphore> queueSemaphore;
    std::unique_ptr<Event> notFull;
    // Set by Shutdown: a worker that outlives it ends after its current request and
    // runs nothing more, also when no pill could be queued for it.
    std::atomic<bool> closing{false};
};

CThreadPool::CThreadPool(int workers) : m_nWorkers(workers), m_core(std::make_shared<Core>()) {
    try {
        m_core->queueSemaphore = std::make_unique<Semaphore>(0, kQueueCapacity);
    } catch (...) {
        throw std::runtime_error("Can't Create QueueAccessSemaphone");
    }
    try {
        m_core->notFull = std::make_unique<Event>(true, true);
    } catch (...) {
        throw std::runtime_error("Can't Create QueueNotFullEvent");
    }
    m_workers.reserve(static_cast<std::size_t>(workers));
}

CThreadPool::~CThreadPool() {
    Shutdown();
}

int CThreadPool::StartThreads() {
    if (m_bStarted) return static_cast<int>(m_workers.size());
    // Created suspended: every worker waits for the pool to let them all go at once.
    auto resume = std::make_shared<Event>(true, false);
    for (int i = 0; i < m_nWorkers; ++i) {
        const unsigned long threadId = static_cast<unsigned long>(i + 1);
        auto worker = StartGuardedThread("download pool worker", [core = m_core, resume, threadId] {
            resume->Wait(-1);
            WorkerLoop(core, threadId);
        });
        if (worker) m_workers.push_back(std::move(worker));
    }
    resume->Set();
    m_bStarted = !m_workers.empty();
    return static_cast<int>(m_workers.size());
}

bool CThreadPool::QueueRequest(std::shared_ptr<CThreadRequest> request) {
    if (!request || !m_bStarted || !m_core->notFull->Wait(0)) return false;
    {
        std::lock_guard<std::mutex> guard(m_core->queueLock);
        m_core->queue.push_back(std::move(request));
        if (m_core->queue.size() >= static_cast<std::size_t>(kQueueCapacity)) m_core->notFull->Reset();
    }
    m_core->queueSemaphore->Release(1);
    return true;
}

void CThreadPool::Shutdown() {
    for (std::size_t i = 0; i < m_workers.size(); ++i) {
        if (!QueueRequest(std::make_shared<SuicidePill>())) break;
    }
    m_bStarted = false;
    m_core->closing = true;
    for (const auto& worker : m_workers) worker->Wait(kShutdownWaitMs);
    m_workers.clear();
}

void CThreadPool::WorkerLoop(const std::shared_ptr<Core>& core, unsigned long threadId) {
    for (;;) {
        core->queueSemaphore->Wait(-1);
        if (core->closing) return;
        std::shared_ptr<CThreadRequest> request;
        {
            std::lock_guard<std::mutex> guard(core->queueLock);
            if (core->queue.empty()) continue;
            request = std::move(core->queue.front());
            core->queue.pop_front();
            core->notFull->Set();
        }
        try {
            request->Execute(threadId);
        } catch (const SuicideException&) {
            return;
        } catch (...) {
            // A failing request ends itself, never the worker.
        }
        if (core->closing) return;
    }
}

} // namespace FERRET
