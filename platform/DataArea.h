// IDataArea: numbered memory areas of a runtime object (process image, hardware areas).
#pragma once
#include "platform/Unknown.h"

class IDataArea : public IQvUnknown {
public:
    // Maps cb bytes from offset of the area; the pointer stays valid until unmapped.
    virtual QvResult MapArea(uint32_t cb, uint32_t offset, uint32_t area, void** ppData) = 0;  // 3
    virtual QvResult UnmapArea(void* pData) = 0;                                               // 4
    virtual QvResult GetAreaSize(uint32_t area, uint32_t* pcb) = 0;                            // 5
};
