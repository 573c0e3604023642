// Evaluation of a received cyclic RT frame against the matching consumer IOCR: data and transfer
// status, the IOCR's state, the IO data into the process image, and the provider-state texts.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnImageLink.h"
#include "component/PnStack.h"
#include "component/PnStationStateOf.h"
#include "component/PnStation.h"
#include "framework/SmallCopy.h"
#include "net/PnPort.h"

using namespace pnframe;

namespace {

constexpr uint32_t kNoMatchingIocr = 0xFFFFFFFF;
constexpr uint16_t kIocrWaiting = 1;
constexpr uint16_t kIocrRunning = 2;
constexpr uint16_t kIocrHeld = 4;
constexpr uint16_t kIocrRestart = 6;
constexpr uint8_t kDataStatusValid = 0x04;
constexpr uint8_t kDataStatusRun = 0x10;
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

// The consumer IOCR of a station: in the device role the one of the frame's FrameID whose AR's peer
// sent the frame, in the controller role the station's first. In the device role an IOCR whose runtime
// was reset (state 0: released or aborted AR) consumes nothing; the peer's leftover frames would
// otherwise be taken for a new provider of an AR that is gone.
IocrEntry* FindStationConsumer(CPnStation* pStation, const uint8_t* frame, bool bController)
{
    if (!pStation->m_ppConsumerIocrs) return nullptr;
    if (bController) return pStation->m_nConsumerIocrs ? pStation->m_ppConsumerIocrs[0] : nullptr;
    for (uint16_t k = 0; k < pStation->m_nConsumerIocrs; ++k) {
        IocrEntry* iocr = pStation->m_ppConsumerIocrs[k];
        if (iocr && iocr->m_pAr && iocr->m_nState != 0 && SameWireId(iocr->m_wFrameId, frame) &&
            std::memcmp(iocr->m_pAr->m_abPeerMac, frame + kEthSrc, 6) == 0)
            return iocr;
    }
    return nullptr;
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
    const bool valid = (dataStatus & kDataStatusValid) != 0;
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

    CPnPort* rxPort = GetAdapterPort(port);
    if ((iocr->m_nState == kIocrWaiting && !controller) || iocr->m_nState == kIocrRestart) {
        if (!rtc3Ar || (rxPort && rxPort->IsCyclicActive(0))) {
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
            if (!controller && rxPort && rxPort->IsCyclicActive(0) && (m_dwModeFlags & kPnModeSynchronised) &&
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
        !(ar->m_wARType == kArTypeSrWire && !(ar->m_dwFlags & kArFlagPrimary)) && rxPort) {
        const uint64_t now = rxPort->GetAdapterTime();
        if (now != 0) {
            uint32_t high = uint32_t(now >> 32);
            if (timeStamp >= uint32_t(now)) --high;
            state->qwReceiveTime = (uint64_t(high) << 32) | timeStamp;
        }
    }
    return kPnClassifyTaken;
}

// The full path (ClassifyFrame, LimitReceiveRate, ClassifyPnio, EvaluateCyclicFrame) for the common frame
// of a controller in data exchange: a non-RTC3 frame of a known, awake device station to its first
// consumer IOCR, running under a primary AR, the right length, no transfer error, valid data, the cycle
// counter moved on, the provider state unchanged, no receive times kept, no port switch, no limiter
// repeat. Every condition is checked before the first write; the writes are those of the full path.
bool CPnStack::TakePlainCyclicFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint16_t frameId)
{
    if (PnIsRtc3FrameId(frameId) || length < kRtCyclicOverhead) return false;
    const bool limited = m_bLimiterMode == 1 && !(m_dwModeFlags & kPnModeAdapterLimits);
    if (limited && frameId == m_LimiterCounts.wLastCyclicFrameId) return false;
    if (GetRole() != kPnRoleController) return false;
    const uint32_t count = GetStationCount();
    const uint32_t table = GetStationTableGeneration();
    CPnStation* station = FindCyclicSource(frame + kEthSrc, frameId, count, table);
    if (!station || !station->m_ppConsumerIocrs || station->m_nConsumerIocrs == 0) return false;
    IocrEntry* iocr = station->m_ppConsumerIocrs[0];
    if (!iocr || !iocr->m_pAr || length - kRtCyclicOverhead != iocr->m_wDataLength) return false;
    const ArEntry* ar = iocr->m_pAr;
    PnStackStationState* state = StationStateOf(*this, station);
    if (!state || state->bAsleep || (station->m_wStationFlags2 & kStationFlags2ReceiveTimes)) return false;
    const uint16_t cycleCounter = LoadBe16(frame + length - 4);
    const uint8_t dataStatus = frame[length - 2];
    const uint8_t transferStatus = frame[length - 1];
    const uint16_t run = (dataStatus & kDataStatusRun) ? 1 : 0;
    if (transferStatus != 0 || !(dataStatus & kDataStatusValid) || iocr->m_nState != kIocrRunning ||
        !(iocr->m_wRtFlags & kIocrRtFirstFrame) || uint16_t(cycleCounter - iocr->m_wCycleCounter - 1) > kStaleWindow ||
        run != iocr->m_bProviderRun || (ar->m_wARType == kArTypeSrWire && !(ar->m_dwFlags & kArFlagPrimary)) ||
        (m_nMrpRole != 0 && ar->m_nPortIndex != port))
        return false;

    if (limited) {
        m_LimiterCounts.wLastCyclicFrameId = frameId;
        m_LimiterCounts.nRepeat = 1;
    }
    // The IOCR is the station's first: its supervision is the first, once it was taken for it.
    PnIocrSupervision* sup = state->nConsumers != 0 && state->pConsumers[0].pIocr == iocr
                                 ? &state->pConsumers[0]
                                 : FindConsumerSupervision(state, iocr);
    if (m_dwModeFlags & kPnModeHardwarePorts)
        ++state->Rx.nCyclicTimed;
    else
        ++state->Rx.nCyclicOther;
    iocr->m_nDataStatus = dataStatus;
    iocr->m_nTransferStatus = transferStatus;
    CopyConsumerData(state, iocr, frame + kRtData, dataStatus);
    iocr->m_wCycleCounter = cycleCounter;
    if (sup) sup->nHoldCount = sup->nMissCount = 0;
    ++m_nPlainCyclicFrames;
    if (FirstStationHasMac(frame + kEthDst, count, table)) m_pFrameToStation0 = frame;
    return true;
}

// Each IO data object of the IOCR: its data at its offset in the C_SDU, its IOPS behind them. Good data
// of a running provider goes into the object's image location; otherwise the location takes the AR's
// substitute values. Nothing is written outside the C_SDU or the mapped location.
void CPnStack::CopyConsumerData(PnStackStationState* pState, IocrEntry* pIocr, const uint8_t* sdu, uint8_t dataStatus)
{
    if (!pIocr->m_ppDataObjects) return;
    const uint32_t cbData = pIocr->m_wDataLength;
    const ArEntry* ar = pIocr->m_pAr;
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
        if (!image || cb == 0 || !PnSpanFits(image->Output, 0, cb)) continue;
        uint8_t* dst = image->Output.p;
        bool allowed = true;
        if (m_dwModeFlags & kPnModeHardware) {
            const uint32_t mode = (m_dwPersistedOptions >> 2) & 0x7;
            const uint32_t index = image->byOutputImageId >> 1;
            allowed =
                m_dwCyclicOption != 0 && ((mode != 1 && mode != 2) || index > 9 || (m_awImageCopy[index] & ~0x2u) != 0);
        }
        if ((iops & kIopsGood) && (dataStatus & kDataStatusRun) && allowed) {
            CopySmall(dst, sdu + sub->m_wOutputOffset, cb);
        } else if (substitute == kSubstitutePerObject) {
            std::memset(dst, sub->m_wConfigValue == kObjectModeOnes ? 0xFF : 0x00, cb);
        } else if (substitute != kSubstituteKeep) {
            std::memset(dst, 0, cb);
        }
        if (redundant && PnSpanFits(image->Output, cb, 1)) dst[cb] = iops;
    }
}

void CPnStack::ReportProviderState(CPnStation* pStation, IocrEntry* pIocr, uint8_t dataStatus)
{
    const uint16_t run = (dataStatus & kDataStatusRun) ? 1 : 0;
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
