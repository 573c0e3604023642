// The cyclic RT provider frame of an IOCR: built from the IOCR's header template in the frame its
// station keeps for it, else in a fresh adapter buffer (BuildProviderFrame), or updated in the IOCR's
// own frame buffer (UpdateProviderFrame).
// Layout behind the header: the C_SDU (each data object's IO data and IOPS, each consumer-status
// entry's IOCS at its offset), then CycleCounter (big-endian), DataStatus and TransferStatus. Nothing
// is written outside the C_SDU: an object whose offset and length do not fit it is left out.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnIoDataConversion.h"
#include "component/PnConsumerPlan.h"
#include "component/PnImageLink.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "framework/SmallCopy.h"
#include "net/PnDataStatusBase.h"
#include "net/PnFrameTime.h"
#include "net/PnPort.h"
#include "net/PnProviderCount.h"
#include "net/PnProviderRules.h"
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
constexpr uint8_t kTransferStatusIrt = 0x08;
constexpr uint16_t kArTypeRtc3Wire = Swap16(kArTypeIocarRtc3);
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

// The C_SDU ranges one cycle writes into a kept frame, compared with those of the cycle before.
class CWriteLog {
public:
    explicit CWriteLog(PnKeptProviderFrame* kept) : m_kept(kept) {}
    // A write that starts where the open range ends extends it.
    void Note(uint32_t offset, uint32_t cb)
    {
        if (offset == m_end) {
            m_end += cb;
            return;
        }
        Close();
        m_start = offset;
        m_end = offset + cb;
    }
    // True when this cycle wrote other ranges than the last one; the log holds this cycle's then.
    bool Changed()
    {
        Close();
        const bool changed = m_changed || m_count != m_kept->nRanges || m_count > kPnKeptFrameRanges;
        m_kept->nRanges = uint16_t(m_count > kPnKeptFrameRanges ? kPnKeptFrameRanges + 1 : m_count);
        return changed;
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFF;  // no range open (offsets stay far below it)
    void Close()
    {
        if (m_end == kNone) return;
        const uint32_t range = m_start << 16 | (m_end - m_start);
        m_end = kNone;
        if (m_count < kPnKeptFrameRanges && m_kept->adwRanges[m_count] != range) {
            m_kept->adwRanges[m_count] = range;
            m_changed = true;
        }
        ++m_count;
    }

    PnKeptProviderFrame* m_kept;
    uint32_t m_start = 0, m_end = kNone, m_count = 0;
    bool m_changed = false;
};

// What differs between the two builders, and the frame's rules.
struct FillRules {
    CPnStack* stack;
    PnStackStationState* state;  // the sending station's (null: no image for its objects)
    const PnProviderRules& rules;
    bool inPlace;  // the IOCR's own buffer: it keeps what is not written
    // A device's data objects and IOCS entries of an IOCR with its own buffer carry frame offsets (the
    // header included).
    uint32_t dataBias = 0;
    CPnStation* station = nullptr;  // in place: the station's image flags and conversion lists
};

// The data of one object with good IOPS into the IOCR's own buffer: the device access point as it is;
// the rest unless the host writes it (the station's image flag 0x10) or the image copy table stops it,
// bit by bit for an object narrower than a byte, and turned to wire order by the conversion list of
// the station's real submodule while the host's image is byte-swapped.
void WriteInPlaceData(const FillRules& r, const SubmoduleEntry& sub, const uint8_t* src, uint8_t* dst, uint32_t cb,
                      uint8_t imageId)
{
    const CPnStack& stack = *r.stack;
    if (r.rules.bTerminalImage && !r.rules.bProviderRun && sub.m_wSlot != 0) {
        std::memset(dst, 0, cb);
        return;
    }
    if (sub.m_wSlot == 0 && sub.m_wSubslot == 1) {
        std::memcpy(dst, src, cb);
        return;
    }
    if (r.station && (r.station->m_byImageFlags & kStationImageHostWrites)) return;
    const uint32_t imageMode = stack.m_dwHostOption & kHostOptionImageMask;
    const uint32_t index = imageId >> 1;
    if ((imageMode == 4 || imageMode == 8) && index < kImageIndexes &&
        (stack.m_awImageCopy[index] & kImageCopyIgnored) == 0) {
        std::memset(dst, 0, cb);
        return;
    }
    if (sub.m_byBitCount)
        PnPutObjectBits(dst, src[0], sub.m_byBitCount, sub.m_byBitOffset);
    else
        std::memcpy(dst, src, cb);
    if (!(stack.m_dwHostOption & kHostOptionSwapped)) return;
    if (const SubmoduleEntry* real = PnConversionSource(r.station, sub))
        PnSwapByConversionList(dst, cb, real->m_pSwapList, real->m_nSwapEntries);
}

// IO data and IOPS of each data object, IOCS of each consumer-status entry. Answers whether any of
// them reports a problem (its diagnosis word).
bool FillSdu(const FillRules& r, const IocrEntry& cr, uint8_t* sdu, uint32_t cbData)
{
    const PnProviderRules& rules = r.rules;
    bool problem = false;
    for (uint16_t i = 0; cr.m_ppDataObjects && i < cr.m_nDataObjectCount; ++i) {
        SubmoduleEntry* sub = cr.m_ppDataObjects[i];
        if (!sub) {
            if (r.inPlace) continue;
            break;
        }
        if (rules.HoldsObjects()) {
            if (!r.inPlace) break;
            if (sub->m_wSlot != 0) continue;
        }
        if (sub->m_dwState & kDiagnosisProblemBits) problem = true;
        const uint32_t cb = sub->m_dwInputLength;
        if (sub->m_wInputOffset < r.dataBias) continue;
        const uint32_t offset = sub->m_wInputOffset - r.dataBias;
        const bool hasIops = !(sub->m_dwFlagWord & kNoStatusByte);
        if (uint64_t(offset) + cb + (hasIops ? 1 : 0) > cbData) continue;
        const uint8_t iops = sub->m_bIops;
        uint8_t* dst = sdu + offset;
        const PnSubmoduleImage* image =
            r.state && (cb != 0 || rules.bIopsFromImage) ? HeldOrLinkedImage(*r.stack, r.state, sub) : nullptr;
        if (cb != 0) {
            const bool fits = image && PnSpanFits(image->Input, 0, cb);
            if (!r.inPlace) {
                // The buffer is zeroed: bad IOPS, no image or a stopped terminal leaves zeros.
                if ((iops & kIopsGood) && fits && !rules.TerminalZeros(sub->m_wSlot))
                    CopySmall(dst, image->Input.p, cb);
            } else if (iops & kIopsGood) {
                if (fits) WriteInPlaceData(r, *sub, image->Input.p, dst, cb, image->byInputImageId);
            } else if (iops == kIopsBadBySlot && rules.wModeWord == kPnModeWordZeroBadSlot) {
                std::memset(dst, 0, cb);
            }
        }
        if (hasIops) {
            const uint8_t* behind = image ? PnImageStatusByte(rules, image->Input.p, image->Input.cb, cb) : nullptr;
            dst[cb] = behind ? *behind : uint8_t(iops & rules.bMask);
        }
    }
    for (uint16_t i = 0; cr.m_ppIocsObjects && i < cr.m_nIocsCount; ++i) {
        const SubmoduleEntry* sub = cr.m_ppIocsObjects[i];
        if (!sub) continue;
        if (sub->m_dwState & kDiagnosisProblemBits) problem = true;
        if (sub->m_wInputIocsOffset < r.dataBias) continue;
        const uint32_t offset = sub->m_wInputIocsOffset - r.dataBias;
        if (offset >= cbData) continue;
        if (!(sub->m_dwFlagWord & kNoStatusByte)) {
            sdu[offset] = sub->m_bIocs & rules.bMask;
        } else if (r.inPlace) {
            sdu[offset] = 0;
        }
    }
    return problem;
}

// FillKeptSdu's (and FillSdu's) answer alone: whether an object it fills or an IOCS entry reports a
// problem in its diagnosis word.
bool ObjectsReportProblem(const IocrEntry& cr, const PnProviderRules& rules)
{
    uint32_t state = 0;
    SubmoduleEntry* const* const objects = cr.m_ppDataObjects;
    const uint32_t nObjects = objects && !rules.HoldsObjects() ? cr.m_nDataObjectCount : 0;
    for (uint32_t i = 0; i < nObjects && objects[i]; ++i) state |= objects[i]->m_dwState;
    SubmoduleEntry* const* const iocs = cr.m_ppIocsObjects;
    const uint32_t nIocs = iocs ? cr.m_nIocsCount : 0;
    for (uint32_t i = 0; i < nIocs; ++i)
        if (iocs[i]) state |= iocs[i]->m_dwState;
    return (state & kDiagnosisProblemBits) != 0;
}

// FillSdu's writes into a kept frame, which holds last cycle's bytes: bad IOPS or no image writes the
// zeros. The written ranges go to the frame's log; *pChanged tells whether they differ from last
// cycle's. Each object's fields are read before its bytes are stored and the log lives in locals, so
// that no byte store makes the compiler read them again.
bool FillKeptSdu(const FillRules& r, const IocrEntry& cr, uint8_t* sdu, uint32_t cbData, PnKeptProviderFrame* kept,
                 bool* pChanged)
{
    CPnStack* const stack = r.stack;
    PnStackStationState* const state = r.state;
    const PnProviderRules rules = r.rules;
    const uint8_t mask = rules.bMask;
    CWriteLog log(kept);
    bool problem = false;
    SubmoduleEntry* const* const objects = cr.m_ppDataObjects;
    const uint32_t nObjects = objects && !rules.HoldsObjects() ? cr.m_nDataObjectCount : 0;
    for (uint32_t i = 0; i < nObjects; ++i) {
        SubmoduleEntry* sub = objects[i];
        if (!sub) break;
        if (sub->m_dwState & kDiagnosisProblemBits) problem = true;
        const uint32_t cb = sub->m_dwInputLength;
        const uint32_t offset = sub->m_wInputOffset;
        const uint32_t status = (sub->m_dwFlagWord & kNoStatusByte) ? 0 : 1;
        if (uint64_t(offset) + cb + status > cbData) continue;
        const uint8_t iops = sub->m_bIops;
        uint8_t* dst = sdu + offset;
        const PnSubmoduleImage* image =
            state && (cb != 0 || rules.bIopsFromImage) ? HeldOrLinkedImage(*stack, state, sub) : nullptr;
        if (cb != 0) {
            if ((iops & kIopsGood) && image && PnSpanFits(image->Input, 0, cb) && !rules.TerminalZeros(sub->m_wSlot))
                CopySmall(dst, image->Input.p, cb);
            else
                std::memset(dst, 0, cb);
        }
        if (status) {
            const uint8_t* behind = image ? PnImageStatusByte(rules, image->Input.p, image->Input.cb, cb) : nullptr;
            dst[cb] = behind ? *behind : uint8_t(iops & mask);
        }
        if (cb + status != 0) log.Note(offset, cb + status);
    }
    SubmoduleEntry* const* const iocs = cr.m_ppIocsObjects;
    const uint32_t nIocs = iocs ? cr.m_nIocsCount : 0;
    for (uint32_t i = 0; i < nIocs; ++i) {
        const SubmoduleEntry* sub = iocs[i];
        if (!sub) continue;
        if (sub->m_dwState & kDiagnosisProblemBits) problem = true;
        const uint32_t offset = sub->m_wInputIocsOffset;
        if (offset >= cbData || (sub->m_dwFlagWord & kNoStatusByte)) continue;
        sdu[offset] = sub->m_bIocs & mask;
        log.Note(offset, 1);
    }
    *pChanged = log.Changed();
    return problem;
}

// The generations a provider plan is checked against, read before a fill: a writer during the fill
// leaves the plan built after it stale.
struct PlanGenerations {
    uint32_t dwLayout;
    uint32_t dwSource;
};

PlanGenerations CurrentPlanGenerations()
{
    return {g_dwPnLayoutGeneration.load(std::memory_order_relaxed),
            g_dwPnProviderSourceGeneration.load(std::memory_order_relaxed)};
}

// rulesKey: the rules' PlanRulesKey.
bool PlanHolds(const PnKeptProviderFrame& kept, const PnStackStationState& state, const PnProviderRules& rules,
               uint8_t rulesKey, const PlanGenerations& g)
{
    const PnProviderPlan& plan = kept.Plan;
    // The IOCR's object lists and counts step the layout generation when written (PnLayoutField.h).
    return kept.nRanges == kPnKeptFramePlanned && plan.dwLayoutGeneration == g.dwLayout &&
           plan.dwSourceGeneration == g.dwSource && plan.dwImageGeneration == state.dwImageGeneration &&
           plan.bMask == rules.bMask && plan.bRules == rulesKey;
}

// The plan of the whole fill just done into the kept frame, in the log's place; none (the log stays)
// when the fill wrote overlapping ranges (a later write would win over a copy) or more copies than the
// plan holds. The fields are read as the fill read them.
void PlanProviderFill(const FillRules& r, const IocrEntry& cr, uint32_t cbData, PnKeptProviderFrame* kept,
                      const PlanGenerations& g)
{
    PnProviderPlan plan{};
    plan.dwLayoutGeneration = g.dwLayout;
    plan.dwSourceGeneration = g.dwSource;
    plan.dwImageGeneration = r.state->dwImageGeneration;
    plan.nObjects = cr.m_nDataObjectCount;
    plan.nIocs = cr.m_nIocsCount;
    plan.bMask = r.rules.bMask;
    plan.bRules = r.rules.PlanRulesKey();
    if (r.rules.bIopsFromImage) return;
    constexpr uint32_t kRanges = 16;
    uint32_t starts[kRanges], ends[kRanges];
    uint32_t n = 0;
    const auto note = [&](uint32_t start, uint32_t cb) {
        if (cb == 0) return true;
        if (n == kRanges) return false;
        for (uint32_t k = 0; k < n; ++k)
            if (start < ends[k] && starts[k] < start + cb) return false;
        starts[n] = start;
        ends[n++] = start + cb;
        return true;
    };
    const uint32_t nObjects = cr.m_ppDataObjects && !r.rules.HoldsObjects() ? cr.m_nDataObjectCount : 0;
    for (uint32_t i = 0; i < nObjects; ++i) {
        SubmoduleEntry* sub = cr.m_ppDataObjects[i];
        if (!sub) break;
        const uint32_t cb = sub->m_dwInputLength;
        const uint32_t offset = sub->m_wInputOffset;
        const uint32_t status = (sub->m_dwFlagWord & kNoStatusByte) ? 0 : 1;
        if (uint64_t(offset) + cb + status > cbData) continue;
        if (!note(offset, cb + status)) return;
        if (cb == 0 || r.rules.TerminalZeros(sub->m_wSlot)) continue;
        const PnSubmoduleImage* image = HeldOrLinkedImage(*r.stack, r.state, sub);
        if (!(sub->m_bIops & kIopsGood) || !image || !PnSpanFits(image->Input, 0, cb)) continue;
        if (plan.nCopies == kPnProviderPlanCopies) return;
        plan.awOffset[plan.nCopies] = uint16_t(offset);
        plan.awLength[plan.nCopies] = uint16_t(cb);
        plan.apSource[plan.nCopies++] = image->Input.p;
    }
    for (uint32_t i = 0; cr.m_ppIocsObjects && i < cr.m_nIocsCount; ++i) {
        const SubmoduleEntry* sub = cr.m_ppIocsObjects[i];
        if (!sub) continue;
        const uint32_t offset = sub->m_wInputIocsOffset;
        if (offset >= cbData || (sub->m_dwFlagWord & kNoStatusByte)) continue;
        if (!note(offset, 1)) return;
    }
    kept->Plan = plan;
    kept->nRanges = kPnKeptFramePlanned;
}

// The planned copies: every other byte of the C_SDU is as the whole fill left it.
inline void CopyPlanned(const PnProviderPlan& plan, uint8_t* sdu)
{
    static_assert(kPnProviderPlanCopies == 2);
    if (plan.nCopies == 0) return;
    CopySmall(sdu + plan.awOffset[0], plan.apSource[0], plan.awLength[0]);
    if (plan.nCopies == 2) CopySmall(sdu + plan.awOffset[1], plan.apSource[1], plan.awLength[1]);
}

inline uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// A header is 16 to 20 bytes (LayoutOf): three words, the last one ending at the header's end (it may
// overlap the second).
bool SameHeader(const uint8_t* a, const uint8_t* b, uint32_t cb)
{
    return Load64(a) == Load64(b) && Load64(a + 8) == Load64(b + 8) && Load64(a + cb - 8) == Load64(b + cb - 8);
}

// The kept frame laid out for this cycle: zeroed with the header template when its extent changed,
// the header copied again when the template changed. Returns the frame.
uint8_t* PrepareKeptFrame(PnKeptProviderFrame* kept, const IocrEntry& cr, const ProviderLayout& layout)
{
    if (kept->cbFrame != layout.cbFrame || kept->cbHeader != layout.cbHeader || kept->cbData != layout.cbData) {
        std::memset(kept->abFrame, 0, layout.cbFrame);
        std::memcpy(kept->abFrame, cr.m_abFrameHeader, layout.cbHeader);
        kept->cbFrame = uint16_t(layout.cbFrame);
        kept->cbHeader = uint16_t(layout.cbHeader);
        kept->cbData = uint16_t(layout.cbData);
        kept->nRanges = 0;
    } else if (!SameHeader(kept->abFrame, cr.m_abFrameHeader, layout.cbHeader)) {
        std::memcpy(kept->abFrame, cr.m_abFrameHeader, layout.cbHeader);
    }
    return kept->abFrame;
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

namespace {

// The trailer's fields from the IOCR's counter; data and transfer status are also kept in the IOCR.
inline void StoreProviderTrailer(IocrEntry& cr, uint8_t* trailer, uint8_t dataStatus, uint8_t transfer)
{
    StoreBe16(trailer, uint16_t(cr.m_nCycleCounter));
    trailer[2] = dataStatus;
    trailer[3] = transfer;
    cr.m_bDataStatus = dataStatus;
    cr.m_bTransferStatus = transfer;
}

}  // namespace

// Cycle counter, data status and transfer status behind the C_SDU.
inline void CPnPort::WriteProviderTrailer(IocrEntry& cr, uint8_t* trailer, uint64_t sendTime, uint32_t repeat,
                                          uint8_t dataStatus)
{
    const bool rtc3 = cr.m_pAr && cr.m_pAr->m_wARType == kArTypeRtc3Wire;
    const bool timed = (m_pStack->m_dwModeFlags & kPnModeHardwarePorts) && rtc3 && IsCyclicActive(0);
    const uint32_t step = ProviderCounterStep(cr);
    if (timed)
        cr.m_nCycleCounter = uint32_t((sendTime / kSendClockNs) / step * step);
    else if (!repeat)
        cr.m_nCycleCounter += step;
    StoreProviderTrailer(cr, trailer, dataStatus, (m_pLinkRecord && timed && m_dwChangeLatch) ? kTransferStatusIrt : 0);
}

namespace {

// WriteProviderTrailer of a frame sent outside hardware port mode, not as a repeat: the counter moves on
// by its step and the transfer status is 0.
inline void WriteCopySendTrailer(IocrEntry& cr, uint8_t* trailer, uint8_t dataStatus)
{
    cr.m_nCycleCounter += CPnPort::ProviderCounterStep(cr);
    StoreProviderTrailer(cr, trailer, dataStatus, 0);
}

}  // namespace

// CountSentFrame's count of a frame sent.
inline void CountSentOctets(CPnPort& port, uint32_t cbFrame)
{
    PnPortFrameCounters& set =
        port.m_aFrameCounters[(port.m_pAdapterStatus || port.m_pStack->IsHardwareVariant()) ? 1 : 0];
    ++set.dwFramesSent;
    set.dwBytesSent += cbFrame;
    port.m_qwOctetsOut += cbFrame;
}

inline void CPnPort::CountProviderFrame(const IocrEntry& cr, PnStackStationState* state, QvResult result,
                                        uint32_t cbFrame, bool countOctets)
{
    if (result != 0) {
        CountSentFrame(result, cbFrame);
        return;
    }
    if (countOctets) CountSentOctets(*this, cbFrame);
    m_bSentThisCycle = 1;
    PnCountStationProvider(state, cr);
}

void CPnPort::CountSentFrame(QvResult result, uint32_t cbFrame)
{
    if (result != 0) {
        ++m_dwSendFailures;
        ++m_Statistics.dwSendFailures;
        return;
    }
    CountSentOctets(*this, cbFrame);
}

std::atomic<uint32_t> g_dwPnProviderSourceGeneration{1};

QvResult CPnPort::BuildProviderFrame(IocrEntry* pIocr, CPnStation* pStation, uint64_t sendTime, uint32_t repeat)
{
    ProviderSend send{nullptr, nullptr, pStation, false, false};
    ProviderLayout layout;
    if (pIocr && m_pStack && LayoutOf(*pIocr, &layout)) {
        send.pState = pStation ? m_pStack->GetStationState(pStation) : nullptr;
        send.pKept = m_pStack->FindKeptProviderFrame(send.pState, pIocr);
        send.bController = m_pStack->GetRole() == kPnRoleController;
        send.bTerminal = m_pStack->HasTerminalFrameService();
    }
    return BuildProviderFrameWith(pIocr, send, sendTime, repeat);
}

QvResult CPnPort::BuildProviderFrameWith(IocrEntry* pIocr, const ProviderSend& send, uint64_t sendTime, uint32_t repeat)
{
    ++m_nProviderFrames;
    ProviderLayout layout;
    if (!pIocr || !m_pStack || !LayoutOf(*pIocr, &layout)) {
        ++m_Statistics.dwSendFailures;
        return 1;
    }
    // The IOCR's kept frame when its station has one: only what changes is written. Otherwise a fresh
    // adapter buffer, zeroed with the header template.
    PnStackStationState* state = send.pState;
    PnKeptProviderFrame* kept = send.pKept;
    uint8_t* frame;
    if (kept) {
        frame = PrepareKeptFrame(kept, *pIocr, layout);
    } else {
        void* buffer = nullptr;
        if (GetSendBuffer(layout.cbFrame, &buffer) != 0 || !buffer) {
            ++m_Statistics.dwSendFailures;
            return 1;
        }
        frame = static_cast<uint8_t*>(buffer);
        std::memset(frame, 0, layout.cbFrame);
        std::memcpy(frame, pIocr->m_abFrameHeader, layout.cbHeader);
    }
    uint8_t* sdu = frame + layout.cbHeader;

    const PnProviderRules rules = PnTakeProviderRules(*m_pStack, send.pStation, send.bController);
    // A kept frame may take a plan. The device's problem indicator follows its objects' diagnosis words,
    // which no generation covers: under a plan they are read again.
    const bool planned = kept && state;
    const PlanGenerations generations = planned ? CurrentPlanGenerations() : PlanGenerations{};
    bool problem = false;
    if (planned && PlanHolds(*kept, *state, rules, rules.PlanRulesKey(), generations)) {
        CopyPlanned(kept->Plan, sdu);
        if (!send.bController) problem = ObjectsReportProblem(*pIocr, rules);
    } else {
        const FillRules fill{m_pStack, state, rules, false};
        bool changed = true;
        problem = kept ? FillKeptSdu(fill, *pIocr, sdu, layout.cbData, kept, &changed) : false;
        if (changed) {
            // Bytes a kept frame got last cycle may lie outside this cycle's ranges: the C_SDU starts from
            // zeros, as a fresh buffer does.
            if (kept) std::memset(sdu, 0, layout.cbData);
            problem = FillSdu(fill, *pIocr, sdu, layout.cbData);
        }
        if (planned) PlanProviderFill(fill, *pIocr, layout.cbData, kept, generations);
    }
    WriteProviderTrailer(*pIocr, sdu + layout.cbData, sendTime, repeat,
                         PnBuiltDataStatus(rules, pIocr->m_pAr, problem, send.pStation));

    // The time-stamped send takes an adapter buffer with it (a kept frame is copied into one); every
    // other path sends a copy, and an adapter buffer goes back to the adapter then.
    QvResult r;
    if ((m_pStack->m_dwModeFlags & kPnModeHardwarePorts) && IsCyclicActive(0)) {
        uint8_t* buffer = frame;
        if (kept) {
            void* fresh = nullptr;
            if (GetSendBuffer(layout.cbFrame, &fresh) != 0 || !fresh) {
                ++m_Statistics.dwSendFailures;
                return 1;
            }
            buffer = static_cast<uint8_t*>(fresh);
            std::memcpy(buffer, frame, layout.cbFrame);
        }
        r = SendRtFrameNow(buffer, layout.cbFrame, sendTime, kRtSendOptions);
        if (r != 0) FreeSendBuffer(buffer);
    } else if (send.bTerminal) {
        r = m_pStack->SendTerminalFrame(frame, layout.cbFrame, m_nPortIndex, VlanPriority(*pIocr), 0);
        if (!kept) FreeSendBuffer(frame);
    } else {
        r = SendFrameCopy(frame, layout.cbFrame);
        if (!kept) FreeSendBuffer(frame);
        if (r == 0) {
            m_anSendCounters[0] += GetFrameTime(layout.cbFrame);
            ++m_anSendCounters[1];
        }
    }
    CountProviderFrame(*pIocr, state, r, layout.cbFrame, true);
    return r;
}

bool CPnPort::SendPlannedProviderFrame(IocrEntry& cr, PnStackStationState& state, PnKeptProviderFrame& kept,
                                       const PlannedSendCycle& cycle, CPnStation* pStation, QvResult* pResult)
{
    CPnStack* const stack = m_pStack;
    if (!stack || (stack->m_dwModeFlags & kPnModeHardwarePorts)) return false;
    // PnTakeProviderRules with the cycle's run words: the station's words are read only where they
    // decide something (the mode word only while the providers stop).
    const CPnStation* station = state.pStation;
    PnProviderRules rules = cycle.Rules;
    uint8_t rulesKey = cycle.bRulesKey;
    if (station) {
        rules.bTerminalImage = station->m_bTerminalImage != 0;
        if (rules.bTerminalImage)
            rules.bIopsFromImage = station->m_wImageKind == kPnImageKindStatusBehindA ||
                                   station->m_wImageKind == kPnImageKindStatusBehindB;
        if (!rules.bProviderRun) rules.wModeWord = station->ModeWord();
        // Neither word set, the rules are the cycle's and so is their key.
        if (rules.bTerminalImage || rules.wModeWord != 0) rulesKey = rules.PlanRulesKey();
    }
    // The plan's kind, IOCR and generations the caller found holding.
    const PnProviderPlan& plan = kept.Plan;
    if (plan.dwImageGeneration != state.dwImageGeneration || plan.bMask != rules.bMask || plan.bRules != rulesKey)
        return false;
    // The kept frame's extent and header are the IOCR's (LayoutOf's): they were laid out by the fill
    // the plan holds under, and every writer of the IOCR's lengths and header steps its generation.
    const uint32_t cbHeader = kept.cbHeader;
    const uint32_t cbData = kept.cbData;
    const uint32_t cbFrame = kept.cbFrame;

    ++m_nProviderFrames;
    uint8_t* const frame = kept.abFrame;
    uint8_t* const sdu = frame + cbHeader;
    CopyPlanned(kept.Plan, sdu);
    // The device's problem indicator follows its objects' diagnosis words, as under BuildProviderFrameWith.
    const bool problem = !rules.bController && ObjectsReportProblem(cr, rules);
    // Hardware port mode was ruled out above. A controller's station without terminal image (the common
    // case) takes its status inline.
    const uint8_t dataStatus = rules.bController && !rules.bTerminalImage
                                   ? PnControllerBuiltDataStatus(rules.bRuns, cr.m_pAr)
                                   : PnBuiltDataStatus(rules, cr.m_pAr, problem, pStation);
    WriteCopySendTrailer(cr, sdu + cbData, dataStatus);
    const QvResult r = SendFrameCopy(frame, cbFrame);
    if (r == 0) {
        m_anSendCounters[0] += PnFrameTimeUs(m_adwLinkBitRate[0], cbFrame);  // GetFrameTime's (never overridden)
        ++m_anSendCounters[1];
    }
    CountProviderFrame(cr, &state, r, cbFrame, true);
    *pResult = r;
    return true;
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
    PnStackStationState* state = m_pStack->GetStationState(pStation);
    if (state)
        state->qwLastSendTime =
            (m_pStack->m_dwHostOption & kHostOptionSwapped) ? __builtin_bswap64(sendTime) : sendTime;

    uint8_t* frame = pIocr->m_pFrame;
    uint8_t* sdu = frame + layout.cbHeader;
    const bool controller = m_pStack->GetRole() == kPnRoleController;
    const PnProviderRules rules = PnTakeProviderRules(*m_pStack, pStation, controller);
    const uint32_t bias = controller ? 0 : layout.cbHeader;
    const FillRules fill{m_pStack, state, rules, true, bias, pStation};
    const bool problem = FillSdu(fill, *pIocr, sdu, layout.cbData);
    const bool hardwareMode = (m_pStack->m_dwModeFlags & kPnModeHardware) != 0;
    WriteProviderTrailer(*pIocr, sdu + layout.cbData, sendTime, repeat,
                         PnInPlaceDataStatus(rules, pIocr->m_pAr, problem, pStation, hardwareMode));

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
    CountProviderFrame(*pIocr, state, r, layout.cbFrame, false);
    return r;
}
