// Symbol downloads on arbitrary data. Input: one byte (bit 0: a 0xF01C image, else a 0xF00D download),
// then the write data, copied into a buffer of exactly its size. A download that is taken is then
// uploaded whole, by entry and in runs, and every name, type and address of it is looked up; and its
// symbols and their members answer alike by handle and in JSON, over 64 KiB of PLC memory in group
// 0x4040: a crash (trap) where they do not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "fuzz/SymbolFuzzServer.h"
#include "symbols/ZemSymbolLookup.h"

namespace {

class CMemoryServer : public fuzzsym::CServer {
public:
    void* LookupDataPtr(uint32_t group, uint32_t offset, uint32_t* pSize, uint32_t*) override
    {
        const uint64_t size = pSize && *pSize ? *pSize : 1;
        if (group != 0x4040 || offset + size > sizeof m_memory) return nullptr;
        return m_memory + offset;
    }
    uint32_t ReadValue(uint32_t group, uint32_t offset, uint32_t* pSize, void* buffer) override
    {
        return group == 0x4040 ? ReadMemory(group, offset, pSize, buffer)
                               : CZemWatchServerR0::ReadValue(group, offset, pSize, buffer);
    }

private:
    uint8_t m_memory[1 << 16] = {};
};

// What a path's handle by name, its value by ReadValue and its JSON reply say of it.
struct Answers {
    bool readable = false;
    bool known = false;
    bool refused = false;
};

Answers Ask(CMemoryServer& s, const std::string& path, uint64_t bytes)
{
    Answers a;
    uint32_t code = 0;
    const uint32_t h = s.ZemSearchSymbol(path.c_str(), uint32_t(path.size()), &code);
    const std::string request = "{\"symbol\":\"" + path + "\"}";
    uint32_t n = 0;
    const uint32_t json = s.JsonRequest(request.c_str(), &n, nullptr);
    std::string reply(size_t(n) + 1, '\0');
    if (!json && s.JsonRequest(request.c_str(), &n, reply.data())) __builtin_trap();
    a.refused = json != 0;
    a.known = !json && reply.find("\"unknown\"") == std::string::npos;
    if (!h) {
        if (a.known) __builtin_trap();  // a value in JSON for a path no handle finds
        return a;
    }
    std::vector<uint8_t> value(bytes ? size_t(bytes) : 1);
    uint32_t size = uint32_t(value.size());
    a.readable = s.ReadValue(0xF005, h, &size, value.data()) == 0;
    if (!json && a.known != a.readable) __builtin_trap();
    s.ReleaseHandle(h);
    return a;
}

// Each symbol (a name the JSON request can carry) and the members of its type: a member is not served
// where the whole is not.
void AskEverything(CMemoryServer& s)
{
    ZemSymbolData* p = s.GetSymbolData();
    for (uint32_t i = 0; i < p->nSymbolArray && i < 16; ++i) {
        const uint8_t* e = p->pSymbolArray[i].pEntry;
        const std::string name(SymName(e), SymNameLength(e));
        if (name.find_first_of(std::string("\"\\\0", 3)) != std::string::npos || SymSize(e) > (1u << 16)) continue;
        const bool bits = SymFlags(e) & kSymFlagBitAddress;
        const Answers whole = Ask(s, name, bits ? (uint64_t(SymSize(e)) + 7) / 8 : SymSize(e));
        const uint8_t* t = p->pSymbolArray[i].pDType;
        if (!t || (SymFlags(e) & 0x0094)) continue;
        const uint8_t* m = TypeFirstMember(t);
        for (uint32_t k = TypeSubItems(t); k > 0 && k + 16 > TypeSubItems(t); --k, m += EntryLength(m)) {
            const std::string member(TypeName(m), TypeNameLength(m));
            if ((TypeFlags(m) & 0x20040) || member.find_first_of(std::string("\"\\.[^#<$\0", 9)) != std::string::npos)
                continue;
            const bool mbits = TypeFlags(m) & kTypeFlagBitSized;
            const Answers part = Ask(s, name + "." + member, mbits ? (uint64_t(TypeSize(m)) + 7) / 8 : TypeSize(m));
            if ((part.readable && !whole.readable) || (part.known && !whole.known && !whole.refused)) __builtin_trap();
        }
    }
}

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
    static CMemoryServer server;
    const bool image = data[0] & 1;
    std::vector<uint8_t> write(data + 1, data + size);
    const HuxAddr who{{{1, 2, 3, 4, 5, 6}}, 7};
    server.ZemWriteInd(who, 1, image ? 0xF01C : 0xF00D, 0, uint32_t(write.size()), write.data());
    if (server.HasSymbolData()) {
        LookUpEverything(server);
        AskEverything(server);
    }
    server.ResetSymbolData();
    return 0;
}
