// The adapter port's send paths: the port's general send (queued while cyclic traffic runs),
// prepared real-time sends and the cyclic provider frame of an IOCR.
#include <cstring>
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "component/PnStackStationState.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "net/PnProviderCount.h"
#include "net/PnProviderRules.h"
#include "platform/ResultCodes.h"

namespace {
constexpr uint32_t kStatusBytes = 4;  // cycle counter, data status, transfer status
// Sized so that the header template and the four status bytes both fit behind the data length: 24
// - 4 leaves at most 20 bytes for the header.
constexpr uint32_t kProviderFrameExtra = 24;
// A submodule with this flag gets neither an IOPS nor an IOCS byte in the frame.
constexpr uint32_t kSubmoduleNoStatusByte = 0x2000;
constexpr uint32_t kDiagnosisProblemBits = 0x3FCDF7;
constexpr uint8_t kTransferStatusIrt = 0x08;
constexpr uint16_t kVlanTpid = 0x8100;
constexpr uint32_t kTerminalFlagQueued = 2;

}  // namespace

// Bit 0 of the first destination byte marks a group address, so a frame to 01-0E-CF-... raises the
// non-unicast count and one to 02-... does not. The frame must hold at least one byte.
void CPnAdapterPort::CountSent(const uint8_t* frame, uint32_t cbFrame)
{
    if (frame[0] & 1) ++m_Port.m_IfCounters.dwOutNUcastPkts;
    PnPortFrameCounters& counters = m_Port.m_aFrameCounters[CounterSet()];
    ++counters.dwFramesSent;
    counters.dwBytesSent += cbFrame;
    m_Port.m_qwOctetsOut += cbFrame;
}

// Returns 0 on every path, so a caller cannot learn from the result that a frame was dropped. The
// route depends on the state: the queue while cyclic traffic runs, else the terminal service, the
// prepared send of hardware ports, or a plain adapter buffer.
QvResult CPnAdapterPort::SendFrame(const void* pFrame, uint32_t cbFrame)
{
    CPnStack* stack = Stack();
    if (m_Port.m_bLinkState != kPnLinkUp || !stack) return 0;
    if (!pFrame || cbFrame == 0 || cbFrame > QV_ETH_MAX_FRAME) return 0;
    const auto* frame = static_cast<const uint8_t*>(pFrame);
    if (m_Port.IsCyclicActive(0)) {
        // The transmit scheduler sends it with the next cyclic flush; nothing is allocated here.
        PnPortFrameHolder* holder = nullptr;
        // Without a free holder the frame is dropped, and m_dwQueueDrops is the only trace of it.
        if (!m_Port.m_pFreeRing || !m_Port.m_pFreeRing->Get(&holder)) {
            ++m_Port.m_dwQueueDrops;
            return 0;
        }
        std::memcpy(holder->pBuffer, frame, cbFrame);
        holder->cbFrame = cbFrame;
        // The flush bit is set only once the holder is in the queue, so it is not raised for a
        // frame that was refused.
        if (m_Port.m_pSendQueue && m_Port.m_pSendQueue->Put(holder)) {
            m_Port.m_bPendingFlush |= kPnFlushQueued;
        } else {
            // A refused holder goes back to the free ring, otherwise each refusal would shrink the
            // ring by one.
            m_Port.m_pFreeRing->Put(holder);
            ++m_Port.m_dwQueueDrops;
        }
        return 0;
    }
    if (stack->HasTerminalFrameService()) {
        uint32_t priority = 0;
        // The priority is the top three bits of the byte behind the VLAN type: 0xC0 >> 5 gives 6.
        // The length test keeps the read of byte 14 inside the frame.
        if (cbFrame > 14 && LoadBe16(frame + 12) == kVlanTpid) priority = frame[14] >> 5;
        if (stack->SendTerminalFrame(frame, cbFrame, m_Port.m_nPortIndex, priority, kTerminalFlagQueued) != 0) return 0;
    } else if (stack->m_dwModeFlags & kPnModeHardwarePorts) {
        // The send time lies one task cycle ahead, converted from microseconds to nanoseconds: a
        // cycle of 500 adds 500000. The return here matters, because SendPreparedFrame counts the
        // frame itself and CountSent below would count it twice.
        SendPreparedFrame(frame, cbFrame, GetAdapterTime() + uint64_t(stack->m_nCycleTimeUs) * 1000, 0);
        return 0;
    } else {
        if (!m_pAdapter) return 0;
        void* buffer = nullptr;
        if (m_pAdapter->AllocSendBuffer(cbFrame, 0, &buffer) != 0 || !buffer) return 0;
        std::memcpy(buffer, frame, cbFrame);
        if (QvFailed(m_pAdapter->SendBuffer(buffer, cbFrame, 0))) {
            // After a failed send the buffer still belongs to the port and must be returned.
            m_pAdapter->FreeSendBuffer(buffer);
            return 0;
        }
    }
    CountSent(frame, cbFrame);
    return 0;
}

// Unlike SendFrame this reports errors, but a link that is not up also gives 0, so 0 alone does
// not prove that a frame left.
QvResult CPnAdapterPort::SendPreparedFrame(const void* pFrame, uint32_t cbFrame, uint64_t sendTimeNs, uint32_t stamped)
{
    if (m_Port.m_bLinkState != kPnLinkUp) return 0;
    if (!m_pAdapter || !m_pRtSend) return qv::E_POINTER;
    if (!pFrame || cbFrame == 0 || cbFrame > QV_ETH_MAX_FRAME) return qv::QV_E_INVALIDSIZE;
    void* buffer = nullptr;
    if (m_pAdapter->AllocSendBuffer(cbFrame, sendTimeNs, &buffer) != 0 || !buffer) return qv::E_POINTER;
    std::memcpy(buffer, pFrame, cbFrame);
    QvResult r;
    // A stamped send without the timestamp interface falls back to the ordinary real-time send. If
    // the time base cannot be read, the port keeps its previous one and the frame is still sent.
    if (stamped && m_pTimestampSend) {
        uint64_t timeBase = 0;
        if (m_pTimestampSend->GetSendTimeBase(&timeBase) == 0) m_Port.m_qwSendTimeBase = timeBase;
        r = m_pTimestampSend->SendStampedFrame(buffer, cbFrame, sendTimeNs, kPnRtSendOptions, 1, 1);
    } else {
        r = m_pRtSend->SendRtFrame(buffer, cbFrame, sendTimeNs, kPnRtSendOptions);
    }
    // A failure code returns the buffer and exactly 0 counts the frame; another non-failing code
    // does neither. Counting reads the caller's copy, since the buffer has been handed over by
    // then.
    if (QvFailed(r))
        m_pAdapter->FreeSendBuffer(buffer);
    else if (r == 0)
        CountSent(static_cast<const uint8_t*>(pFrame), cbFrame);
    return r;
}

// Builds the frame directly in an adapter buffer: header template, C_SDU, status bytes, zero fill.
// Returns 1 when no frame could be built, the sender's code when it did not answer 0, and 0 once
// sent. A null station is allowed and means that no image data is taken.
QvResult CPnAdapterPort::BuildCyclicOutputFrame(IocrEntry* pIocr, CPnStation* pStation, uint64_t sendArg)
{
    CPnStack* stack = Stack();
    if (!m_pAdapter || !m_pRtSend || !stack) return 1;
    ++m_Port.m_dwBuildAttempts;
    if (!pIocr) return 1;
    // The frame must hold the header template, the C_SDU and the status bytes.
    const uint32_t cbHeader = pIocr->m_nHeaderLength;
    const uint32_t cbData = pIocr->m_wDataLength;
    const uint32_t cbFrame = cbData + kProviderFrameExtra;
    // With 40 data bytes the frame is 64 long, and a 20-byte header just fits: 20 + 40 + 4 = 64.
    if (cbHeader > sizeof pIocr->m_abFrameHeader || cbHeader + cbData + kStatusBytes > cbFrame ||
        cbFrame > QV_ETH_MAX_FRAME) {
        ++m_Port.m_dwBuildFailures;
        return 1;
    }
    void* buffer = nullptr;
    if (m_pAdapter->AllocSendBuffer(cbFrame, sendArg, &buffer) != 0 || !buffer) {
        ++m_Port.m_dwBuildFailures;
        return 1;
    }
    auto* frame = static_cast<uint8_t*>(buffer);
    // Whatever the loops below skip must go out as zero, not as old content of the adapter buffer.
    std::memset(frame, 0, cbFrame);
    std::memcpy(frame, pIocr->m_abFrameHeader, cbHeader);
    uint8_t* sdu = frame + cbHeader;

    const bool controller = stack->GetRole() == kPnRoleController;
    // The rules are taken once per frame, so that the objects and the DataStatus follow the same
    // ones.
    const PnProviderRules rules = PnTakeProviderRules(*stack, pStation, controller);
    bool problem = false;
    // IO data: each object's data from its image location (zeros while its IOPS is bad or the terminal
    // providers stop), then its IOPS. An object whose data would reach beyond the C_SDU is not written.
    for (uint16_t i = 0; pIocr->m_ppDataObjects && !rules.HoldsObjects() && i < pIocr->m_nDataObjectCount; ++i) {
        // A null entry ends this loop, whereas the IOCS loop below steps over it.
        SubmoduleEntry* sub = pIocr->m_ppDataObjects[i];
        if (!sub) break;
        // Noted before the length check, so an object that does not fit still affects the
        // DataStatus.
        if (sub->m_dwState & kDiagnosisProblemBits) problem = true;
        const uint32_t cbObject = sub->m_dwInputLength;
        // Added in 64 bits so that a large length cannot wrap past the check. An object at offset
        // 10 with 4 bytes ends at 14; its IOPS goes to byte 14, so the C_SDU needs 15 bytes.
        const uint64_t end = uint64_t(sub->m_wInputOffset) + cbObject;
        const bool hasStatus = !(sub->m_dwFlagWord & kSubmoduleNoStatusByte);
        if (end + (hasStatus ? 1 : 0) > cbData) continue;
        // The image is looked up only if something will be read from it: data whose IOPS has the
        // good bit 0x80, or the IOPS itself.
        const bool wanted = (cbObject && (sub->m_bIops & 0x80)) || rules.bIopsFromImage;
        const PnSubmoduleImage* image = pStation && wanted ? stack->LinkedSubmoduleImage(pStation, sub) : nullptr;
        if (cbObject && (sub->m_bIops & 0x80) && image && PnSpanFits(image->Input, 0, cbObject) &&
            !rules.TerminalZeros(sub->m_wSlot))
            std::memcpy(sdu + sub->m_wInputOffset, image->Input.p, cbObject);
        if (hasStatus) {
            // The status byte behind the image data wins when the rules supply one; otherwise the
            // submodule's own IOPS is sent, reduced by the mask.
            const uint8_t* behind =
                image ? PnImageStatusByte(rules, image->Input.p, image->Input.cb, cbObject) : nullptr;
            sdu[end] = behind ? *behind : uint8_t(sub->m_bIops & rules.bMask);
        }
    }
    for (uint16_t i = 0; pIocr->m_ppIocsObjects && i < pIocr->m_nIocsCount; ++i) {
        const SubmoduleEntry* sub = pIocr->m_ppIocsObjects[i];
        if (!sub) continue;
        if (sub->m_dwState & kDiagnosisProblemBits) problem = true;
        // An IOCS is a single byte, so its offset only has to lie below the data length; others
        // are left out.
        if (!(sub->m_dwFlagWord & kSubmoduleNoStatusByte) && sub->m_wInputIocsOffset < cbData)
            sdu[sub->m_wInputIocsOffset] = sub->m_bIocs & rules.bMask;
    }

    uint8_t* status = sdu + cbData;
    // Only the low 16 bits are sent, high byte first: 0x11234 goes out as 12 34.
    StoreBe16(status, uint16_t(pIocr->m_nCycleCounter));
    const ArEntry* ar = pIocr->m_pAr;
    const uint8_t dataStatus = PnCyclicOutputDataStatus(rules, ar, problem);
    uint8_t transferStatus = 0;
    // The AR type is kept in network byte order, hence the swapped constant. The bit needs all the
    // conditions together; if one fails, the transfer status stays 0.
    if (m_Port.m_pDeviceImage && (stack->m_dwModeFlags & kPnModeHardwarePorts) && ar &&
        ar->m_wARType == Swap16(kArTypeIocarRtc3) && m_Port.IsCyclicActive(0) && m_Port.m_bCyclicSendMark)
        transferStatus = kTransferStatusIrt;
    status[2] = dataStatus;
    status[3] = transferStatus;
    // Stored before the send, so the IOCR shows the status of the last frame built even if the
    // adapter refused it.
    pIocr->m_bDataStatus = dataStatus;
    pIocr->m_bTransferStatus = transferStatus;

    QvResult r = m_pRtSend->SendRtFrame(frame, cbFrame, sendArg, kPnRtSendOptions);
    if (r != 0) {
        ++m_Port.m_dwSendFailures;
        ++m_Port.m_Statistics.dwSendFailures;
        // A refused buffer is still ours: give it back, or every failed cycle loses one.
        if (QvFailed(r)) m_pAdapter->FreeSendBuffer(frame);
        return r;
    }
    CountSent(frame, cbFrame);
    PnCountStationProvider(pStation ? stack->GetStationState(pStation) : nullptr, *pIocr);
    return 0;
}
