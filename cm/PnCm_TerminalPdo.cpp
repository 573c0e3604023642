// The terminals' process data as the linked object's dictionary describes it: IO variable descriptors,
// the PDO mappings of a module's submodules and the PDO assignment lists 0x1C12/0x1C13 with the
// configured module idents (0xF030). Descriptors are in host order: bits 0-7 length in bits, 8-15
// subindex, 16-31 object index.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kMaxDescriptorsPerKind = 256;
constexpr uint32_t kDescriptorBitsSplit = 248;  // from this length on the data is split
constexpr uint32_t kDescriptorBitsPiece = 240;
constexpr uint16_t kIndexSentFirst = 0x7000;
constexpr uint16_t kIndexSentOther = 0x7001;
constexpr uint16_t kIndexReceivedFirst = 0x6000;
constexpr uint16_t kIndexReceivedOther = 0x6001;
constexpr uint16_t kObjectRxAssign = 0x1C12;
constexpr uint16_t kObjectTxAssign = 0x1C13;
constexpr uint16_t kObjectModuleIdents = 0xF030;
constexpr uint32_t kWholeObject = 3;
constexpr uint32_t kDictionaryReset = 0x1234;
constexpr uint32_t kPdoDescriptionMinimum = 14;  // seven 16-bit words before the explicit indices
constexpr uint8_t kCopyPdoDescription = 3;       // own record 0x2011
constexpr uint8_t kCopyRxList = 4;               // own record 0x2016
constexpr uint8_t kCopyTxList = 5;               // own record 0x2017
constexpr uint32_t kMaxPdos = 255;               // a dictionary list's count
constexpr uint32_t kMaxModuleIdents = 255;

// Appends the descriptors of one piece of data; data from 248 bits on is split into 240-bit pieces, the
// pieces after the first with index 0. False when the room or the kind's limit would be passed.
bool AppendDescriptors(uint32_t* out, uint32_t& n, uint32_t room, uint32_t& kindCount, uint16_t index, uint8_t subindex,
                       uint32_t bits)
{
    uint32_t first = bits < kDescriptorBitsSplit ? bits : kDescriptorBitsPiece;
    uint32_t rest = bits - first;
    uint32_t pieces = 1;
    for (uint32_t r = rest; r > 0; r -= (r < kDescriptorBitsSplit ? r : kDescriptorBitsPiece)) ++pieces;
    if (n + pieces > room || kindCount + pieces > kMaxDescriptorsPerKind) return false;
    out[n++] = uint32_t(index) << 16 | uint32_t(subindex) << 8 | first;
    while (rest > 0) {
        const uint32_t piece = rest < kDescriptorBitsSplit ? rest : kDescriptorBitsPiece;
        out[n++] = piece;
        rest -= piece;
    }
    kindCount += pieces;
    return true;
}

// A module's PDO description (stored copy of 0x2011): flags, receive and send base and step, and the
// explicit receive and send indices, all 16-bit big-endian as the controller wrote them.
struct PdoDescription {
    uint16_t wFlags;
    uint16_t wRxBase, wTxBase, wRxStep, wTxStep;
    uint16_t nRx, nTx;
    const uint8_t* pExplicit;  // nRx receive indices, then nTx send indices
};

// False when there is no description or its explicit counts do not fit into it.
bool ReadPdoDescription(const SubmoduleEntry* first, PdoDescription* d)
{
    if (!first) return false;
    const uint8_t* p = first->m_apStoredCopies[kCopyPdoDescription];
    const uint32_t cb = first->m_acbStoredCopies[kCopyPdoDescription];
    if (!p || cb < kPdoDescriptionMinimum) return false;
    d->wFlags = LoadBe16(p);
    d->wRxBase = LoadBe16(p + 2);
    d->wTxBase = LoadBe16(p + 4);
    d->wRxStep = LoadBe16(p + 6);
    d->wTxStep = LoadBe16(p + 8);
    d->nRx = LoadBe16(p + 10);
    d->nTx = LoadBe16(p + 12);
    d->pExplicit = p + kPdoDescriptionMinimum;
    return (uint32_t(d->nRx) + d->nTx) * 2 <= cb - kPdoDescriptionMinimum;
}

// An explicit index list (stored copy of 0x2016 or 0x2017): a 16-bit count, then the indices. An
// absent copy is an empty list; false when its count does not fit into it.
bool ReadIndexList(const SubmoduleEntry* first, uint8_t copy, const uint8_t** pp, uint16_t* pn)
{
    *pp = nullptr;
    *pn = 0;
    if (!first || !first->m_apStoredCopies[copy]) return true;
    const uint32_t cb = first->m_acbStoredCopies[copy];
    if (cb < 2) return false;
    *pn = LoadBe16(first->m_apStoredCopies[copy]);
    *pp = first->m_apStoredCopies[copy] + 2;
    return uint32_t(*pn) * 2 <= cb - 2;
}

// A dictionary list: a 16-bit count, then 16-bit entries (host order).
struct PdoList {
    uint16_t n = 0;
    uint16_t aw[kMaxPdos];
    bool overflow = false;
    void Add(uint16_t v)
    {
        if (n < kMaxPdos)
            aw[n++] = v;
        else
            overflow = true;
    }
    uint32_t Bytes(uint8_t* out) const
    {
        std::memcpy(out, &n, 2);
        std::memcpy(out + 2, aw, n * 2u);
        return 2u + n * 2u;
    }
};

// Explicit indices (big-endian) added to a list, each moved by offset.
void AddExplicit(PdoList& list, const uint8_t* p, uint16_t n, uint16_t offset)
{
    for (uint16_t i = 0; i < n; ++i) list.Add(uint16_t(LoadBe16(p + 2 * i) + offset));
}

bool PublishesPdos(const ArEntry& ar)
{
    const uint16_t type = PnArType(ar);
    return (type == kArTypeIocar || type == kArTypeIocarRtc3 || type == kArTypeSystemRedundancy) &&
           ar.m_nARStatus != kArStatusDataExchange;
}

// The AR's expected submodules of one module, in ascending subslot (at most room of them).
uint32_t ModuleSubmodules(const ArEntry& ar, uint16_t module, const SubmoduleEntry** out, uint32_t room)
{
    uint32_t n = 0;
    for (uint16_t i = 0; ar.m_pExpectedSubmodules && i < ar.m_nExpectedCount; ++i) {
        const SubmoduleEntry& e = ar.m_pExpectedSubmodules[i];
        if (e.m_wSlot == 0 || PnModuleNumberOf(e) != module || n == room) continue;
        uint32_t at = n++;
        while (at > 0 && out[at - 1]->m_wSubslot > e.m_wSubslot) {
            out[at] = out[at - 1];
            --at;
        }
        out[at] = &e;
    }
    return n;
}

constexpr uint32_t kMaxModuleSubmodules = 256;

// Calls f(module, submodules, count) once for every module of the AR outside slot 0 whose expected
// submodules (in ascending subslot) start with subslot 1.
template <class F>
void ForEachModule(const ArEntry& ar, F f)
{
    for (uint16_t i = 0; ar.m_pExpectedSubmodules && i < ar.m_nExpectedCount; ++i) {
        const SubmoduleEntry& e = ar.m_pExpectedSubmodules[i];
        if (e.m_wSlot == 0) continue;
        bool seen = false;
        const uint16_t module = PnModuleNumberOf(e);
        for (uint16_t k = 0; k < i && !seen; ++k)
            seen = ar.m_pExpectedSubmodules[k].m_wSlot != 0 && PnModuleNumberOf(ar.m_pExpectedSubmodules[k]) == module;
        if (seen) continue;
        const SubmoduleEntry* subs[kMaxModuleSubmodules];
        const uint32_t count = ModuleSubmodules(ar, module, subs, kMaxModuleSubmodules);
        if (count && subs[0]->m_wSubslot == 1) f(module, subs, count);
    }
}

}  // namespace

uint32_t CPnCm::BuildTerminalIoDescriptors(ArEntry* pAr, bool bSentData, uint8_t* pBuffer, uint32_t cbBuffer,
                                           uint16_t slot, bool bModule)
{
    if (!pAr || !pBuffer || cbBuffer < 1) return 0;
    uint32_t descriptors[2 * kMaxDescriptorsPerKind];
    uint32_t n = 0;
    uint32_t counts[2] = {};  // entries of the first and of the other submodules
    uint8_t subindex[2] = {};
    for (uint16_t r = 0; m_pSubmodules && r < m_nSubmoduleCount; ++r) {
        const SubmoduleEntry& real = m_pSubmodules[r];
        if (real.m_wSlot != slot) continue;
        bool stop = false;
        for (uint16_t i = 0; pAr->m_pExpectedSubmodules && i < pAr->m_nExpectedCount; ++i) {
            const SubmoduleEntry& e = pAr->m_pExpectedSubmodules[i];
            if (e.m_dwApi != real.m_dwApi || e.m_wSlot != real.m_wSlot || e.m_wSubslot != real.m_wSubslot) continue;
            const uint32_t bytes = bSentData ? e.m_dwInputLength : e.m_dwOutputLength;
            stop = bModule && e.m_wSubslot == 1;
            if (bytes == 0) continue;
            const uint32_t kind = (e.m_wSubslot == 1 || bModule) ? 0 : 1;
            const uint16_t index = kind == 0 ? (bSentData ? kIndexSentFirst : kIndexReceivedFirst)
                                             : (bSentData ? kIndexSentOther : kIndexReceivedOther);
            if (!AppendDescriptors(descriptors, n, 2 * kMaxDescriptorsPerKind, counts[kind], index, ++subindex[kind],
                                   bytes * 8))
                return 0;
        }
        if (stop) break;
    }
    // The list's count is one byte.
    if (n > 0xFF || 1 + 4 * n > cbBuffer) return 0;
    pBuffer[0] = uint8_t(n);
    std::memcpy(pBuffer + 1, descriptors, 4 * n);
    return 1 + 4 * n;
}

void CPnCm::PublishPdoMapping(ArEntry* pAr)
{
    if (!pAr || !m_pStack || !PublishesPdos(*pAr)) return;
    CPnStack* stack = m_pStack;
    ForEachModule(*pAr, [&](uint16_t module, const SubmoduleEntry* const* subs, uint32_t count) {
        const SubmoduleEntry* first = subs[0];
        PdoDescription d = {};
        if (!first->m_apStoredCopies[kCopyPdoDescription]) return;
        if (!ReadPdoDescription(first, &d)) {
            stack->Log(kCmLogError, "PROFINET: PDO description of module %u does not fit its record", module);
            return;
        }
        const uint32_t position = module - 1u;
        stack->WriteLinkedObjectEntry(position, 0, 0, nullptr, 0, kDictionaryReset);
        // The real submodules without IO data stay out of the image.
        for (uint16_t r = 0; m_pSubmodules && r < m_nSubmoduleCount; ++r) {
            SubmoduleEntry& real = m_pSubmodules[r];
            if (real.m_wSlot == 0 || PnModuleNumberOf(real) != module) continue;
            if (real.m_dwInputLength == 0 && real.m_dwOutputLength == 0) real.m_dwFlagWord |= kSubmoduleFlagHidden;
        }
        PdoList rx, tx;
        if (!(d.wFlags & 0x1)) AddExplicit(rx, d.pExplicit, d.nRx, 0);
        if (!(d.wFlags & 0x2)) AddExplicit(tx, d.pExplicit + 2 * d.nRx, d.nTx, 0);
        for (uint32_t k = 0; k < count; ++k) {
            const SubmoduleEntry& e = *subs[k];
            if (e.m_wSubslot < 2) continue;
            const uint16_t step = uint16_t(e.m_wSubslot - 2);
            struct Side {
                uint32_t bytes;
                uint16_t pdo;
                uint16_t base;
                PdoList& list;
            };
            const Side sides[2] = {
                {e.m_dwInputLength, uint16_t(d.wTxBase + step * d.wTxStep), kIndexSentFirst, tx},
                {e.m_dwOutputLength, uint16_t(d.wRxBase + step * d.wRxStep), kIndexReceivedFirst, rx}};
            for (const Side& s : sides) {
                if (s.bytes == 0) continue;
                uint32_t mapping[1 + kMaxDescriptorsPerKind];
                uint32_t n = 0, kindCount = 0;
                const uint16_t object = uint16_t(s.base + 16 * (s.pdo & 0xF));
                if (!AppendDescriptors(mapping + 1, n, kMaxDescriptorsPerKind, kindCount, object, 1, s.bytes * 8)) {
                    stack->Log(kCmLogError, "PROFINET: PDO 0x%04X of module %u needs too many entries", s.pdo, module);
                    continue;
                }
                uint8_t bytes[1 + 4 * kMaxDescriptorsPerKind];
                bytes[0] = uint8_t(n);
                std::memcpy(bytes + 1, mapping + 1, 4 * n);
                stack->WriteLinkedObjectEntry(position, s.pdo, 0, bytes, 1 + 4 * n, kWholeObject);
                s.list.Add(s.pdo);
            }
        }
        if (d.wFlags & 0x1) AddExplicit(rx, d.pExplicit, d.nRx, 0);
        if (d.wFlags & 0x2) AddExplicit(tx, d.pExplicit + 2 * d.nRx, d.nTx, 0);
        if (rx.overflow || tx.overflow) {
            stack->Log(kCmLogError, "PROFINET: module %u has more PDOs than its assignment holds", module);
            return;
        }
        uint8_t list[2 + 2 * kMaxPdos];
        stack->WriteLinkedObjectEntry(position, kObjectRxAssign, 0, list, rx.Bytes(list), kWholeObject);
        stack->WriteLinkedObjectEntry(position, kObjectTxAssign, 0, list, tx.Bytes(list), kWholeObject);
    });
}

void CPnCm::PublishPdoAssignment(ArEntry* pAr)
{
    if (!pAr || !m_pStack || !PublishesPdos(*pAr)) return;
    CPnStack* stack = m_pStack;
    ForEachModule(*pAr, [&](uint16_t module, const SubmoduleEntry* const* subs, uint32_t count) {
        const SubmoduleEntry* first = subs[0];
        PdoDescription d = {};
        const bool described = first->m_apStoredCopies[kCopyPdoDescription] != nullptr;
        const uint8_t *rxExplicit = nullptr, *txExplicit = nullptr;
        uint16_t nRx = 0, nTx = 0;
        if ((described && !ReadPdoDescription(first, &d)) || !ReadIndexList(first, kCopyRxList, &rxExplicit, &nRx) ||
            !ReadIndexList(first, kCopyTxList, &txExplicit, &nTx)) {
            stack->Log(kCmLogError, "PROFINET: PDO lists of module %u do not fit their records", module);
            return;
        }
        if (!described && !rxExplicit && !txExplicit) return;
        PdoList rx, tx;
        uint32_t aIdents[kMaxModuleIdents];
        uint16_t nIdents = 0;
        bool tooManyIdents = false;
        for (uint32_t k = 0; k < count; ++k) {
            const SubmoduleEntry& e = *subs[k];
            if (e.m_wSubslot < 2) continue;
            if (nIdents < kMaxModuleIdents)
                aIdents[nIdents++] = e.m_dwSubmoduleIdent;
            else
                tooManyIdents = true;
            const uint16_t step = uint16_t(e.m_wSubslot - 2);
            if (e.m_dwOutputLength) {
                const uint16_t offset = uint16_t(step * d.wRxStep);
                if (d.wFlags & 0x1) rx.Add(uint16_t(d.wRxBase + offset));
                AddExplicit(rx, rxExplicit, nRx, offset);
                if (!(d.wFlags & 0x1) && described) rx.Add(uint16_t(d.wRxBase + offset));
            }
            if (e.m_dwInputLength) {
                const uint16_t offset = uint16_t(step * d.wTxStep);
                if (d.wFlags & 0x2) tx.Add(uint16_t(d.wTxBase + offset));
                AddExplicit(tx, txExplicit, nTx, offset);
                if (!(d.wFlags & 0x2) && described) tx.Add(uint16_t(d.wTxBase + offset));
            }
        }
        if (rx.overflow || tx.overflow || tooManyIdents) {
            stack->Log(kCmLogError, "PROFINET: module %u has more PDOs than its assignment holds", module);
            return;
        }
        const uint32_t position = module - 1u;
        uint8_t buffer[2 + 4 * kMaxModuleIdents];
        std::memcpy(buffer, &nIdents, 2);
        std::memcpy(buffer + 2, aIdents, 4u * nIdents);
        stack->WriteLinkedObjectEntry(position, kObjectModuleIdents, 0, buffer, 2 + 4u * nIdents, kWholeObject);
        stack->WriteLinkedObjectEntry(position, kObjectRxAssign, 0, buffer, rx.Bytes(buffer), kWholeObject);
        stack->WriteLinkedObjectEntry(position, kObjectTxAssign, 0, buffer, tx.Bytes(buffer), kWholeObject);
    });
}
