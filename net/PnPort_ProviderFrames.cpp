// The cyclic RT provider frame of an IOCR: built in a fresh adapter buffer from the IOCR's header
// template (BuildProviderFrame), or updated in the IOCR's own frame buffer (UpdateProviderFrame).
// Layout behind the header: the C_SDU (each data object's IO data and IOPS, each consumer-status
// entry's IOCS at its offset), then CycleCounter (big-endian), DataStatus and TransferStatus. Nothing
// is written outside the C_SDU: an object whose offset and length do not fit it is left out.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "platform/EthernetAdapter.h"

namespace {

constexpr uint32_t kTrailer = 4;          // CycleCounter, DataStatus, TransferStatus
constexpr uint32_t kMinHeader = 16;       // destination, source, EtherType, FrameID
constexpr uint32_t kSendClockNs = 31250;  // the cycle counter counts in send-clock units
constexpr uint32_t kRtSendOptions = 0x10000;
constexpr uint32_t kNoStatusByte = 0x2000;            // submodule flag: no IOPS/IOCS byte of its own
constexpr uint32_t kDiagnosisProblemBits = 0x3FCDF7;  // any of them clears the problem indicator
constexpr uint8_t kIopsGood = 0x80;
constexpr uint8_t kIopsBadBySlot = 0x40;
constexpr uint16_t kModeWordZeroBadSlot = 2;
constexpr uint8_t kDataStatusDefault = 0x05;  // primary, data valid
constexpr uint8_t kDataStatusRun = 0x10;
constexpr uint8_t kDataStatusNoProblem = 0x20;
constexpr uint8_t kTransferStatusIrt = 0x08;
constexpr uint16_t kArTypeRtc3Wire = Swap16(kArTypeIocarRtc3);
constexpr uint16_t kArTypeSrWire = Swap16(kArTypeSystemRedundancy);
constexpr uint32_t kHostOptionSwapped = 0x2;
constexpr uint32_t kHostOptionImageMask = 0x1C;
constexpr uint16_t kImageCopyIgnored = 0xFFFD;
constexpr uint32_t kImageIndexes = 10;
constexpr uint32_t kTerminalFlagPrepared = 2;

// The frame's extent: header template, C_SDU and trailer. False when the IOCR's lengths cannot form a
// frame (a header longer than the template, or more than the largest frame).
struct ProviderLayout {
    uint32_t cbHeader;
    uint32_t cbData;
    uint32_t cbFrame;
};

bool LayoutOf(const IocrEntry& cr, ProviderLayout* out)
{
    out->cbHeader = cr.m_nHeaderLength;
    out->cbData = cr.m_wDataLength;
    if (out->cbHeader < kMinHeader || out->cbHeader > sizeof cr.m_abFrameHeader) return false;
    const uint32_t need = out->cbHeader + out->cbData + kTrailer;
    // A frame length that leaves no room for the trailer would cut it off: the frame is what it needs.
    out->cbFrame = cr.m_nFrameLength > need ? cr.m_nFrameLength : need;
    return out->cbFrame <= QV_ETH_MAX_FRAME;
}

// What differs between the two builders.
struct FillRules {
    CPnStack* stack;
    CPnStation* station;
    uint8_t mask;  // IOPS and IOCS: the good bit only while the stack runs
    bool inPlace;  // the IOCR's own buffer: it keeps what is not written
    uint16_t modeWord;
    // A device's data objects and IOCS entries of an IOCR with its own buffer carry frame offsets (the
    // header included).
    uint32_t dataBias = 0;
};

// IO data and IOPS of each data object, IOCS of each consumer-status entry. Answers whether any of
// them reports a problem (its diagnosis word).
bool FillSdu(const FillRules& r, const IocrEntry& cr, uint8_t* sdu, uint32_t cbData)
{
    bool problem = false;
    for (uint16_t i = 0; cr.m_ppDataObjects && i < cr.m_nDataObjectCount; ++i) {
        SubmoduleEntry* sub = cr.m_ppDataObjects[i];
        if (!sub) {
            if (r.inPlace) continue;
            break;
        }
        if (sub->m_dwState & kDiagnosisProblemBits) problem = true;
        const uint32_t cb = sub->m_dwInputLength;
        if (sub->m_wInputOffset < r.dataBias) continue;
        const uint32_t offset = sub->m_wInputOffset - r.dataBias;
        const bool hasIops = !(sub->m_dwFlagWord & kNoStatusByte);
        if (uint64_t(offset) + cb + (hasIops ? 1 : 0) > cbData) continue;
        const uint8_t iops = sub->m_bIops;
        uint8_t* dst = sdu + offset;
        if (cb != 0) {
            const PnSubmoduleImage* image = r.station ? r.stack->LinkedSubmoduleImage(r.station, sub) : nullptr;
            const bool fits = image && PnSpanFits(image->Input, 0, cb);
            if (!r.inPlace) {
                // The buffer is zeroed: bad IOPS or no image leaves zeros.
                if ((iops & kIopsGood) && fits) std::memcpy(dst, image->Input.p, cb);
            } else if (iops & kIopsGood) {
                if (fits) {
                    const uint32_t imageMode = r.stack->m_dwHostOption & kHostOptionImageMask;
                    const uint32_t index = image->byInputImageId >> 1;
                    const bool dap = sub->m_wSlot == 0 && sub->m_wSubslot == 1;
                    if (!dap && (imageMode == 4 || imageMode == 8) && index < kImageIndexes &&
                        (r.stack->m_awImageCopy[index] & kImageCopyIgnored) == 0)
                        std::memset(dst, 0, cb);
                    else
                        std::memcpy(dst, image->Input.p, cb);
                }
            } else if (iops == kIopsBadBySlot && r.modeWord == kModeWordZeroBadSlot) {
                std::memset(dst, 0, cb);
            }
        }
        if (hasIops) dst[cb] = iops & r.mask;
    }
    for (uint16_t i = 0; cr.m_ppIocsObjects && i < cr.m_nIocsCount; ++i) {
        const SubmoduleEntry* sub = cr.m_ppIocsObjects[i];
        if (!sub) continue;
        if (sub->m_dwState & kDiagnosisProblemBits) problem = true;
        if (sub->m_wInputIocsOffset < r.dataBias) continue;
        const uint32_t offset = sub->m_wInputIocsOffset - r.dataBias;
        if (offset >= cbData) continue;
        if (!(sub->m_dwFlagWord & kNoStatusByte))
            sdu[offset] = sub->m_bIocs & r.mask;
        else if (r.inPlace)
            sdu[offset] = 0;
    }
    return problem;
}

uint8_t BaseDataStatus(const ArEntry* ar)
{
    return (ar && ar->m_wARType == kArTypeSrWire) ? ar->m_byArMode : kDataStatusDefault;
}

uint8_t VlanPriority(const IocrEntry& cr)
{
    return LoadBe16(cr.m_abFrameHeader + 12) == 0x8100 ? uint8_t(cr.m_abFrameHeader[14] >> 5) : 0;
}

}  // namespace

// Counter step of the IOCR in send-clock units (send clock factor x reduction ratio). A step of 0
// (not configured) counts as 1: the counter must move on, or every frame after the first looks stale
// to the consumer, and a time-stamped counter would divide by it.
uint32_t CPnPort::ProviderCounterStep(const IocrEntry& cr)
{
    return cr.m_wSendCycle ? cr.m_wSendCycle : 1;
}

// Cycle counter, data status and transfer status behind the C_SDU; data and transfer status are also
// kept in the IOCR.
void CPnPort::WriteProviderTrailer(IocrEntry& cr, uint8_t* trailer, uint64_t sendTime, uint32_t repeat,
                                   uint8_t dataStatus)
{
    const bool rtc3 = cr.m_pAr && cr.m_pAr->m_wARType == kArTypeRtc3Wire;
    const bool timed = (m_pStack->m_dwModeFlags & kPnModeHardwarePorts) && rtc3 && IsCyclicActive(0);
    const uint32_t step = ProviderCounterStep(cr);
    if (timed)
        cr.m_nCycleCounter = uint32_t((sendTime / kSendClockNs) / step * step);
    else if (!repeat)
        cr.m_nCycleCounter += step;
    const uint8_t transfer = (m_pLinkRecord && timed && m_dwChangeLatch) ? kTransferStatusIrt : 0;
    StoreBe16(trailer, uint16_t(cr.m_nCycleCounter));
    trailer[2] = dataStatus;
    trailer[3] = transfer;
    cr.m_bDataStatus = dataStatus;
    cr.m_bTransferStatus = transfer;
}

void CPnPort::CountProviderFrame(const IocrEntry& cr, CPnStation* pStation, QvResult result, uint32_t cbFrame,
                                 bool countOctets)
{
    if (result != 0) {
        CountSentFrame(result, cbFrame);
        return;
    }
    if (countOctets) CountSentFrame(result, cbFrame);
    m_bSentThisCycle = 1;
    PnStackStationState* state = pStation ? m_pStack->GetStationState(pStation) : nullptr;
    if (!state) return;
    if (cr.m_pAr && (cr.m_pAr->m_dwFlags & kArFlagReportInputCr))
        ++state->nProviderReported;
    else if (pnframe::PnIsRtc3FrameId(Swap16(cr.m_wFrameId)))
        ++state->nProviderRtc3;
    else
        ++state->nProviderOther;
}

void CPnPort::CountSentFrame(QvResult result, uint32_t cbFrame)
{
    if (result != 0) {
        ++m_dwSendFailures;
        ++m_Statistics.dwSendFailures;
        return;
    }
    PnPortFrameCounters& set = m_aFrameCounters[(m_pAdapterStatus || m_pStack->IsHardwareVariant()) ? 1 : 0];
    ++set.dwFramesSent;
    set.dwBytesSent += cbFrame;
    m_qwOctetsOut += cbFrame;
}

QvResult CPnPort::BuildProviderFrame(IocrEntry* pIocr, CPnStation* pStation, uint64_t sendTime, uint32_t repeat)
{
    ++m_nProviderFrames;
    ProviderLayout layout;
    if (!pIocr || !m_pStack || !LayoutOf(*pIocr, &layout)) {
        ++m_Statistics.dwSendFailures;
        return 1;
    }
    void* buffer = nullptr;
    if (GetSendBuffer(layout.cbFrame, &buffer) != 0 || !buffer) {
        ++m_Statistics.dwSendFailures;
        return 1;
    }
    auto* frame = static_cast<uint8_t*>(buffer);
    std::memset(frame, 0, layout.cbFrame);
    std::memcpy(frame, pIocr->m_abFrameHeader, layout.cbHeader);
    uint8_t* sdu = frame + layout.cbHeader;

    const bool runs = m_pStack->IsRunning();
    const FillRules rules{m_pStack, pStation, uint8_t(runs ? 0xFF : 0x7F), false, 0};
    const bool problem = FillSdu(rules, *pIocr, sdu, layout.cbData);
    uint8_t dataStatus = BaseDataStatus(pIocr->m_pAr);
    if (runs) {
        if (m_pStack->GetRole() == kPnRoleController)
            dataStatus |= kDataStatusRun | kDataStatusNoProblem;
        else
            dataStatus |= kDataStatusRun | (problem ? 0 : kDataStatusNoProblem);
    }
    WriteProviderTrailer(*pIocr, sdu + layout.cbData, sendTime, repeat, dataStatus);

    // Every path but the time-stamped one sends a copy: the buffer goes back to the adapter then.
    QvResult r;
    if ((m_pStack->m_dwModeFlags & kPnModeHardwarePorts) && IsCyclicActive(0)) {
        r = SendRtFrameNow(frame, layout.cbFrame, sendTime, kRtSendOptions);
        if (r != 0) FreeSendBuffer(frame);
    } else if (m_pStack->HasTerminalFrameService()) {
        r = m_pStack->SendTerminalFrame(frame, layout.cbFrame, m_nPortIndex, VlanPriority(*pIocr), 0);
        FreeSendBuffer(frame);
    } else {
        r = SendFrameDirect(frame, layout.cbFrame, 0);
        FreeSendBuffer(frame);
        if (r == 0) {
            m_anSendCounters[0] += GetFrameTime(layout.cbFrame);
            ++m_anSendCounters[1];
        }
    }
    CountProviderFrame(*pIocr, pStation, r, layout.cbFrame, true);
    return r;
}

QvResult CPnPort::UpdateProviderFrame(IocrEntry* pIocr, CPnStation* pStation, uint64_t sendTime, uint32_t repeat)
{
    if (!pIocr || !pStation || !m_pStack) return 1;
    ProviderLayout layout;
    // The buffer is the IOCR's own, m_nFrameLength bytes: it must hold the whole frame.
    if (!pIocr->m_pFrame || !LayoutOf(*pIocr, &layout) || layout.cbFrame > pIocr->m_nFrameLength) {
        ++m_Statistics.dwSendFailures;
        return 1;
    }
    if (PnStackStationState* state = m_pStack->GetStationState(pStation))
        state->qwLastSendTime =
            (m_pStack->m_dwHostOption & kHostOptionSwapped) ? __builtin_bswap64(sendTime) : sendTime;

    uint8_t* frame = pIocr->m_pFrame;
    uint8_t* sdu = frame + layout.cbHeader;
    const bool runs = m_pStack->IsRunning();
    const uint32_t bias = m_pStack->GetRole() == kPnRoleDevice ? layout.cbHeader : 0;
    const FillRules rules{m_pStack, pStation, uint8_t(runs ? 0xFF : 0x7F), true, LoadLe16(pStation->m_abStatistics),
                          bias};
    const bool problem = FillSdu(rules, *pIocr, sdu, layout.cbData);
    uint8_t dataStatus = BaseDataStatus(pIocr->m_pAr);
    if (runs) dataStatus |= kDataStatusRun | (problem ? 0 : kDataStatusNoProblem);
    WriteProviderTrailer(*pIocr, sdu + layout.cbData, sendTime, repeat, dataStatus);

    // The adapter port's send paths copy the frame and count its octets themselves.
    QvResult r;
    if ((m_pStack->m_dwModeFlags & kPnModeHardwarePorts) && IsCyclicActive(0)) {
        r = SendPreparedFrame(frame, layout.cbFrame, sendTime, 0);
    } else if (m_pStack->HasTerminalFrameService()) {
        r = m_pStack->SendTerminalFrame(frame, layout.cbFrame, m_nPortIndex, pIocr->m_nTagPriority,
                                        kTerminalFlagPrepared);
    } else {
        r = SendFrame(frame, layout.cbFrame, 1);
        if (r == 0) {
            m_anSendCounters[0] += GetFrameTime(layout.cbFrame);
            ++m_anSendCounters[1];
        }
    }
    CountProviderFrame(*pIocr, pStation, r, layout.cbFrame, false);
    return r;
}
