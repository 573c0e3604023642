// The runtime's real-time system object (object id 0x02000000) as the module calls it.
#pragma once
#include "platform/Unknown.h"

// Slots 3-23. Reserved slots are not called by the module.
class IRealTimeSystem : public IQvUnknown {
public:
    // Placeholders like this one hold vtable positions: IQvUnknown takes slots 0-2, so this is
    // slot 3 and AdjustClock lands on 5. Removing, adding or reordering a declaration sends each
    // later call to the wrong slot.
    virtual QvResult Reserved3() = 0;
    virtual QvResult Reserved4() = 0;
    virtual QvResult AdjustClock(uint32_t ahead) = 0;                        // 5
    virtual QvResult Reserved6() = 0;
    virtual QvResult Reserved7() = 0;
    virtual QvResult Reserved8() = 0;
    virtual QvResult Reserved9() = 0;
    virtual QvResult Reserved10() = 0;
    virtual QvResult Reserved11() = 0;
    virtual QvResult Reserved12() = 0;
    virtual QvResult Reserved13() = 0;
    // Slots 14-17 all take the same untyped pointer, so the compiler cannot catch a wrong block
    // being passed.
    virtual QvResult RegisterBlock(void* pBlock96) = 0;                     // 14
    virtual QvResult UnregisterBlock(void* pBlock96) = 0;                   // 15
    virtual QvResult BlockOperation16(void* pBlock96) = 0;                  // 16
    virtual QvResult BlockOperation17(void* pBlock96) = 0;                  // 17
    virtual QvResult Reserved18() = 0;
    virtual QvResult Reserved19() = 0;
    virtual QvResult Reserved20() = 0;
    virtual QvResult QueryServiceFlag(uint32_t* pFlag) = 0;                 // 21
    // On this scale 1970-01-01 is 116444736000000000, and one second is 10000000 units.
    virtual QvResult GetSystemTime(uint64_t* pTime) = 0;                    // 22: 100 ns since 1601
    virtual QvResult GetTimeStamp(uint64_t* pStamp) = 0;                    // 23
};

using SectionEnterFn = uintptr_t (*)();
using SectionLeaveFn = void (*)(uintptr_t saved);

// Range and alignment of real-time stacks; operation 17 hands out the short-section pair.
class IRealTimeStackInfo : public IQvUnknown {
public:
    virtual QvResult GetStackRange(uintptr_t* pLow, uintptr_t* pHigh) = 0;   // 3
    virtual QvResult GetStackAlignment(uint32_t* pAlign) = 0;                // 4
    // Twelve placeholders, 5 to 16, keep GetSectionFunctions on slot 17.
    virtual QvResult Reserved5() = 0;
    virtual QvResult Reserved6() = 0;
    virtual QvResult Reserved7() = 0;
    virtual QvResult Reserved8() = 0;
    virtual QvResult Reserved9() = 0;
    virtual QvResult Reserved10() = 0;
    virtual QvResult Reserved11() = 0;
    virtual QvResult Reserved12() = 0;
    virtual QvResult Reserved13() = 0;
    virtual QvResult Reserved14() = 0;
    virtual QvResult Reserved15() = 0;
    virtual QvResult Reserved16() = 0;
    // The enter function returns a value that the leave function takes back as its argument, so
    // the caller has to keep it for the length of the section, one value for each nested entry.
    virtual QvResult GetSectionFunctions(SectionEnterFn* pEnter, SectionLeaveFn* pLeave) = 0; // 17
};
