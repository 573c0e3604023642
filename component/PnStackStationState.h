// What the stack core keeps per station for the IO task: where the station's words and its submodules'
// IO data live in the process image, the station's IO cycle counter and receive time, and the
// supervision counts of its consumer IOCRs. Every image location carries the number of bytes that were
// mapped or checked behind it, and every write into the image is checked against it.
#pragma once
#include <cstdint>
#include "component/PnKeptProviderFrame.h"
#include "component/PnStackFrames.h"

class CPnStation;
struct IocrEntry;
struct SubmoduleEntry;

// A location in the process image and the bytes that may be written there.
struct PnImageSpan {
    uint8_t* p;
    uint32_t cb;
    // 1: mapped through the linked IO object (unmapped one by one); 0: part of an area mapped whole,
    // or a fallback area of the station.
    uint8_t bMapped;
};

inline bool PnSpanFits(const PnImageSpan& span, uint32_t offset, uint32_t cb)
{
    return span.p && uint64_t(offset) + cb <= span.cb;
}

// The image locations of one submodule's IO data: input = the data this side sends, output = the
// data it receives (the meaning of SubmoduleEntry's two lengths). The ids name the image area each
// came from: 2 x image for input, 2 x image + 1 for output.
struct PnSubmoduleImage {
    const SubmoduleEntry* pEntry;  // compared, never read through: the CM may rebuild its table
    uint32_t dwApi;
    uint16_t wSlot;
    uint16_t wSubslot;
    uint32_t dwInputOffset;  // offsets in the image areas
    uint32_t dwOutputOffset;
    PnImageSpan Input;
    PnImageSpan Output;
    uint8_t byInputImageId;
    uint8_t byOutputImageId;
};

// Supervision counts of one consumer IOCR, index-aligned with the station's consumer table.
struct PnIocrSupervision {
    const IocrEntry* pIocr;
    uint16_t nMissCount;  // due cycles without a good frame while running; the receive path zeroes it
    uint16_t nHoldCount;  // due cycles since the data became invalid
};

constexpr uint32_t kPnFallbackAreaSize = 16;

struct alignas(64) PnStackStationState {
    const CPnStation* pStation;
    PnImageSpan StationImage;
    PnImageSpan StatusImage;
    PnImageSpan ControlImage;
    uint32_t dwStatusOffset;
    uint32_t dwControlOffset;
    uint32_t nCycleCounter;
    uint64_t qwReceiveTime;
    uint16_t wSwitchWord;  // the host's control word as last seen
    PnSubmoduleImage* pSubmodules;
    uint32_t nSubmodules;
    uint32_t dwImageGeneration;  // new with every rebuild or release of pSubmodules
    PnIocrSupervision* pConsumers;
    uint32_t nConsumers;
    PnKeptProviderFrame* pProviders;  // index-aligned with the station's provider table
    uint32_t nProviders;
    PnStationReceiveState Rx;
    // Provider frames sent: of ARs whose input CR is reported to the host, else by FrameID range.
    uint32_t nProviderReported;
    uint32_t nProviderRtc3;
    uint32_t nProviderOther;
    uint64_t qwLastSendTime;  // send time of the last in-place provider frame (host order unless swapped)
    // An idle station left out of the IO cycle's walks (CPnStack::PutToSleep): whether it counts as
    // present, the cycle its timers were last lowered in and the cycle its assignment wait runs out.
    uint8_t bAsleep;
    uint8_t bPresentAsleep;
    uint32_t nSleptAt;
    uint32_t nWakeAt;
    uint32_t nWokeAt;  // a woken station sleeps again only after a whole cycle of walks
    // The device access point's data when the image holds none for it. Last: the cycle's walks read
    // the counters above, which so share fewer lines.
    uint8_t abInputFallback[kPnFallbackAreaSize];
    uint8_t abOutputFallback[kPnFallbackAreaSize];
};
// Whole lines (the states' table starts on one): the receive counters and the sleep flag share a line.
static_assert(sizeof(PnStackStationState) % 64 == 0);
static_assert(__builtin_offsetof(PnStackStationState, Rx.nCyclicOther) / 64 ==
              __builtin_offsetof(PnStackStationState, bAsleep) / 64);
