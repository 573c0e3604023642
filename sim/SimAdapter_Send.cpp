// The adapter's send side: buffers, plain, real-time, timed and time-stamped sends. A frame with a
// send time leaves at that time (at once when it has passed); short frames are padded to the wire
// minimum. A time-stamped send reports its stamp through GetSendTimeBase.
#include <cstring>
#include "platform/ResultCodes.h"
#include "sim/SimAdapter.h"

namespace sim {

QvResult CSimAdapter::Transmit(const uint8_t* pFrame, uint32_t cb, uint64_t sendTimeNs)
{
    if (!pFrame) return qv::E_POINTER;
    if (cb < 14 || cb > QV_ETH_MAX_FRAME) return qv::QV_E_INVALIDSIZE;
    std::vector<uint8_t> frame(pFrame, pFrame + cb);
    if (frame.size() < QV_ETH_MIN_FRAME) frame.resize(QV_ETH_MIN_FRAME, 0);
    CSimMedium* medium = nullptr;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A real adapter takes the frame and loses it on a dead link; the caller sees success.
        if (!m_bLinkUp) {
            ++m_stats.droppedNoLink;
            return 0;
        }
        ++m_stats.framesSent;
        medium = m_pMedium;
    }
    if (onSend) onSend(frame);
    const uint64_t now = m_clock.NowNs();
    const uint64_t depart = (sendTimeNs > now ? sendTimeNs : now) + m_options.txDelayNs;
    if (medium) {
        if (depart != now)
            medium->CarryAt(*this, frame, depart);
        else
            medium->Carry(*this, frame);
    }
    return 0;
}

QvResult CSimAdapter::AllocSendBuffer(uint32_t cb, uint64_t, void** ppFrame)
{
    if (!ppFrame) return qv::E_POINTER;
    *ppFrame = nullptr;
    if (cb == 0 || cb > QV_ETH_MAX_FRAME) return qv::QV_E_INVALIDSIZE;
    std::lock_guard<std::mutex> g(m_lock);
    if (m_buffers.size() >= m_options.sendBufferLimit) return qv::QV_E_NOMEMORY;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[cb]());
    void* p = buf.get();
    m_buffers[p] = {std::move(buf), cb};
    *ppFrame = p;
    return 0;
}

QvResult CSimAdapter::FreeSendBuffer(void* pFrame)
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_buffers.erase(pFrame) ? 0 : qv::QV_E_INVALIDPARM;
}

size_t CSimAdapter::OutstandingBuffers() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_buffers.size();
}

QvResult CSimAdapter::SendOwnedBuffer(void* pFrame, uint32_t cb, uint64_t sendTimeNs)
{
    std::unique_ptr<uint8_t[]> buf;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_buffers.find(pFrame);
        if (it == m_buffers.end()) return qv::QV_E_INVALIDPARM;
        if (cb == 0) cb = it->second.second;
        // A bad length leaves the buffer with the caller, who frees it.
        if (cb < 14 || cb > it->second.second) return qv::QV_E_INVALIDSIZE;
        buf = std::move(it->second.first);
        m_buffers.erase(it);
    }
    return Transmit(buf.get(), cb, sendTimeNs);
}

QvResult CSimAdapter::SendBuffer(void* pFrame, uint32_t cb, uint32_t)
{
    return SendOwnedBuffer(pFrame, cb);
}

QvResult CSimAdapter::SendFrameCopy(const void* pFrame, uint32_t cb, uint32_t)
{
    return Transmit(static_cast<const uint8_t*>(pFrame), cb);
}

QvResult CSimAdapter::SendRtFrame(void* pFrame, uint32_t cb, uint64_t sendTimeNs, uint32_t)
{
    return SendOwnedBuffer(pFrame, cb, sendTimeNs);
}

QvResult CSimAdapter::SendStampedFrame(void* pFrame, uint32_t cb, uint64_t sendTimeNs, uint32_t, uint32_t, uint32_t)
{
    const uint64_t now = m_clock.NowNs();
    const QvResult r = SendOwnedBuffer(pFrame, cb, sendTimeNs);
    if (r == 0) {
        std::lock_guard<std::mutex> g(m_lock);
        m_lastSendStampNs = sendTimeNs > now ? sendTimeNs : now;
    }
    return r;
}

QvResult CSimAdapter::GetSendTimeBase(uint64_t* pTimeBase)
{
    if (!pTimeBase) return qv::E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    *pTimeBase = m_lastSendStampNs;  // 0 until the first time-stamped send
    return 0;
}

QvResult CSimAdapter::GetStatusMemory(void** ppStatus)
{
    if (!ppStatus) return qv::E_POINTER;
    *ppStatus = m_status;
    return 0;
}

QvResult CSimAdapter::FlushSendQueue(uint32_t)
{
    return 0;
}

QvResult CSimAdapter::GetSendQueueState(uint32_t* pPending)
{
    if (!pPending) return qv::E_POINTER;
    *pPending = 0;  // nothing is held back
    return 0;
}

QvResult CSimAdapter::SetupTimedSend(uint32_t cycleTimeNs, uint64_t sendTimeNs, uint32_t frameCount,
                                     IEthernetReceiver* pReceiver, void* pBlock, uint32_t, uint32_t)
{
    std::lock_guard<std::mutex> g(m_lock);
    ++m_timed.calls;
    m_timed.cycleTimeNs = cycleTimeNs;
    m_timed.sendTimeNs = sendTimeNs;
    m_timed.frameCount = frameCount;
    m_timed.receiver = pReceiver;
    m_timed.block = pBlock;
    return 0;
}

CSimAdapter::TimedSetup CSimAdapter::LastTimedSetup() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_timed;
}

}  // namespace sim
