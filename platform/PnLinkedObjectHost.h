// IPnLinkedObjectHost: what a linked object of the runtime may ask of the PROFINET component.
#pragma once
#include "platform/Unknown.h"

class IPnLinkedObjectHost : public IQvUnknown {
public:
    // Hands over a callback interface with a value; the call takes over the reference pInterface holds.
    virtual QvResult SetLinkedInterface(IQvUnknown* pInterface, uint32_t value) = 0;                // 3
    virtual QvResult GetProcessImageAreas(uint32_t* pSize0, void** ppArea1, uint32_t* pSize1,
                                          void** ppArea0) = 0;                                      // 4
    virtual QvResult ClearStationArFlag(uint32_t station, uint16_t value) = 0;                     // 5
};
