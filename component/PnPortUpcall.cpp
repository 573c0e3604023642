/*
 * Passes a port's requests on to the adapter port that owns it, through the pointer given to
 * SetOwner. Without an owner the calls that report a result mostly answer 1, while the adapter
 * time reads 0 and the send clock setup still reports 0. Most methods are plain forwards; the
 * multicast filter also chooses between two adapter interfaces and reacts to a full table.
 */
#include "component/PnPortUpcall.h"

CPnPortUpcall::~CPnPortUpcall() = default;

// Prefers the filter interface and otherwise uses the adapter's own add and remove. There a delete
// does nothing and answers 0, since the address is already removed by the call with enable 0.
QvResult CPnPortUpcall::SetMulticastFilter(const uint8_t* mac, uint32_t deleteFlag, uint32_t enable)
{
    if (!m_pOwner || !m_pOwner->HasAdapter()) return 1;
    QvResult r;
    if (m_pOwner->HasMulticastFilter()) {
        if (deleteFlag) {
            m_pOwner->FilterDelete(mac);
            r = 0;
        } else {
            r = m_pOwner->FilterSet(mac, enable);
        }
    } else if (deleteFlag) {
        r = 0;
    } else {
        r = enable ? m_pOwner->AdapterAddMulticast(mac) : m_pOwner->AdapterRemoveMulticast(mac);
    }
    // A full table on either path switches the adapter to its fallback. The result of that switch
    // is dropped and the caller still gets QV_E_NOMOREENTRIES.
    if (r == qv::QV_E_NOMOREENTRIES) {
        const uint8_t one = 1;
        SetAdapterParameter(kPnAdapterParamFilterFallback, 1, &one);
    }
    return r;
}

QvResult CPnPortUpcall::BuildCyclicOutputFrame(IocrEntry* pIocr, CPnStation* pStation, uint32_t sendArg)
{
    return m_pOwner ? m_pOwner->BuildCyclicOutputFrame(pIocr, pStation, sendArg) : 1;
}

QvResult CPnPortUpcall::SendFrame(const void* frame, uint32_t length, uint32_t flags)
{
    return m_pOwner ? m_pOwner->SendFrame(frame, length, flags) : 1;
}

QvResult CPnPortUpcall::SendPreparedFrame(void* buffer, uint32_t length, uint64_t sendTime, uint32_t flags)
{
    return m_pOwner ? m_pOwner->SendPreparedFrame(buffer, length, sendTime, flags) : 1;
}

QvResult CPnPortUpcall::GetSendTimeBase(uint64_t* pTimeBase)
{
    return m_pOwner ? m_pOwner->GetSendTimeBase(pTimeBase) : 1;
}

QvResult CPnPortUpcall::SyncReceiveTime(uint32_t flag)
{
    // The owner's call returns nothing, so 0 only says that an owner was there to take it.
    if (!m_pOwner) return 1;
    m_pOwner->SyncReceiveTime(flag);
    return 0;
}

uint64_t CPnPortUpcall::GetAdapterTime()
{
    return m_pOwner ? m_pOwner->GetAdapterTime() : 0;
}

QvResult CPnPortUpcall::SetupSendClockTimer()
{
    if (m_pOwner) m_pOwner->SetupSendClockTimer();
    return 0;
}

QvResult CPnPortUpcall::GetAdapterParameter(uint32_t id, uint32_t* pcb, void* buffer)
{
    return m_pOwner ? m_pOwner->GetAdapterParameter(id, pcb, buffer) : 1;
}

QvResult CPnPortUpcall::SetAdapterParameter(uint32_t id, uint32_t cb, const void* data)
{
    return m_pOwner ? m_pOwner->SetAdapterParameter(id, cb, data) : 1;
}

QvResult CPnPortUpcall::GetSendBuffer(uint32_t length, void** ppBuffer)
{
    return m_pOwner ? m_pOwner->GetSendBuffer(length, ppBuffer) : 1;
}

QvResult CPnPortUpcall::SendFrameDirect(void* buffer, uint32_t length, uint32_t flags)
{
    return m_pOwner ? m_pOwner->SendFrameDirect(buffer, length, flags) : 1;
}

QvResult CPnPortUpcall::SendRtFrameNow(void* buffer, uint32_t length, uint64_t sendTime, uint32_t word)
{
    return m_pOwner ? m_pOwner->SendRtFrameNow(buffer, length, sendTime, word) : 1;
}
