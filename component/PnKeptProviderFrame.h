// A provider frame kept from one cycle to the next on the software send path: the header stays in
// place and each cycle writes only the IO data, IOPS, IOCS and trailer. The log holds the C_SDU byte
// ranges the last cycle wrote (adjacent writes merged into one range); while a cycle writes the same
// ranges nothing else changed, and when they differ (an object removed or moved) the C_SDU is zeroed
// and written again, so the frame is always the one a fresh zeroed buffer would give. In the controller
// role a provider plan may take the log's place (PnProviderPlan.h).
#pragma once
#include <cstdint>
#include "component/PnProviderPlan.h"
#include "platform/EthernetAdapter.h"

struct IocrEntry;

// The cycle reads the bookkeeping and the frame's start (a small frame whole) on two cache lines:
// the frames are laid out on 64-byte boundaries (AllocKeptProviderFrames), the bookkeeping fills the
// first line and the frame begins on the second.
constexpr uint32_t kPnKeptFrameRanges = 12;
constexpr uint32_t kPnKeptFrameAlign = 64;
constexpr uint16_t kPnKeptFramePlanned = 0xFFFF;  // nRanges: the plan holds in place of the log

struct PnKeptProviderFrame {
    const IocrEntry* pIocr;  // the IOCR it was taken for (the send's while a plan holds, else compared)
    uint16_t cbHeader;       // the extent the frame was laid out for; 0 before the first use
    uint16_t cbData;
    uint16_t cbFrame;
    uint16_t nRanges;  // ranges of the last cycle; above the room: not logged
    union {
        uint32_t adwRanges[kPnKeptFrameRanges];  // offset << 16 | length
        PnProviderPlan Plan;
    };
    uint8_t abFrame[QV_ETH_MAX_FRAME];
    uint8_t abPad[(kPnKeptFrameAlign - (64 + QV_ETH_MAX_FRAME) % kPnKeptFrameAlign) % kPnKeptFrameAlign];
};
static_assert(__builtin_offsetof(PnKeptProviderFrame, abFrame) == kPnKeptFrameAlign);
static_assert(sizeof(PnProviderPlan) <= sizeof(uint32_t) * kPnKeptFrameRanges);
static_assert(sizeof(PnKeptProviderFrame) % kPnKeptFrameAlign == 0);

// n zeroed kept frames on a 64-byte boundary (null for none or no memory), and giving them back.
PnKeptProviderFrame* AllocKeptProviderFrames(uint32_t n, const void* owner);
void FreeKeptProviderFrames(PnKeptProviderFrame* frames, const void* owner);

// The kept frame at a provider table place, taken for the IOCR: one that held another IOCR is laid out
// afresh at its first use.
inline PnKeptProviderFrame* TakeKeptProviderFrame(PnKeptProviderFrame& kept, const IocrEntry* pIocr)
{
    if (kept.pIocr != pIocr) {
        kept.pIocr = pIocr;
        kept.cbFrame = 0;
    }
    return &kept;
}
