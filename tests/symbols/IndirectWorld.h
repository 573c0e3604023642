// The indirect.json fixture on a test PLC host: pointers, references, a variant and FB_Prop objects
// whose property accessors are PLC code.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "symbols/ZemSymbolLookup.h"
#include "symbolsvc/PlcCallGuard.h"
#include "tests/symbols/SymbolServerWorld.h"

namespace symtest {

// Lays out a PLC memory image by hand so that tests can follow pointers, references and property
// calls through symbol handles. SetUp downloads the fixture and then writes host addresses, values
// and FbProp objects at fixed offsets, which have to agree with the layout in indirect.json. The
// accessors are reached through kFbPropTable and use the Microsoft x64 calling convention, so a
// caller must use it too. GetWhere answers from the global g_point, which SetUp sets again for
// each test.
#define MSABI __attribute__((ms_abi))

struct FbProp {
    const void* const* table;
    int32_t nState;
    int32_t pad;
};

inline uint8_t* g_point = nullptr;  // what __getWhere answers

MSABI inline int32_t GetValue(FbProp* self)
{
    // Scaled by ten while SetValue stores its argument as it is, so a call can be told from a raw
    // read: setting 7 reads back as 70.
    return self->nState * 10;
}
MSABI inline void SetValue(FbProp* self, int32_t v)
{
    self->nState = v;
}
MSABI inline uint8_t* GetWhere(FbProp*)
{
    return g_point;
}
MSABI inline int32_t Raise(FbProp*)
{
    PlcRaiseException(0xC0000005);
    return 0;
}

// Functions are found here by position alone, so reordering entries would redirect the calls; slot
// 0 holds no function.
inline const void* const kFbPropTable[] = {nullptr, reinterpret_cast<const void*>(&GetValue),
                                           reinterpret_cast<const void*>(&SetValue),
                                           reinterpret_cast<const void*>(&GetWhere),
                                           reinterpret_cast<const void*>(&Raise)};

class IndirectWorld : public World {
protected:
    static constexpr uint32_t kGroup = sim::kSimPlcMemoryGroup;

    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate("indirect.json")).result, 0u);
        // Taken only after the download succeeded; if the assertion above fails, mem stays null
        // and googletest skips the test body.
        mem = plc.PlcMemory().data();
        g_point = mem + 72;
        PlacePointer(0, mem + 64);    // p -> i
        PlacePointer(8, mem + 72);    // pt -> point
        PlacePointer(16, mem + 32);   // r -> n
        PlacePointer(24, mem + 72);   // rp -> point
        PlacePointer(320, mem + 72);  // holder.pp -> point
        PlacePointer(328, mem + 32);  // holder.rr -> n
        Put32(32, 0x11223344);        // n
        Put32(64, 0x7788);            // i (2 bytes used)
        Put32(72, 5);                 // point.x
        Put32(76, -6);                // point.y
        PlaceFb(256, 4);
        // The object inside holder follows its two 8-byte pointers; with state 9 its GetValue
        // answers 90, against 40 for the one at 256.
        PlaceFb(320 + 16, 9);
    }
    void PlacePointer(uint32_t offset, uint8_t* target)
    {
        const uint64_t v = uint64_t(uintptr_t(target));
        std::memcpy(mem + offset, &v, 8);
    }
    void Put32(uint32_t offset, int32_t v) { std::memcpy(mem + offset, &v, 4); }
    int32_t Get32(uint32_t offset) const
    {
        int32_t v;
        std::memcpy(&v, mem + offset, 4);
        return v;
    }
    void PlaceFb(uint32_t offset, int32_t state)
    {
        // The whole object is copied bytewise, and the explicit pad leaves no undefined bytes in
        // the image.
        FbProp fb{kFbPropTable, state, 0};
        std::memcpy(mem + offset, &fb, sizeof fb);
    }
    uint32_t Handle(const std::string& path, uint32_t* pCode)
    {
        *pCode = 0;
        return plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), pCode, nullptr, nullptr, 0);
    }
    // The handle travels in the offset position of the request, as in WriteH.
    host::ZemAnswer ReadH(uint32_t handle, uint32_t length) { return Read(0xF005, handle, length); }
    host::ZemAnswer WriteH(uint32_t handle, const std::vector<uint8_t>& data)
    {
        return client.Write(plc.Address(), 0xF005, handle, data);
    }
    static std::vector<uint8_t> Le32(int32_t v)
    {
        std::vector<uint8_t> out(4);
        std::memcpy(out.data(), &v, 4);
        return out;
    }
    uint8_t* mem = nullptr;
};

}  // namespace symtest
