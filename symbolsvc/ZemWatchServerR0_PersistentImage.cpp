// The persistent image of a symbol-data block: one record per persistent symbol or member, containers
// for the structures and array elements leading to them, and the address table beside the records.
#include <cstdio>
#include <cstring>
#include "framework/LogWire.h"
#include "symbols/SymbolFlags.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/PersistentRecord.h"

namespace {

// Tested in a symbol's 16-bit flags, while kMemberInitOnReset is tested in a member's 32-bit
// flags. Both become kPersistInitOnReset in the record, which makes RestorePersistentData pass
// that record over.
constexpr uint16_t kSymInitOnReset = 0x4000;
constexpr uint32_t kMemberInitOnReset = 0x00400000;
// Counts the leading dot. Members with longer names get no record in either pass.
constexpr uint32_t kMaxMemberName = 1023;

// Counts the records (sizes only) or writes them with their address entries.
struct ImageSink {
    uint64_t count = 0;
    uint64_t bytes = 0;
    // Counts members and elements looked at, also those that give no record, so a huge type
    // without persistent parts still comes to an end.
    uint64_t visits = 0;
    // One more member or element looked at; false once the walk went past its limit.
    bool Visit() { return ++visits <= kZemDerivedWalkLimit; }
    // Null selects the counting pass. When set, addr must be set too, and both areas must have
    // been sized by an earlier count, because Emit checks no bounds.
    uint8_t* rec = nullptr;
    uint8_t* addr = nullptr;

    // Adds one record to the totals and, in the writing pass, stores it with its address entry and
    // moves both pointers on. A value is padded to four bytes, so 5 data bytes take 8; a GUID adds
    // 16 more.
    void Emit(const char* name, size_t nameLength, uint16_t flags, uint32_t size, uint32_t dataBytes,
              const ZemGuid* guid, uint32_t group, uint32_t offset)
    {
        const uint32_t length =
            kPersistHeader + PersistNameRoom(uint32_t(nameLength)) + ((dataBytes + 3) & ~3u) + (guid ? 16 : 0);
        ++count;
        bytes += length;
        if (!rec) return;
        // Zeroing supplies the NUL behind the name and the padding. The value area stays zero,
        // since no value is read here.
        std::memset(rec, 0, length);
        StoreLe32(rec, length);
        StoreLe32(rec + 4, size);
        StoreLe16(rec + 8, uint16_t(flags | (guid ? kPersistGuid : 0)));
        StoreLe16(rec + 10, uint16_t(nameLength));
        std::memcpy(rec + kPersistHeader, name, nameLength);
        // The GUID takes the last 16 bytes of the record, which is where RecordGuid looks for it.
        if (guid) std::memcpy(rec + length - 16, guid->bytes, 16);
        rec += length;
        StoreLe32(addr, group);
        StoreLe32(addr + 4, offset);
        std::memset(addr + 8, 0, 8);
        addr += kPersistAddrEntry;
    }
};

// Walks symbols and their types and hands each record to the sink. Symbol starts at level 0, Type
// picks Members or Array, and those two come back through Type one level deeper. The same walk
// runs once to count and once to write, so nothing in it may depend on which pass is running.
class ImageWalk {
public:
    ImageWalk(ZemSymbolData* p, ImageSink& sink) : m_p(p), m_sink(sink) {}

    // A persistent symbol becomes one record for its whole value and its type is not entered.
    // Otherwise a type flagged persistent gives a container, followed by the records found inside
    // it.
    void Symbol(const ZemSymbolRef& s)
    {
        const uint8_t* e = s.pEntry;
        const uint8_t* t = s.pDType;
        const uint16_t flags = SymFlags(e);
        if (flags & kSymFlagPersistent) {
            uint16_t f = 0;
            if (t && ((TypeFlags(t) & kTypeFlagVariants) || t == m_p->pVariantType)) f |= kPersistVariants;
            if (flags & kSymInitOnReset) f |= kPersistInitOnReset;
            ZemGuid g{};
            const bool withGuid = flags & kSymFlagGuid;
            if (withGuid) g = GetSymbolGuid(e);
            const uint32_t size = SymSize(e);
            // A size of 0 still gets four bytes of room: the restore treats such a record as a
            // single bit and reads it from the first data byte.
            m_sink.Emit(SymName(e), SymNameLength(e), f, size, size ? size : 4, withGuid ? &g : nullptr, SymGroup(e),
                        SymOffset(e));
        } else if (t && (TypeFlags(t) & kTypeFlagPersistent)) {
            m_sink.Emit(SymName(e), SymNameLength(e), kPersistContainer, 0, 0, nullptr, 0, 0);
            Type(t, 1, SymGroup(e), SymOffset(e), 0);
        }
    }

    // The records of a type's members or elements at a level; walks end at the levels a restore can
    // follow, so a type containing itself ends too.
    void Type(const uint8_t* t, uint32_t level, uint32_t group, uint64_t offset, uint32_t depth)
    {
        // The level counts name parts, while the depth also counts steps through alias types that
        // add no name part. Both limits are needed, or aliases naming each other would recurse
        // without end.
        if (!t || level > kPersistMaxLevel || depth > kMaxTypeNesting) return;
        if (TypeDimensions(t)) return Array(t, level, group, offset, depth);
        if (TypeSubItems(t)) return Members(t, level, group, offset, depth);
        const char* named = TypeTypeName(t);
        const uint16_t n = TypeTypeLength(t);
        // An alias is followed at the same level and offset. Types whose text counts as indirect
        // are not followed, so nothing behind them enters the image.
        if (n && !IsIndirectTypeText(named, n))
            Type(FindDataTypeN(m_p, named, n), level, group, offset, depth + 1);
    }

    // Gives a persistent member one record for its whole value. A member that is not persistent
    // itself but has a type flagged persistent becomes a container and is descended into.
    void Members(const uint8_t* t, uint32_t level, uint32_t group, uint64_t offset, uint32_t depth)
    {
        const uint8_t* m = TypeFirstMember(t);
        char name[kMaxMemberName + 1];
        for (uint32_t i = TypeSubItems(t); i > 0 && m_sink.Visit(); --i, m += EntryLength(m)) {
            const uint32_t mf = TypeFlags(m);
            if (mf & kMemberSkipped) continue;
            const uint8_t* u = FindDataTypeN(m_p, TypeTypeName(m), TypeTypeLength(m));
            const bool persistent = mf & kTypeFlagPersistent;
            if (!persistent && !(u && (TypeFlags(u) & kTypeFlagPersistent))) continue;
            const uint32_t nameLength = TypeNameLength(m) + 1u;
            if (nameLength > kMaxMemberName) continue;
            name[0] = '.';
            std::memcpy(name + 1, TypeName(m), TypeNameLength(m));
            const bool bits = mf & kTypeFlagBitSized;
            // Copies, because AddBitOffset may change the group as well as the offset, and the
            // next members still need the originals.
            uint32_t g = group, o = 0;
            bool addressed = true;
            if (bits) {
                addressed = offset <= UINT32_MAX && (o = uint32_t(offset), AddBitOffset(&g, &o, TypeOffset(m)));
            } else if (offset + TypeOffset(m) <= UINT32_MAX) {
                // The sum is formed in 64 bits and must fit the 32-bit address entry. An offset of
                // 0xFFFFFFF0 plus 0x20 does not, so that member keeps its record but gets the
                // address 0, 0.
                o = uint32_t(offset + TypeOffset(m));
            } else {
                addressed = false;
            }
            if (!addressed) g = o = 0;
            if (persistent) {
                // The level shares the 16-bit word with the flags, and the restore reads it back
                // from there.
                uint16_t f = uint16_t(level);
                if (bits) f |= kPersistBit;
                if ((mf & kTypeFlagVariants) || (u && (TypeFlags(u) & kTypeFlagVariants)) || (u && u == m_p->pVariantType))
                    f |= kPersistVariants;
                if (mf & kMemberInitOnReset) f |= kPersistInitOnReset;
                ZemGuid guid{};
                const bool withGuid = mf & kTypeFlagGuid;
                if (withGuid) guid = GetDataTypeGuid(m);
                const uint32_t size = TypeSize(m);
                // The size of a bit-sized member is in bits, so 9 bits need 2 data bytes.
                m_sink.Emit(name, nameLength, f, size, bits ? (size + 7) / 8 : size, withGuid ? &guid : nullptr, g,
                            o);
            } else {
                m_sink.Emit(name, nameLength, uint16_t(kPersistContainer | level), 0, 0, nullptr, 0, 0);
                Type(u, level + 1, group, offset + TypeOffset(m), depth + 1);
            }
        }
    }

    void Array(const uint8_t* t, uint32_t level, uint32_t group, uint64_t offset, uint32_t depth)
    {
        // Repeats the limits of Type because the count and build functions call this method
        // directly.
        if (!t || level > kPersistMaxLevel || depth > kMaxTypeNesting) return;
        const uint8_t* element = FindDataTypeN(m_p, TypeTypeName(t), TypeTypeLength(t));
        const uint16_t dims = TypeDimensions(t);
        uint64_t n = 1;
        // Stopping as soon as the product leaves 32 bits keeps the next multiplication from
        // overflowing 64 bits.
        for (uint32_t d = 0; d < dims && n && n <= UINT32_MAX; ++d) n *= TypeElementCount(t, d);
        // A zero count walks nothing.
        if (!element || !n || n > UINT32_MAX || dims > 64) return;
        const uint64_t stride = TypeSize(t) / n;
        char name[512];
        for (uint64_t i = 0; i < n && m_sink.Visit(); ++i) {
            // Row-major: the last dimension runs fastest.
            size_t len = 0;
            uint64_t rest = i;
            int32_t index[64];
            for (uint32_t d = dims; d-- > 0;) {
                const uint32_t c = TypeElementCount(t, d);
                // With lower bounds 0 and 5 and counts 2 and 3, element 4 gives 5 + 4 % 3 = 6,
                // then 0 + 1 % 2 = 1, hence "[1,6]". The unsigned addition also works for negative
                // lower bounds.
                index[d] = int32_t(LoadLe32(TypeArrayInfo(t) + 8 * d) + uint32_t(rest % c));
                rest /= c;
            }
            name[len++] = '[';
            for (uint32_t d = 0; d < dims; ++d) {
                const int w = std::snprintf(name + len, sizeof name - len, d ? ",%d" : "%d", index[d]);
                // One byte is kept back for the closing bracket. An index text that does not fit
                // ends the array, at the same element in both passes.
                if (w < 0 || size_t(w) >= sizeof name - len - 1) return;
                len += size_t(w);
            }
            name[len++] = ']';
            // The container goes ahead of its contents because the restore builds a member's full
            // name from the records before it.
            m_sink.Emit(name, len, uint16_t(kPersistContainer | level), 0, 0, nullptr, 0, 0);
            Type(element, level + 1, group, offset + i * stride, depth + 1);
        }
    }

private:
    ZemSymbolData* m_p;
    ImageSink& m_sink;
};

} // namespace

// With no record pointer in the sink, the walk only adds up sizes. The byte total leaves out the
// address entries, which the caller has to add per record.
void CZemWatchServerR0::CountPersistentArrayItems(const uint8_t* arrayType, ZemSymbolData* p, uint64_t* pCount,
                                                  uint64_t* pBytes)
{
    ImageSink sink;
    if (p && arrayType && TypeDimensions(arrayType)) ImageWalk(p, sink).Array(arrayType, 1, 0, 0, 0);
    *pCount = sink.count;
    *pBytes = sink.bytes;
}

// Calls Members directly, so an alias type without sub-items of its own gives zero counts.
void CZemWatchServerR0::CountPersistentSubItems(const uint8_t* type, ZemSymbolData* p, uint64_t* pCount,
                                                uint64_t* pBytes)
{
    ImageSink sink;
    if (p && type && TypeSubItems(type)) ImageWalk(p, sink).Members(type, 1, 0, 0, 0);
    *pCount = sink.count;
    *pBytes = sink.bytes;
}

// Moves the caller's two pointers past what was written, so successive calls can fill one block.
// The counting functions walk from level 1; a greater level here reaches kPersistMaxLevel sooner
// and can give fewer records.
void CZemWatchServerR0::BuildPersistentArrayItems(uint32_t level, const uint8_t* arrayType, ZemSymbolData* p,
                                                  uint32_t group, uint32_t offset, uint8_t** ppRecord,
                                                  uint8_t** ppAddress)
{
    ImageSink sink;
    sink.rec = *ppRecord;
    sink.addr = *ppAddress;
    if (p && arrayType && TypeDimensions(arrayType)) ImageWalk(p, sink).Array(arrayType, level, group, offset, 0);
    *ppRecord = sink.rec;
    *ppAddress = sink.addr;
}

void CZemWatchServerR0::BuildPersistentSubItems(uint32_t level, const uint8_t* type, ZemSymbolData* p, uint32_t group,
                                                uint32_t offset, uint8_t** ppRecord, uint8_t** ppAddress)
{
    ImageSink sink;
    sink.rec = *ppRecord;
    sink.addr = *ppAddress;
    if (p && type && TypeSubItems(type)) ImageWalk(p, sink).Members(type, level, group, offset, 0);
    *ppRecord = sink.rec;
    *ppAddress = sink.addr;
}

// Counts, allocates one block, then fills it with a second walk. False means only that the
// allocation failed; having no persistent data, an existing image or one that is too large all
// return true.
bool CZemWatchServerR0::BuildPersistentImage(ZemSymbolData* p)
{
    ZemSymbolTableBlock* t = p->pTables;
    if (!t || t->pPersistentImage) return true;
    ImageSink count;
    ImageWalk walk(p, count);
    for (uint32_t i = 0; i < p->nSymbolArray; ++i) walk.Symbol(p->pSymbolArray[i]);
    if (!count.count) return true;
    // Too large to describe in the stream's 32-bit words, or to hold: no image.
    const uint64_t total = count.bytes + count.count * kPersistAddrEntry;
    // A visit count above the limit means the walk was cut short, so its totals describe only part
    // of the data.
    if (count.bytes > UINT32_MAX || count.count > UINT32_MAX || total > kZemSymbolDataLimit ||
        count.visits > kZemDerivedWalkLimit) {
        Log(kLogLevelError, "CZemWatchServerR0::AllocSymbolData, persistent image too large!");
        return true;
    }
    auto* block = static_cast<uint8_t*>(AllocSymbolMemory(total));
    if (!block) return false;
    ImageSink fill;
    fill.rec = block;
    // The address entries start right behind the last record, so the byte total of the first pass
    // must match the second exactly.
    fill.addr = block + count.bytes;
    ImageWalk second(p, fill);
    for (uint32_t i = 0; i < p->nSymbolArray; ++i) second.Symbol(p->pSymbolArray[i]);
    // Set only once the block is filled. The address table points into the same block and is no
    // allocation of its own.
    t->pPersistentImage = block;
    t->pPersistentAddrTable = block + count.bytes;
    t->nPersistent = uint32_t(count.count);
    t->cbPersistent = uint32_t(count.bytes);
    return true;
}
