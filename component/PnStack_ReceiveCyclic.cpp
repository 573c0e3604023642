// Evaluation of a received cyclic RT frame against the matching consumer IOCR: data and transfer
// status, the IOCR's state, the IO data into the process image, and the provider-state texts.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnIoDataConversion.h"
#include "component/PnAlignedAlloc.h"
#include "component/PnConsumerPlan.h"
#include "component/PnHeldCyclicSource.h"
#include "component/PnImageLink.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationStateOf.h"
#include "framework/SmallCopy.h"
#include "net/PnDataStatusBase.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"

using namespace pnframe;

namespace {

constexpr uint32_t kNoMatchingIocr = 0xFFFFFFFF;
constexpr uint16_t kIocrWaiting = 1;
constexpr uint16_t kIocrRunning = 2;
constexpr uint16_t kIocrHeld = 4;
constexpr uint16_t kIocrRestart = 6;
constexpr uint8_t kTransferStatusErrors = 0x0F;
constexpr uint8_t kIopsGood = 0x80;
constexpr uint16_t kStaleWindow = 0xEFFF;
constexpr uint16_t kStationFlags2ReceiveTimes = 0x0080;
constexpr uint16_t kArTypeRtc3Wire = Swap16(kArTypeIocarRtc3);
constexpr uint16_t kArTypeSrWire = Swap16(kArTypeSystemRedundancy);
constexpr uint16_t kSubstituteKeep = 3;
constexpr uint16_t kSubstitutePerObject = 2;
constexpr uint16_t kObjectModeOnes = 2;
constexpr uint32_t kLogInfo = 17;

bool SameWireId(uint16_t wireId, const uint8_t* frame)
{
    uint16_t id;
    std::memcpy(&id, frame + kRtFrameId, 2);
    return id == wireId;
}

// The device role's consumer IOCR of the frame (its FrameID, its AR's peer as sender) and its place in
// the station's list.
IocrEntry* FindDeviceConsumer(const CPnStation* pStation, const uint8_t* frame, uint16_t* pIndex)
{
    for (uint16_t k = 0; pStation->m_ppConsumerIocrs && k < pStation->m_nConsumerIocrs; ++k) {
        IocrEntry* iocr = pStation->m_ppConsumerIocrs[k];
        if (iocr && iocr->m_pAr && iocr->m_nState != 0 && SameWireId(iocr->m_wFrameId, frame) &&
            SameMac(iocr->m_pAr->m_abPeerMac, frame + kEthSrc)) {
            *pIndex = k;
            return iocr;
        }
    }
    return nullptr;
}

// The consumer IOCR of a station: in the device role the one of the frame's FrameID whose AR's peer
// sent the frame, in the controller role the station's first. An IOCR whose runtime was reset (state 0:
// released or aborted AR, or one not yet accepted) consumes nothing; the peer's leftover frames would
// otherwise be taken for a new provider of an AR that is gone (and its start not reported again).
IocrEntry* FindStationConsumer(CPnStation* pStation, const uint8_t* frame, bool bController)
{
    if (!pStation->m_ppConsumerIocrs) return nullptr;
    if (bController) {
        IocrEntry* iocr = pStation->m_nConsumerIocrs ? pStation->m_ppConsumerIocrs[0] : nullptr;
        return iocr && iocr->m_nState != 0 && iocr->m_pAr && iocr->m_pAr->m_nARStatus != 0 ? iocr : nullptr;
    }
    uint16_t k = 0;
    return FindDeviceConsumer(pStation, frame, &k);
}

// A bounded copy of a fixed-size name field for the log.
void CopyName(char* out, size_t cbOut, const char* field, size_t cbField)
{
    size_t n = strnlen(field, cbField);
    if (n >= cbOut) n = cbOut - 1;
    std::memcpy(out, field, n);
    out[n] = 0;
}

}  // namespace

uint32_t CPnStack::EvaluateCyclicFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                                       uint32_t adapterFlags, CPnStation* pStation, uint16_t frameId, bool controller)
{
    IocrEntry* iocr = nullptr;
    CPnStation* station = pStation;
    if (station) {
        iocr = FindStationConsumer(station, frame, controller);
    } else if (PnIsMulticastMac(frame + kEthDst) && PnIsRtc3FrameId(frameId)) {
        const uint32_t stations = GetStationCount();
        for (uint32_t s = 0; s < stations && !iocr; ++s) {
            CPnStation* candidate = GetStation(s);
            for (uint16_t k = 0; candidate && candidate->m_ppConsumerIocrs && k < candidate->m_nConsumerIocrs; ++k) {
                IocrEntry* cr = candidate->m_ppConsumerIocrs[k];
                if (cr && cr->m_pAr && cr->m_nState != 0 && SameWireId(cr->m_wFrameId, frame) &&
                    cr->m_pAr->m_nPortIndex == port) {
                    iocr = cr;
                    station = candidate;
                    break;
                }
            }
        }
    }
    if (!iocr || !iocr->m_pAr) return kNoMatchingIocr;
    ArEntry* ar = iocr->m_pAr;
    // The full path may write what the station's copy plan keeps (the output status of its objects).
    DropConsumerPlan(station);

    if (length < kRtCyclicOverhead || length - kRtCyclicOverhead != iocr->m_wDataLength) return kPnClassifyTaken;
    const uint8_t* sdu = frame + kRtData;
    const uint16_t cycleCounter = LoadBe16(frame + length - 4);
    const uint8_t dataStatus = frame[length - 2];
    const uint8_t transferStatus = frame[length - 1];

    PnStackStationState* state = GetStationState(station);
    if (state && state->bAsleep) NoteStationEvent();
    PnIocrSupervision* sup = FindConsumerSupervision(state, iocr);
    if (state) {
        if (m_dwModeFlags & kPnModeHardwarePorts)
            ++state->Rx.nCyclicTimed;
        else if (PnIsRtc3FrameId(frameId))
            ++state->Rx.nCyclicRtc3;
        else
            ++state->Rx.nCyclicOther;
    }

    iocr->m_nDataStatus = dataStatus;
    iocr->m_nTransferStatus = transferStatus;
    const bool rtc3Ar = ar->m_wARType == kArTypeRtc3Wire;
    const bool valid = (dataStatus & kPnDataStatusValid) != 0;
    if ((transferStatus & kTransferStatusErrors) && rtc3Ar) {
        if (iocr->m_nState != kIocrHeld) {
            iocr->m_nSavedState = iocr->m_nState;
            iocr->m_wRtFlags |= kIocrRtHold;
            iocr->m_nState = kIocrHeld;
        }
    } else if (!valid && iocr->m_nState == kIocrRunning) {
        iocr->m_wRtFlags |= kIocrRtHold;
        iocr->m_nState = kIocrHeld;
        iocr->m_nSavedState = kIocrRunning;
    } else if ((iocr->m_wRtFlags & kIocrRtHold) && valid && iocr->m_nState == kIocrHeld) {
        iocr->m_nState = iocr->m_nSavedState;
        iocr->m_wRtFlags &= uint16_t(~kIocrRtHold);
        if (sup) sup->nHoldCount = 0;
    } else if (valid && (iocr->m_nState == kIocrWaiting || iocr->m_nState == kIocrRunning)) {
        if (sup) sup->nHoldCount = 0;
    }

    // The receiving port is asked for only where it decides something.
    CPnPort* rxPort = nullptr;
    bool rxPortKnown = false;
    const auto receivingPort = [&] {
        if (!rxPortKnown) rxPort = GetAdapterPort(port);
        rxPortKnown = true;
        return rxPort;
    };
    if ((iocr->m_nState == kIocrWaiting && !controller) || iocr->m_nState == kIocrRestart) {
        if (!rtc3Ar || (receivingPort() && rxPort->IsCyclicActive(0))) {
            iocr->m_nState = kIocrRunning;
            ComputePortLoad();
        }
    }

    if (iocr->m_nState == kIocrRunning && (ar->m_wARType != kArTypeSrWire || (ar->m_dwFlags & kArFlagPrimary))) {
        if (!PnIsRtc3FrameId(frameId)) {
            if (!(iocr->m_wRtFlags & kIocrRtFirstFrame)) {
                iocr->m_wRtFlags |= kIocrRtFirstFrame;
            } else if (uint16_t(cycleCounter - iocr->m_wCycleCounter - 1) > kStaleWindow) {
                ++m_LimiterDrops.nStaleCyclic;
                return kPnClassifyTaken;
            }
        } else {
            if (adapterFlags != 0) {
                if (sup) sup->nMissCount = 0;
                return kPnClassifyTaken;
            }
            if (!controller && receivingPort() && rxPort->IsCyclicActive(0) && (m_dwModeFlags & kPnModeSynchronised) &&
                (iocr->m_wRtFlags & kIocrRtFirstFrame) && cycleCounter == iocr->m_wCycleCounter)
                return kPnClassifyTaken;
            iocr->m_wRtFlags |= kIocrRtFirstFrame;
        }
        CopyConsumerData(state, iocr, sdu, dataStatus);
        if (m_nMrpRole != 0 && ar->m_nPortIndex != port) {
            ar->m_nPortIndex = uint16_t(port);
            SwitchStationPort(station, nullptr, uint16_t(port));
        }
    }

    iocr->m_wCycleCounter = cycleCounter;
    if (transferStatus == 0 && sup) sup->nMissCount = 0;
    ReportProviderState(station, iocr, dataStatus);

    if (state && (station->m_wStationFlags2 & kStationFlags2ReceiveTimes) &&
        !(ar->m_wARType == kArTypeSrWire && !(ar->m_dwFlags & kArFlagPrimary)) && receivingPort()) {
        const uint64_t now = rxPort->GetAdapterTime();
        if (now != 0) {
            uint32_t high = uint32_t(now >> 32);
            if (timeStamp >= uint32_t(now)) --high;
            state->qwReceiveTime = (uint64_t(high) << 32) | timeStamp;
        }
    }
    return kPnClassifyTaken;
}

// The image table's changes step the layout generation too (ImageTableChanged), as do the writers of
// the IOCR's object list, count and data length (PnLayoutField.h).
[[gnu::always_inline]] inline bool CPnStack::PlanHolds(const PnConsumerPlan& plan, const IocrEntry& iocr) const
{
    return plan.pIocr == &iocr && plan.dwLayoutGeneration == g_dwPnLayoutGeneration.load(std::memory_order_relaxed) &&
           !(m_dwModeFlags & kPnModeHardware) && !(m_dwPersistedOptions & kPnPersistedSwapped);
}

// The conditions of both plain paths on the IOCR, its AR, the station and the frame (no write); the
// frame's trailer and whether it is stale go to t.
[[gnu::always_inline]] inline bool CPnStack::TakesPlainFrame(uint32_t port, const uint8_t* frame, uint32_t length,
                                                             PlainTarget& t) const
{
    const IocrEntry* iocr = t.iocr;
    const ArEntry* ar = iocr->m_pAr;
    if (!ar || ar->m_nARStatus == 0 || length - kRtCyclicOverhead != iocr->m_wDataLength) return false;
    if (t.state->bAsleep || (t.flags2 & kStationFlags2ReceiveTimes)) return false;
    const uint8_t dataStatus = frame[length - 2];
    const uint8_t transferStatus = frame[length - 1];
    if (transferStatus != 0 || !(dataStatus & kPnDataStatusValid) || iocr->m_nState != kIocrRunning ||
        !(iocr->m_wRtFlags & kIocrRtFirstFrame) ||
        (ar->m_wARType == kArTypeSrWire && !(ar->m_dwFlags & kArFlagPrimary)))
        return false;
    t.cycleCounter = LoadBe16(frame + length - 4);
    t.dataStatus = dataStatus;
    t.stale = uint16_t(t.cycleCounter - iocr->m_wCycleCounter - 1) > kStaleWindow;
    if (t.stale) return true;
    const uint16_t run = (dataStatus & kPnDataStatusRun) ? 1 : 0;
    return run == iocr->m_bProviderRun && (m_nMrpRole == 0 || ar->m_nPortIndex == port);
}

// The writes of both plain paths but the data's (t as TakesPlainFrame left it, t.sup as
// FindConsumerSupervision gives it): a stale frame is counted and dropped (false), any other's counter
// and supervision taken (true: CopyPlainFrame copies its data).
[[gnu::always_inline]] inline bool CPnStack::WritePlainFrame(const PlainTarget& t)
{
    IocrEntry* iocr = t.iocr;
    PnStackStationState* state = t.state;
    if (m_dwModeFlags & kPnModeHardwarePorts)
        ++state->Rx.nCyclicTimed;
    else
        ++state->Rx.nCyclicOther;
    iocr->m_nDataStatus = t.dataStatus;
    iocr->m_nTransferStatus = 0;  // TakesPlainFrame's condition
    ++m_nPlainCyclicFrames;
    if (t.stale) {
        if (t.sup) t.sup->nHoldCount = 0;
        ++m_LimiterDrops.nStaleCyclic;
        return false;
    }
    iocr->m_wCycleCounter = t.cycleCounter;
    if (t.sup) t.sup->nHoldCount = t.sup->nMissCount = 0;
    return true;
}

// The frame's data by the station's plan, the last step of both plain paths: the copy reads none of
// what the steps before it write, and the caller keeps nothing across it (a tail call).
[[gnu::always_inline]] inline uint32_t CPnStack::CopyPlainFrame(const uint8_t* frame, const PlainTarget& t)
{
    IocrEntry* iocr = t.iocr;
    PnConsumerPlan* plan = t.stationIndex < m_nConsumerPlans ? &m_pConsumerPlans[t.stationIndex] : nullptr;
    if (plan && PlanHolds(*plan, *iocr)) return CopyPlannedConsumerData(*plan, iocr, frame + kRtData, t.dataStatus);
    return CopyAndPlanConsumerData(plan, t.state, iocr, frame + kRtData, t.dataStatus);
}

uint32_t CPnStack::CopyAndPlanConsumerData(PnConsumerPlan* pPlan, PnStackStationState* pState, IocrEntry* pIocr,
                                           const uint8_t* sdu, uint8_t dataStatus)
{
    CopyConsumerData(pState, pIocr, sdu, dataStatus);
    BuildConsumerPlan(pPlan, pState, pIocr);
    return kPnClassifyTaken;
}

// The full path (ClassifyFrame, LimitReceiveRate, ClassifyPnio, EvaluateCyclicFrame) for the common frame
// in data exchange: a non-RTC3 frame of a known, awake station's consumer IOCR (a controller's device
// station, by the sender; a device's station 0, by the destination within an adapter poll), running
// under a primary AR that is not free, the right length, no transfer error, valid data, no receive times
// kept, no limiter repeat; and either the cycle counter moved on, the provider state unchanged and no
// port switch (the frame is taken), or the counter not moved on (the frame is dropped as stale, with the
// one sender lookup). Every condition is checked before the first write; the writes are those of the
// full path, and a frame it does not take goes on by its EtherType.
// kHeld: only a controller's frame within a poll whose sender, record and supervision the source cache
// holds, with no call but tail calls (so that nothing is kept across a call); any other frame goes to
// ClassifyLookedUpCyclicFrame before the first write, which decides it the same way with the lookups.
template <bool kHeld>
[[gnu::always_inline]] inline uint32_t CPnStack::ClassifyPlainCyclicFrame(uint32_t port, const uint8_t* frame,
                                                                          uint32_t length, uint32_t timeStamp,
                                                                          uint32_t adapterFlags)
{
    const auto byType = [&] { return ClassifyByType(port, frame, length, timeStamp, adapterFlags); };
    const auto lookedUp = [&] { return ClassifyLookedUpCyclicFrame(port, frame, length, timeStamp, adapterFlags); };
    const uint16_t frameId = LoadBe16(frame + kRtFrameId);
    if (m_bPlainCyclicOff || length < kRtCyclicOverhead) return byType();  // an RTC3 frame never comes here
    const bool limited = LimitsCyclicRepeats();
    if (limited && frameId == m_LimiterCounts.wLastCyclicFrameId) return byType();
    const bool polled = m_nReceivePolls != 0;
    if (kHeld && !polled) return lookedUp();
    const uint32_t role = polled ? m_dwPollRole : GetRole();
    if (role != kPnRoleController)
        return role == kPnRoleDevice && polled ? ClassifyPlainDeviceFrame(port, frame, length, timeStamp, adapterFlags)
                                               : byType();
    const uint32_t count = polled ? m_nPollStations : GetStationCount();
    const uint32_t table = polled ? m_dwPollTable : GetStationTableGeneration();
    const uint8_t* source = frame + kEthSrc;
    // Within a poll HeldCyclicSource's answer from the poll's snapshot (the same conditions, asked once);
    // a remembered sender's entry may carry the station's record too.
    CPnStation* station = nullptr;
    CPnCyclicSourceCache::Entry* entry = nullptr;
    if (polled && m_dwPollIndex && !PnIsZeroMac(source))
        station = PnHeldCyclicSource(m_CyclicSources, m_pPollStation0, m_dwPollIndex, source, frameId, table, &entry);
    if (kHeld && !entry) return lookedUp();  // station 0's own MAC gives no entry
    if (!station) station = FindCyclicSource(source, frameId, count, table);
    if (!station) return byType();
    const uint32_t layout = g_dwPnLayoutGeneration.load(std::memory_order_relaxed);
    PlainTarget t;
    if (entry && entry->record.dwLayoutGeneration == layout && layout != 0) {
        t.iocr = entry->record.pIocr;
        t.state = entry->record.pState;
        t.sup = entry->record.pSup;
        t.stationIndex = entry->record.nStationIndex;
        t.flags2 = entry->record.wStationFlags2;
    } else {
        if (kHeld) return lookedUp();
        if (!station->m_ppConsumerIocrs || station->m_nConsumerIocrs == 0) return byType();
        t.iocr = station->m_ppConsumerIocrs[0];
        t.state = StationStateOf(*this, station);
        t.stationIndex = station->m_nStationIndex;
        t.flags2 = station->m_wStationFlags2;
        if (!t.iocr || !t.state) return byType();
        t.sup = t.state->nConsumers != 0 && t.state->pConsumers[0].pIocr == t.iocr ? &t.state->pConsumers[0] : nullptr;
        if (entry) entry->record = PnCyclicSourceRecord{t.iocr, t.state, t.sup, layout, t.stationIndex, t.flags2};
    }
    // The IOCR is the station's first: its supervision is the first, once it was taken for it.
    const bool supHeld = t.sup && t.sup->pIocr == t.iocr;
    if (kHeld && !supHeld) return lookedUp();
    if (!TakesPlainFrame(port, frame, length, t)) return byType();
    if (limited) {
        m_LimiterCounts.wLastCyclicFrameId = frameId;
        m_LimiterCounts.nRepeat = 1;
    }
    if (!kHeld && !supHeld) {
        const bool first = t.state->nConsumers != 0 && t.state->pConsumers[0].pIocr == t.iocr;
        t.sup = first ? &t.state->pConsumers[0] : FindConsumerSupervision(t.state, t.iocr);
        if (entry && first) entry->record.pSup = t.sup;
    }
    const bool copies = WritePlainFrame(t);
    const uint8_t* dst = frame + kEthDst;
    const bool toStation0 = kHeld || polled
                                ? m_pPollStation0 && !PnIsZeroMac(dst) && SameMac(m_pPollStation0->m_abMac, dst)
                                : FirstStationHasMac(dst, count, table);
    if (toStation0) m_pFrameToStation0 = frame;
    return copies ? CopyPlainFrame(frame, t) : kPnClassifyTaken;
}

// Most frames of a controller in data exchange: its devices' cyclic frames, taken straight.
uint32_t CPnStack::ClassifyCyclicFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                                       uint32_t adapterFlags)
{
    return ClassifyPlainCyclicFrame<true>(port, frame, length, timeStamp, adapterFlags);
}

uint32_t CPnStack::ClassifyLookedUpCyclicFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                                               uint32_t adapterFlags)
{
    return ClassifyPlainCyclicFrame<false>(port, frame, length, timeStamp, adapterFlags);
}

// The device's station 0 is the poll's snapshot entry (FindStationByMac answers station 0 first); its
// consumer IOCR is FindStationConsumer's, and the supervision entry at the same place in the state's
// table FindConsumerSupervision's.
uint32_t CPnStack::ClassifyPlainDeviceFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                                            uint32_t adapterFlags)
{
    const auto byType = [&] { return ClassifyByType(port, frame, length, timeStamp, adapterFlags); };
    CPnStation* station = m_pPollStation0;
    const uint8_t* dst = frame + kEthDst;
    if (!station || PnIsMulticastMac(dst) || PnIsZeroMac(dst) || !SameMac(station->m_abMac, dst) ||
        !station->m_ppConsumerIocrs)
        return byType();
    PlainTarget t{};
    uint16_t k = 0;
    t.iocr = FindDeviceConsumer(station, frame, &k);
    if (!t.iocr) return byType();
    t.state = StationStateOf(*this, station);
    if (!t.state) return byType();
    t.stationIndex = station->m_nStationIndex;
    t.flags2 = station->m_wStationFlags2;
    if (!TakesPlainFrame(port, frame, length, t)) return byType();
    if (LimitsCyclicRepeats()) {
        m_LimiterCounts.wLastCyclicFrameId = LoadBe16(frame + kRtFrameId);
        m_LimiterCounts.nRepeat = 1;
    }
    if (k < t.state->nConsumers) {
        t.sup = &t.state->pConsumers[k];
        if (t.sup->pIocr != t.iocr) *t.sup = PnIocrSupervision{t.iocr, 0, 0};
    }
    m_pFrameToStation0 = frame;
    return WritePlainFrame(t) ? CopyPlainFrame(frame, t) : kPnClassifyTaken;
}

// Each IO data object of the IOCR: its data at its offset in the C_SDU, its IOPS behind them. Good data
// of a running provider goes into the object's image location (bit by bit for an object narrower than a
// byte, its typed elements swapped into the host's order while the image holds that order); otherwise
// the location takes the AR's substitute values. Nothing is written outside the C_SDU or the mapped
// location.
void CPnStack::CopyConsumerData(PnStackStationState* pState, IocrEntry* pIocr, const uint8_t* sdu, uint8_t dataStatus)
{
    if (!pIocr->m_ppDataObjects) return;
    const uint32_t cbData = pIocr->m_wDataLength;
    const ArEntry* ar = pIocr->m_pAr;
    const bool swapped = (m_dwPersistedOptions & kPnPersistedSwapped) != 0;
    const uint16_t substitute = ar->m_pCm ? ar->m_pCm->m_wOutputBehaviour : 0;
    const bool redundant = ar->m_nRedundancyState == 3 || ar->m_nRedundancyState == 4;
    for (uint16_t i = 0; i < pIocr->m_nDataObjectCount; ++i) {
        SubmoduleEntry* sub = pIocr->m_ppDataObjects[i];
        if (!sub) break;
        const uint32_t cb = sub->m_dwOutputLength;
        if (uint64_t(sub->m_wOutputOffset) + cb + 1 > cbData) continue;
        const uint8_t iops = sdu[sub->m_wOutputOffset + cb];
        sub->m_bOutputStatus = iops;
        PnSubmoduleImage* image = HeldOrLinkedImage(*this, pState, sub);
        if (!image) continue;
        if (cb == 0) {
            // A redundant station keeps the status of a submodule without data too.
            if (redundant && PnSpanFits(image->Output, 0, 1)) image->Output.p[0] = iops;
            continue;
        }
        if (!PnSpanFits(image->Output, 0, cb)) continue;
        uint8_t* dst = image->Output.p;
        bool allowed = true;
        if (m_dwModeFlags & kPnModeHardware) {
            const uint32_t mode = (m_dwPersistedOptions >> 2) & 0x7;
            const uint32_t index = image->byOutputImageId >> 1;
            allowed =
                m_dwCyclicOption != 0 && ((mode != 1 && mode != 2) || index > 9 || (m_awImageCopy[index] & ~0x2u) != 0);
        }
        if ((iops & kIopsGood) && (dataStatus & kPnDataStatusRun) && allowed) {
            if (sub->m_byBitCount)
                PnTakeObjectBits(dst, sdu[sub->m_wOutputOffset], sub->m_byBitCount, sub->m_byBitOffset);
            else
                CopySmall(dst, sdu + sub->m_wOutputOffset, cb);
            if (swapped)
                if (const SubmoduleEntry* real = PnConversionSource(ar->m_pStation, *sub))
                    PnSwapByConversionList(dst, cb, real->m_pSwapList, real->m_nSwapEntries);
        } else if (substitute == kSubstitutePerObject) {
            std::memset(dst, sub->m_wConfigValue == kObjectModeOnes ? 0xFF : 0x00, cb);
        } else if (substitute != kSubstituteKeep) {
            std::memset(dst, 0, cb);
        }
        if (redundant && PnSpanFits(image->Output, cb, 1)) dst[cb] = iops;
    }
}

std::atomic<uint32_t> g_dwPnLayoutGeneration{1};

void CPnStack::BeginReceivePoll()
{
    if (m_nReceivePolls++ != 0) return;
    m_dwPollRole = GetRole();
    m_nPollStations = GetStationCount();
    m_dwPollTable = GetStationTableGeneration();
    const bool snapshot = m_nPollStations != 0 && m_dwPollTable != 0 && m_nPollStations == m_nCycleStations &&
                          m_dwPollTable == m_dwCycleStationsGeneration;
    m_pPollStation0 = snapshot ? m_ppCycleStations[0] : nullptr;
    m_dwPollIndex = snapshot ? m_StationIndex.UsableGeneration(m_nPollStations) : 0;
}

void CPnStack::EndReceivePoll()
{
    if (m_nReceivePolls) --m_nReceivePolls;
}

void CPnStack::SizeConsumerPlans(uint32_t stations)
{
    if (stations == m_nConsumerPlans && (m_pConsumerPlans || stations == 0)) return;
    static_assert(alignof(PnConsumerPlan) <= kPnLineAlign);
    PnFreeAligned(m_pConsumerPlans, this, __LINE__);
    m_nConsumerPlans = 0;
    m_pConsumerPlans =
        static_cast<PnConsumerPlan*>(PnAllocAligned(size_t(stations) * sizeof(PnConsumerPlan), this, __LINE__));
    if (m_pConsumerPlans) m_nConsumerPlans = stations;
}

PnConsumerPlan* CPnStack::ConsumerPlanOf(const CPnStation* pStation)
{
    return pStation && pStation->m_nStationIndex < m_nConsumerPlans ? &m_pConsumerPlans[pStation->m_nStationIndex]
                                                                    : nullptr;
}

void CPnStack::DropConsumerPlan(const CPnStation* pStation)
{
    if (PnConsumerPlan* plan = ConsumerPlanOf(pStation)) plan->pIocr = nullptr;
}

// CopyConsumerData's writes by the plan: the same checks on the image locations (read as they are now)
// and on the substitute mode, the output status written only when its IOPS changed. Returns the
// classifier's result for the frame (taken), so that the plain path ends in it.
uint32_t CPnStack::CopyPlannedConsumerData(PnConsumerPlan& plan, IocrEntry* pIocr, const uint8_t* sdu,
                                           uint8_t dataStatus)
{
    const ArEntry* ar = pIocr->m_pAr;
    const bool redundant = ar->m_nRedundancyState == 3 || ar->m_nRedundancyState == 4;
    const bool run = (dataStatus & kPnDataStatusRun) != 0;
    // The byte stores below may alias anything: the count, the walk's place and each object's fields
    // are held in locals.
    PnConsumerPlanObject* const end = plan.aObjects + plan.nPlanned;
    for (PnConsumerPlanObject* p = plan.aObjects; p != end; ++p) {
        const uint32_t offset = p->wOffset;
        const uint32_t cb = p->cb;
        const PnSubmoduleImage* const image = p->pImage;
        const uint8_t iops = sdu[offset + cb];
        if (iops != p->bIops) {
            pIocr->m_ppDataObjects[p->nIndex]->m_bOutputStatus = iops;
            p->bIops = iops;
        }
        if (!image) continue;
        const PnImageSpan& out = image->Output;
        if (!PnSpanFits(out, 0, cb)) continue;
        uint8_t* dst = out.p;
        if ((iops & kIopsGood) && run) {
            CopySmall(dst, sdu + offset, cb);
        } else {
            const uint16_t substitute = ar->m_pCm ? ar->m_pCm->m_wOutputBehaviour : 0;
            if (substitute == kSubstitutePerObject) {
                const SubmoduleEntry* sub = pIocr->m_ppDataObjects[p->nIndex];
                std::memset(dst, sub->m_wConfigValue == kObjectModeOnes ? 0xFF : 0x00, cb);
            } else if (substitute != kSubstituteKeep) {
                std::memset(dst, 0, cb);
            }
        }
        if (redundant && PnSpanFits(out, cb, 1)) dst[cb] = iops;
    }
    return kPnClassifyTaken;
}

// Right after CopyConsumerData: every object's image link holds and its output status holds the IOPS
// just written. An IOCR with more objects than a plan has room for keeps the full copy.
void CPnStack::BuildConsumerPlan(PnConsumerPlan* pPlan, PnStackStationState* pState, IocrEntry* pIocr)
{
    if (!pPlan) return;
    pPlan->pIocr = nullptr;
    if (!pState || !pIocr->m_ppDataObjects || (m_dwModeFlags & kPnModeHardware)) return;
    if (m_dwPersistedOptions & kPnPersistedSwapped) return;
    const uint32_t cbData = pIocr->m_wDataLength;
    uint16_t n = 0;
    for (uint16_t i = 0; i < pIocr->m_nDataObjectCount; ++i) {
        SubmoduleEntry* sub = pIocr->m_ppDataObjects[i];
        if (!sub) break;
        if (sub->m_byBitCount) return;  // the plan copies whole bytes
        const uint32_t cb = sub->m_dwOutputLength;
        if (uint64_t(sub->m_wOutputOffset) + cb + 1 > cbData) continue;
        if (n == kPnConsumerPlanObjects) return;
        const PnSubmoduleImage* image = cb ? HeldOrLinkedImage(*this, pState, sub) : nullptr;
        pPlan->aObjects[n++] =
            PnConsumerPlanObject{image, sub->m_wOutputOffset, uint16_t(cb), sub->m_bOutputStatus, 0, i};
    }
    pPlan->ppObjects = pIocr->m_ppDataObjects;
    pPlan->dwLayoutGeneration = g_dwPnLayoutGeneration.load(std::memory_order_relaxed);
    pPlan->nObjects = pIocr->m_nDataObjectCount;
    pPlan->wDataLength = pIocr->m_wDataLength;
    pPlan->nPlanned = n;
    pPlan->pIocr = pIocr;
}

void CPnStack::ReportProviderState(CPnStation* pStation, IocrEntry* pIocr, uint8_t dataStatus)
{
    // The peer's process is reported once the AR is established, so that the log follows the AR: a
    // provider in run before then is reported right behind the established line.
    const ArEntry* ar = pIocr->m_pAr;
    if (!ar->m_bEstablished && ar->m_nARStatus != kArStatusDataExchange) return;
    const uint16_t run = (dataStatus & kPnDataStatusRun) ? 1 : 0;
    if (run == pIocr->m_bProviderRun) return;
    pIocr->m_bProviderRun = run;
    if (IsHardwareVariant()) return;
    const char* component = GetLogSourceName();
    if (!component) component = "";
    char arName[sizeof pIocr->m_pAr->m_szStationName + 1];
    CopyName(arName, sizeof arName, pIocr->m_pAr->m_szStationName, sizeof pIocr->m_pAr->m_szStationName);
    if (GetRole() == kPnRoleController) {
        Log(kLogInfo,
            run ? "%s: Profinet IO -> Process of AR \"%s\" has started."
                : "%s: Profinet IO -> Process of AR \"%s\" has stopped.",
            component, arName);
        return;
    }
    char station[sizeof pStation->m_Texts.szNameOfStation + 1];
    CopyName(station, sizeof station, pStation->m_Texts.szNameOfStation, sizeof pStation->m_Texts.szNameOfStation);
    Log(kLogInfo,
        run ? "%s: Profinet IO -> Process of AR \"%s\" has started (with device \"%s\")!"
            : "%s: Profinet IO -> Process of AR \"%s\" has stopped (with device \"%s\")!",
        component, arName, station);
}
