// The controller's receive path: the copy plan of a station's first consumer IOCR, what CopyConsumerData
// reads of its data objects (each object's offset and length in the C_SDU, its image entry and the IOPS
// last written to its output status), so that a frame's copy touches the plan, the image entries and
// the image, not the submodule entries. A plan holds only for the IOCR, its data-object array, count
// and data length and the module-wide layout generation it was built under (stepped by the image
// tables' changes too); any frame of the station that takes the full path drops it.
#pragma once
#include <atomic>
#include <cstdint>
#include "cm/PnLayoutField.h"

struct IocrEntry;
struct SubmoduleEntry;
struct PnSubmoduleImage;

// g_dwPnLayoutGeneration is stepped by every writer of an IOCR's data-object list, data length,
// header or frame length (PnLayoutField.h) and of a submodule entry's output length or offset, and by
// every build, copy or release of a submodule table (any CM of the module); by every change of a
// station's image table, consumer table, index or flags and of the station states (the receive path's
// records, PnCyclicSourceCache.h).

struct PnConsumerPlanObject {
    const PnSubmoduleImage* pImage;  // null: the IOPS only (no image entry or no data)
    uint16_t wOffset;                // of the data in the C_SDU; the IOPS follows it
    uint16_t cb;
    uint8_t bIops;  // the IOPS its output status holds (written by the receive path alone)
    uint8_t bUnused;
    uint16_t nIndex;  // in the IOCR's data-object array
};
static_assert(sizeof(PnConsumerPlanObject) == 16);

constexpr uint32_t kPnConsumerPlanObjects = 14;

struct alignas(64) PnConsumerPlan {
    const IocrEntry* pIocr;  // null: no plan
    SubmoduleEntry* const* ppObjects;
    uint32_t dwLayoutGeneration;
    uint16_t nObjects;  // the IOCR's data-object count
    uint16_t wDataLength;
    uint16_t nPlanned;
    PnConsumerPlanObject aObjects[kPnConsumerPlanObjects];
};
static_assert(sizeof(PnConsumerPlan) == 256);
