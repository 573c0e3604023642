// The controller's provider plan: what a kept provider frame needs each cycle once it was filled whole.
// Behind a whole fill the C_SDU holds zeros, the IOPS and IOCS bytes (the stack's run state applied) and
// each object's IO data; while nothing that fill read has changed, only the IO data of the objects with
// good IOPS and an image location can differ from one cycle to the next. The plan lists those copies.
// It holds while the generations it was built under hold: the layout (the IOCR's object lists, the
// submodules' lengths and offsets), the station state's image table, and the provider sources below;
// and while the provider rules it was filled under hold (the stack's run and provider-run words, the
// station's terminal-image flag and mode word).
#pragma once
#include <atomic>
#include <cstdint>

// Stepped by every writer of a submodule entry's IOPS or IOCS and of an image location's span, after
// the write (any stack of the process: a plan only falls back to the whole fill).
extern std::atomic<uint32_t> g_dwPnProviderSourceGeneration;
inline void PnProviderSourcesChanged()
{
    g_dwPnProviderSourceGeneration.fetch_add(1, std::memory_order_relaxed);
}

constexpr uint32_t kPnProviderPlanCopies = 2;

struct PnProviderPlan {
    uint32_t dwLayoutGeneration;
    uint32_t dwSourceGeneration;
    uint32_t dwImageGeneration;
    uint16_t nObjects;  // the IOCR's counts of the fill
    uint16_t nIocs;
    uint8_t bMask;  // the IOPS and IOCS mask of the fill (the stack's run state)
    uint8_t nCopies;
    uint16_t awOffset[kPnProviderPlanCopies];  // in the C_SDU
    uint16_t awLength[kPnProviderPlanCopies];
    uint8_t bRules;  // the provider rules of the fill (held and zeroed objects; net/PnProviderRules.h)
    uint8_t abUnused[5];
    const uint8_t* apSource[kPnProviderPlanCopies];  // the objects' image locations
};
static_assert(sizeof(PnProviderPlan) == 48);
