// COsEvent: a latched auto-reset event whose timeout follows the OS clock.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include "platform/linux/OsClockInternal.h"

namespace {
struct EventImpl {
    std::mutex lock;
    std::condition_variable cv;
    bool signalled = false;
};
} // namespace

COsEvent::COsEvent(const char*) : m_pImpl(new EventImpl) {}
COsEvent::~COsEvent() { delete static_cast<EventImpl*>(m_pImpl); }

void COsEvent::Signal()
{
    auto* e = static_cast<EventImpl*>(m_pImpl);
    {
        std::lock_guard<std::mutex> g(e->lock);
        e->signalled = true;
    }
    e->cv.notify_one();
}

void COsEvent::Reset()
{
    auto* e = static_cast<EventImpl*>(m_pImpl);
    std::lock_guard<std::mutex> g(e->lock);
    e->signalled = false;
}

bool COsEvent::Wait(uint32_t timeoutMs)
{
    auto* e = static_cast<EventImpl*>(m_pImpl);
    std::unique_lock<std::mutex> g(e->lock);
    if (!e->signalled && OsClockIsVirtual()) {
        // In virtual time nothing else runs while we wait: let the timeout pass on the clock.
        g.unlock();
        OsClockAdvance(uint64_t(timeoutMs) * 1000);
        g.lock();
    } else if (!e->signalled) {
        e->cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [e] { return e->signalled; });
    }
    bool was = e->signalled;
    e->signalled = false;
    return was;
}
