// Symbol downloads on arbitrary data. Input: one byte (bit 0: a 0xF01C image, else a 0xF00D download),
// then the write data, copied into a buffer of exactly its size. A download that is taken is then
// uploaded whole, by entry and in runs, and every name, type and address of it is looked up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "fuzz/SymbolFuzzServer.h"
#include "symbols/ZemSymbolLookup.h"

namespace {

void LookUpEverything(fuzzsym::CServer& s)
{
    ZemSymbolData* p = s.GetSymbolData();
    const HuxAddr who{{{1, 2, 3, 4, 5, 6}}, 7};
    for (uint32_t group : {0xF00Bu, 0xF00Eu}) {
        for (uint32_t index : {0u, 1u, 2u, 0x80000000u, 0x80000001u, 0x7FFFFFFFu})
            for (uint32_t len : {0u, 60u, 4096u}) s.ZemReadInd(who, 1, group, index, len);
    }
    for (uint32_t g : {0xF008u, 0xF00Cu, 0xF00Fu}) s.ZemReadInd(who, 1, g, 0, 64);
    for (uint32_t i = 0; i < p->nDataTypes && i < 64; ++i) {
        const uint8_t* t = p->pTypesByName[i].pEntry;
        const std::string name(TypeName(t), TypeNameLength(t));
        s.ZemReadWriteInd(who, 1, 0xF011, 0, 4096, uint32_t(name.size()), name.data());
        FindDataTypeFollowingTypedefs(name.c_str(), p, true);
        ResolveTypeAlias(name.c_str(), p);
        uint32_t open = 0;
        GetArrayTypeSize(name.c_str(), p, &open);
        s.FindDataTypeByGuid(GetDataTypeGuid(t));
        GetDataTypeAttribute(t, 0);
        for (uint32_t off : {0u, 1u, 4u, 8u}) s.GetArrayElementType(t, off, 1, off & 1);
        ZemDataTypeRef* ref = FindDataTypeRef(name.c_str(), p, false);
        if (ref) ref->FindMethod("Start", true);
    }
    for (uint32_t i = 0; i < p->nSymbolArray && i < 64; ++i) {
        const uint8_t* e = p->pSymbolArray[i].pEntry;
        const std::string name = std::string(SymName(e), SymNameLength(e)) + ".x[1]";
        s.FindSymbol(name.c_str(), nullptr, true);
        FindSymbolByName(p, name.c_str(), SIZE_MAX, 3);
        s.FindSymbolByAddress(SymGroup(e), SymOffset(e), 1, false);
        GetSymbolAttribute(e, 0);
        GetSymbolExtFlags(e);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    static fuzzsym::CServer server;
    const bool image = data[0] & 1;
    std::vector<uint8_t> write(data + 1, data + size);
    const HuxAddr who{{{1, 2, 3, 4, 5, 6}}, 7};
    server.ZemWriteInd(who, 1, image ? 0xF01C : 0xF00D, 0, uint32_t(write.size()), write.data());
    if (server.HasSymbolData()) LookUpEverything(server);
    server.ResetSymbolData();
    return 0;
}
