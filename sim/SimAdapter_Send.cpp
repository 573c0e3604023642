// The adapter's send side: buffers, plain, real-time, timed and time-stamped sends. A frame with a
// send time leaves at that time (at once when it has passed); short frames are padded to the wire
// minimum. A time-stamped send reports its stamp through GetSendTimeBase.
#include <cstring>
#include "platform/ResultCodes.h"
#include "sim/FrameScratch.h"
#include "sim/SimAdapter.h"

namespace sim {

inline QvResult CSimAdapter::Transmit(const uint8_t* pFrame, uint32_t cb, uint64_t sendTimeNs)
{
    // The common send, its tests in one pass: a frame of wire size, link, no send time, no observer and
    // no delay. The medium takes the caller's bytes.
    CSimMedium* const medium = m_pMedium;
    if (pFrame && cb - QV_ETH_MIN_FRAME <= QV_ETH_MAX_FRAME - QV_ETH_MIN_FRAME && sendTimeNs == 0 && m_bLinkUp &&
        medium && !onSend && m_txDelayNs == 0) {
        ++m_framesSent;
        medium->CarryNow(*this, pFrame, cb);
        return 0;
    }
    return TransmitOther(pFrame, cb, sendTimeNs);
}

QvResult CSimAdapter::TransmitOther(const uint8_t* pFrame, uint32_t cb, uint64_t sendTimeNs)
{
    if (!pFrame) return qv::E_POINTER;
    if (cb < 14 || cb > QV_ETH_MAX_FRAME) return qv::QV_E_INVALIDSIZE;
    // A real adapter takes the frame and loses it on a dead link; the caller sees success.
    if (!m_bLinkUp) {
        ++m_sendDroppedNoLink;
        return 0;
    }
    ++m_framesSent;
    CSimMedium* const medium = m_pMedium;
    if (!onSend && !medium) return 0;
    Relay(pFrame, cb, sendTimeNs, medium);
    return 0;
}

void CSimAdapter::Relay(const uint8_t* pFrame, uint32_t cb, uint64_t sendTimeNs, CSimMedium* medium)
{
    const CFrameScratch copy(pFrame, cb, QV_ETH_MIN_FRAME);
    const std::vector<uint8_t>& frame = copy.Frame();
    if (onSend) onSend(frame);
    if (!medium) return;
    // The send time is on the adapter's own clock.
    const uint64_t at = sendTimeNs ? ClockNs(sendTimeNs) : 0;
    if (at == 0 && m_txDelayNs == 0) {
        medium->Carry(*this, frame);  // departs now: no clock to read
        return;
    }
    const uint64_t now = m_clock.NowNs();
    const uint64_t depart = (at > now ? at : now) + m_txDelayNs;
    if (depart != now)
        medium->CarryAt(*this, frame, depart);
    else
        medium->Carry(*this, frame);
}

void CSimMedium::CarryNow(CSimAdapter& from, const uint8_t* frame, size_t cb)
{
    const CFrameScratch copy(frame, cb);
    Carry(from, copy.Frame());
}

CSimAdapter::SendSlot* CSimAdapter::HeldSlot(void* p, uint32_t* pIndex) const
{
    const auto* b = static_cast<const uint8_t*>(p);
    const uint8_t* const base = SendPool();
    if (!b || b < base) return nullptr;
    const size_t off = size_t(b - base);
    if (off % kSlotSize != 0 || off / kSlotSize >= m_sendBufferLimit) return nullptr;
    if (pIndex) *pIndex = uint32_t(off / kSlotSize);
    return &m_sendSlots[off / kSlotSize];
}

QvResult CSimAdapter::AllocSendBuffer(uint32_t cb, uint64_t, void** ppFrame)
{
    if (!ppFrame) return qv::E_POINTER;
    *ppFrame = nullptr;
    if (cb == 0 || cb > QV_ETH_MAX_FRAME) return qv::QV_E_INVALIDSIZE;
    const uint32_t n = m_sendBufferLimit;
    // Start behind the last slot taken: with buffers given back in order the first try succeeds.
    const uint32_t start = m_nextSlot.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t index = (start + i) % n;
        uint8_t expected = kSlotFree;
        if (!m_sendSlots[index].state.compare_exchange_strong(expected, kSlotHeld, std::memory_order_acquire))
            continue;
        m_sendSlots[index].cb = cb;
        m_nextSlot.store(index + 1 == n ? 0 : index + 1, std::memory_order_relaxed);
        ++m_outstanding;
        uint8_t* p = SendPool() + size_t(index) * kSlotSize;
        std::memset(p, 0, cb);
        *ppFrame = p;
        return 0;
    }
    return qv::QV_E_NOMEMORY;
}

QvResult CSimAdapter::FreeSendBuffer(void* pFrame)
{
    SendSlot* slot = HeldSlot(pFrame);
    uint8_t expected = kSlotHeld;
    if (!slot || !slot->state.compare_exchange_strong(expected, kSlotFree, std::memory_order_release))
        return qv::QV_E_INVALIDPARM;
    --m_outstanding;
    return 0;
}

size_t CSimAdapter::OutstandingBuffers() const
{
    return m_outstanding;
}

QvResult CSimAdapter::SendOwnedBuffer(void* pFrame, uint32_t cb, uint64_t sendTimeNs)
{
    SendSlot* slot = HeldSlot(pFrame);
    if (!slot || slot->state.load(std::memory_order_acquire) != kSlotHeld) return qv::QV_E_INVALIDPARM;
    if (cb == 0) cb = slot->cb;
    // A bad length leaves the buffer with the caller, who frees it.
    if (cb < 14 || cb > slot->cb) return qv::QV_E_INVALIDSIZE;
    uint8_t expected = kSlotHeld;
    if (!slot->state.compare_exchange_strong(expected, kSlotSending, std::memory_order_acquire))
        return qv::QV_E_INVALIDPARM;
    const QvResult r = Transmit(static_cast<const uint8_t*>(pFrame), cb, sendTimeNs);
    slot->state.store(kSlotFree, std::memory_order_release);
    --m_outstanding;
    return r;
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
    const uint64_t at = sendTimeNs ? ClockNs(sendTimeNs) : 0;
    const QvResult r = SendOwnedBuffer(pFrame, cb, sendTimeNs);
    if (r == 0) {
        std::lock_guard<std::mutex> g(m_lock);
        m_lastSendStampNs = LocalNs(at > now ? at : now);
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
    if (CSimMedium* medium = m_pMedium) medium->Flush(*this);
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
