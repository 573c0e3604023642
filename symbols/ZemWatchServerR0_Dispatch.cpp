// Dispatch of the symbol index groups of write, read and read-write requests.
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

// Routes write, read and read-write requests by index group and sees that they are answered. A
// case either sets a result and breaks to the common reply at the end of its dispatcher, or calls
// a helper that replies itself and returns true. False means no reply was sent and the group is
// left to the caller. Requests by name first turn the name into a handle through ZemSearchSymbol,
// and whoever obtains that handle must release it or pass it to the requester.
constexpr uint32_t kUploadInfoShort = 24;
constexpr uint32_t kUploadInfoFull = 64;
// Longest type name, in bytes, that ReadDataTypeByName will look up.
constexpr uint32_t kMaxTypeNameRequest = 499;

// Groups with a fixed answer whatever the request.
bool FixedAnswer(uint32_t group, bool read, uint32_t* pResult)
{
    // The result is written just for the groups listed; for others it stays as the caller set it,
    // and false lets the search go on.
    switch (group) {
    case 0xF014:
    case 0xF016:
    case 0xF01A:
    case 0xF01B:
        *pResult = qv::ZEMERR_INVALIDACCESS;
        return true;
    case 0xF019:
        *pResult = qv::ZEMERR_INCOMPATIBLE;
        return true;
    default:
        return false;
    }
}

} // namespace

bool CZemWatchServerR0::DispatchWrite(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                      uint32_t indexOffset, uint32_t length, const uint8_t* data)
{
    // Zero is success, so a case that has nothing to report can break without touching it.
    uint32_t result = 0;
    switch (indexGroup) {
    case ZemIgSymbolDownload:
        result = WriteSymbolDownload(length, data);
        break;
    case ZemIgSymbolDownloadImage:
        result = WriteSymbolImage(length, data);
        break;
    case ZemIgReleaseHandle: {
        // The handle comes either as four bytes of data or, with no data, in the index offset: the
        // bytes 05 00 00 00 and an empty write at offset 5 both release handle 5.
        if (length != 4 && length != 0) {
            result = qv::ZEMERR_INVALIDSIZE;
            break;
        }
        const uint32_t handle = length == 4 ? LoadLe32(data) : indexOffset;
        // The version is compared first, so a handle from another symbol version is refused and
        // not released.
        result = VersionMatches(handle) ? ReleaseHandle(handle) : qv::ZEMERR_SYMBOLVERSION;
        break;
    }
    case ZemIgValueByHandle:
    case ZemIgTypedValueByHandle:
        // Sends its own reply, hence the return; a break here would answer the request twice.
        WriteByHandle(source, invokeId, indexOffset, length, data, 0, indexGroup == ZemIgTypedValueByHandle);
        return true;
    case ZemIgAssignHandle:
        result = AssignHeldHandle(indexOffset, length, data);
        break;
    case ZemIgTimeBase:
        // The value travels in the index offset, so a request that also carries data is refused.
        result = length ? qv::ZEMERR_INVALIDSIZE : SetTimeBase(source, indexOffset);
        break;
    case ZemIgServerOptions:
        if (indexOffset == 1 && (length == 1 || length == 4))
            m_dwOptions = (m_dwOptions & ~1u) | data[0];
        else if (indexOffset == 0 && length == 4)
            m_dwOptions = LoadLe32(data);
        else
            result = indexOffset <= 1 ? qv::ZEMERR_INVALIDSIZE : qv::ZEMERR_INVALIDOFFSET;
        break;
    default:
        // Comes before the memory test, so these groups get their fixed error even if an address
        // in them could be resolved.
        if (FixedAnswer(indexGroup, false, &result)) break;
        // Memory the class makes reachable is written as it stands; any other group is the base's.
        if (!Reachable(indexGroup, indexOffset, length, 1)) return false;
        // Reached once Reachable has confirmed that the whole length can be written at this place.
        result = WriteMemory(indexGroup, indexOffset, length, data);
        break;
    }
    ZemWriteRes(source, invokeId, result);
    return true;
}

// Tells whether the whole range can be resolved with the given access, 1 for writing and 0 for
// reading. GetDataPtr reports through want how much is there: a request for 8 bytes where 4 remain
// fails. A zero length is never reachable, so such requests go to the base.
bool CZemWatchServerR0::Reachable(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, uint32_t access)
{
    uint32_t want = length;
    return length && GetDataPtr(indexGroup, indexOffset, &want, &access) && want >= length;
}

bool CZemWatchServerR0::DispatchRead(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                     uint32_t indexOffset, uint32_t length)
{
    uint32_t result = 0;
    // Holds the short fixed-size answers, the longest of which is 8 bytes; longer ones are sent by
    // their helpers.
    uint8_t answer[8] = {};
    uint32_t answerLength = 0;
    // The groups that depend on loaded symbol data. A new case that reads m_pSymData has to be
    // added here, because the cases below use the pointer without testing it.
    const bool needsData = indexGroup == ZemIgSymbolVersion || indexGroup == ZemIgSymbolUpload ||
                           indexGroup == ZemIgDataTypeUpload || indexGroup == ZemIgSymbolTableInfo ||
                           indexGroup == ZemIgUploadInfo;
    if (needsData && !HasSymbolData()) {
        ZemReadRes(source, invokeId, qv::ZEMERR_SYMBOLNOTFOUND, 0, nullptr);
        return true;
    }
    switch (indexGroup) {
    case ZemIgSymbolVersion:
        answer[0] = m_nSymbolVersion;
        answerLength = 1;
        break;
    case ZemIgSymbolUpload:
        UploadSymbols(source, invokeId, indexOffset, length);
        return true;
    case ZemIgDataTypeUpload:
        UploadDataTypes(source, invokeId, indexOffset, length);
        return true;
    case ZemIgSymbolTableInfo:
        if (length < 8) {
            result = qv::ZEMERR_INVALIDSIZE;
            break;
        }
        StoreLe32(answer, m_pSymData->pTables->nSymbols);
        StoreLe32(answer + 4, m_pSymData->pTables->cbSymbols);
        answerLength = 8;
        break;
    case ZemIgUploadInfo:
        ReadUploadInfo(source, invokeId, length);
        return true;
    case ZemIgTimeBase:
        ReadTimeBase(source, invokeId, indexOffset, length);
        return true;
    case ZemIgWatchClients:
        ReadWatchClients(source, invokeId, length);
        return true;
    case ZemIgValueByHandle:
        ReadByHandle(source, invokeId, indexOffset, length, 0);
        return true;
    // These two groups succeed with an empty answer.
    case 0xF013:
    case 0xF015:
        break;
    case ZemIgDataPointerByHandle: {
        uint64_t address = 0;
        // The assignment inside the test is intended: zero means the address was found, any other
        // value goes out as the error.
        if (!(result = DataPointerOf(indexOffset, length, &address))) {
            StoreLe64(answer, address);
            answerLength = 8;
        }
        break;
    }
    case ZemIgSymbolEntryByHandle:
        ReadSymbolEntryOf(source, invokeId, indexOffset, length, false);
        return true;
    case ZemIgSymbolAccess:
        if (!(result = CheckAccessOf(indexOffset, answer))) answerLength = 8;
        break;
    case ZemIgServerOptions:
        // Offset 1 addresses the lowest option bit alone, offset 0 the whole word. Of the
        // refusals, a known offset with too short a length gives a size error, and an offset above
        // 1 gives an offset error.
        if (indexOffset == 1 && length >= 1) {
            StoreLe32(answer, m_dwOptions & 1);
            // Little-endian order puts the bit in the first byte, so the one-byte answer and the
            // four-byte answer can share the same buffer.
            answerLength = length >= 4 ? 4 : 1;
        } else if (indexOffset == 0 && length >= 4) {
            StoreLe32(answer, m_dwOptions);
            answerLength = 4;
        } else {
            result = indexOffset <= 1 ? qv::ZEMERR_INVALIDSIZE : qv::ZEMERR_INVALIDOFFSET;
        }
        break;
    default:
        if (FixedAnswer(indexGroup, true, &result)) break;
        // Tested last so that memory access cannot shadow a symbol group; if nothing is found
        // there, the request is left unanswered for the caller.
        if (!Reachable(indexGroup, indexOffset, length, 0)) return false;
        ReadFallback(source, invokeId, 0, indexGroup, indexOffset, length, true);
        return true;
    }
    // On an error the data length is forced to 0, whatever a case has already put in the answer.
    ZemReadRes(source, invokeId, result, result ? 0 : answerLength, answer);
    return true;
}

// DispatchRead has already made sure that symbol data exists. The answer has one of two sizes: a
// requested length of 40 gets the 24-byte form, and 64 or more gets 64 bytes.
void CZemWatchServerR0::ReadUploadInfo(const HuxAddr& source, uint32_t invokeId, uint32_t length)
{
    if (length < kUploadInfoShort) {
        ZemReadRes(source, invokeId, qv::ZEMERR_INVALIDSIZE, 0, nullptr);
        return;
    }
    const ZemSymbolData* p = m_pSymData;
    const ZemSymbolTableBlock* t = p->pTables;
    uint32_t nTypes = t->nDataTypes, cbTypes = t->cbDataTypes;
    // For a merged block the totals in the table block do not describe the types in use, so the
    // number comes from the block's own index and the size is summed over its entries.
    if (p->bMerged) {
        nTypes = p->nDataTypes;
        cbTypes = 0;
        for (uint32_t i = 0; i < p->nDataTypes; ++i) cbTypes += EntryLength(p->pTypesByName[i].pEntry);
    }
    // Zeroed because the fields end at byte 36 and the rest of the long form is sent as well.
    uint8_t info[kUploadInfoFull] = {};
    StoreLe32(info, t->nSymbols);
    StoreLe32(info + 4, t->cbSymbols);
    StoreLe32(info + 8, nTypes);
    StoreLe32(info + 12, cbTypes);
    StoreLe32(info + 16, p->nDynSymbolPools);
    StoreLe32(info + 20, p->nUsedDynSymbol);
    StoreLe32(info + 24, m_nOrphanDynSymbols);
    StoreLe32(info + 28, p->ext.dwExtValue);
    // Packs four option bits into the low nibble: bits 0 and 1 stay, bits 5 and 6 move down to 2
    // and 3. Options of 0x61 give 0x1 from the first part and 0xC from the second, so 0xD is sent.
    StoreLe32(info + 32, (p->ext.dwOptions & 0x3) | ((p->ext.dwOptions >> 3) & 0xC));
    ZemReadRes(source, invokeId, 0, length >= kUploadInfoFull ? kUploadInfoFull : kUploadInfoShort, info);
}

// Same contract as the other two dispatchers, but there is no fallback to plain memory: a group
// not listed here returns false.
bool CZemWatchServerR0::DispatchReadWrite(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                          uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                          const uint8_t* data)
{
    uint32_t result = 0;
    switch (indexGroup) {
    case ZemIgDataTypeByName:
        ReadDataTypeByName(source, invokeId, readLength, writeLength, data);
        return true;
    case ZemIgHandleByName:
        ReadHandleByName(source, invokeId, readLength, writeLength, data);
        return true;
    case ZemIgSymbolInfoByName:
        ReadAddressByName(source, invokeId, readLength, writeLength, data);
        return true;
    case ZemIgJsonRequest:
        result = ZemJsonRequest(source, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
        // Zero means the request was taken over and must not be answered here; an error still
        // needs the common reply.
        if (!result) return true;
        break;
    case ZemIgValueByName:
        ValueByName(source, invokeId, readLength, writeLength, data);
        return true;
    case ZemIgWatchClientExists: {
        // The data is a client address: six bytes of net id followed by a little-endian port. The
        // exact length is required before either is read.
        if (writeLength != 8) {
            result = qv::ZEMERR_INVALIDSIZE;
            break;
        }
        HuxAddr addr{};
        std::memcpy(addr.netId.b, data, 6);
        addr.port = LoadLe16(data + 6);
        uint8_t out[4] = {};
        // Searches the client arrays until one knows the address. Not finding it is a valid answer
        // of 0, not an error.
        for (uint32_t l = 0; l < m_nWatchClientArrays && !out[0]; ++l)
            if (FindWatchClient(l, addr)) out[0] = 1;
        ZemReadWriteRes(source, invokeId, 0, 4, out);
        return true;
    }
    case ZemIgSumUpRead:
    case ZemIgSumUpReadEx:
    case ZemIgSumUpReadEx2:
        SumUpRead(source, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
        return true;
    case ZemIgSymbolEntryByName:
    case ZemIgSymbolAccess: {
        if (!HasSymbolData()) {
            result = qv::ZEMERR_SYMBOLNOTFOUND;
            break;
        }
        uint32_t code = 0;
        const uint32_t h = ZemSearchSymbol(reinterpret_cast<const char*>(data), writeLength, &code);
        if (!h) {
            // The search may fail without a code; the replacement keeps a failure from being sent
            // as zero, which means success.
            result = code ? code : qv::ZEMERR_SYMBOLNOTFOUND;
            break;
        }
        if (indexGroup == ZemIgSymbolEntryByName) {
            ReadSymbolEntryOf(source, invokeId, h, readLength, true);
        } else {
            uint8_t out[8] = {};
            const uint32_t r = CheckAccessOf(h, out);
            ZemReadWriteRes(source, invokeId, r, r ? 0 : 8, out);
        }
        // The handle was taken just to reach the symbol and the requester never learns it. It is
        // released after the reply, since both branches still work through it.
        ReleaseHandle(h);
        return true;
    }
    case ZemIgValueByHandle:
        // The lengths select the operation: nothing to write is a read, nothing to read is a
        // write, and data both ways is a call. With both lengths zero the read wins.
        if (!writeLength) {
            ReadByHandle(source, invokeId, indexOffset, readLength, 1);
            return true;
        }
        if (!readLength) {
            WriteByHandle(source, invokeId, indexOffset, writeLength, data, 1, 0);
            return true;
        }
        CallByHandle(source, invokeId, indexOffset, readLength, writeLength, data);
        return true;
    case 0xF014:
    case 0xF016:
    case 0xF01A:
    case 0xF01B:
        result = qv::ZEMERR_INVALIDACCESS;
        break;
    default:
        return false;
    }
    ZemReadWriteRes(source, invokeId, result, 0, nullptr);
    return true;
}

void CZemWatchServerR0::ReadDataTypeByName(const HuxAddr& source, uint32_t invokeId, uint32_t readLength,
                                           uint32_t writeLength, const uint8_t* data)
{
    uint32_t result = 0;
    const uint8_t* type = nullptr;
    // The order matters: the lookup uses m_pSymData, so the test for symbol data has to come
    // first, and the length limit is applied before the name is searched.
    if (!HasSymbolData())
        result = qv::ZEMERR_SYMBOLNOTFOUND;
    else if (writeLength > kMaxTypeNameRequest)
        result = qv::ZEMERR_INVALIDDATA;
    else if (!(type = FindDataTypeN(m_pSymData, reinterpret_cast<const char*>(data), writeLength)))
        result = qv::ZEMERR_SYMBOLNOTFOUND;
    if (result) {
        ZemReadWriteRes(source, invokeId, result, 0, nullptr);
        return;
    }
    const uint32_t len = EntryLength(type);
    // A read length of exactly 4 gets the first four bytes of the entry. This has to precede the
    // size test, which would refuse it for a longer entry.
    if (readLength == 4)
        ZemReadWriteRes(source, invokeId, 0, 4, type);
    else if (readLength < len)
        ZemReadWriteRes(source, invokeId, qv::ZEMERR_INVALIDSIZE, 0, nullptr);
    else
        ZemReadWriteRes(source, invokeId, 0, len, type);
}

// Returns a handle that the caller now owns, or 0 when the error reply has already gone out. After
// a 0 the caller must return without replying.
uint32_t CZemWatchServerR0::FindRequestedSymbol(const HuxAddr& source, uint32_t invokeId, uint32_t writeLength,
                                                const uint8_t* data)
{
    if (!HasSymbolData()) {
        ZemReadWriteRes(source, invokeId, qv::ZEMERR_SYMBOLNOTFOUND, 0, nullptr);
        return 0;
    }
    uint32_t result = qv::ZEMERR_SYMBOLNOTFOUND;
    const uint32_t handle = ZemSearchSymbol(reinterpret_cast<const char*>(data), writeLength, &result);
    if (!handle) ZemReadWriteRes(source, invokeId, result ? result : qv::ZEMERR_SYMBOLNOTFOUND, 0, nullptr);
    return handle;
}

void CZemWatchServerR0::ReadHandleByName(const HuxAddr& source, uint32_t invokeId, uint32_t readLength,
                                         uint32_t writeLength, const uint8_t* data)
{
    // Checked before the search, so a request too short for the handle never takes one.
    if (readLength < 4) {
        ZemReadWriteRes(source, invokeId, qv::ZEMERR_INVALIDSIZE, 0, nullptr);
        return;
    }
    const uint32_t handle = FindRequestedSymbol(source, invokeId, writeLength, data);
    if (!handle) return;
    // Layout: handle at 0, size at 4, four zero bytes at 8, name length at 12, name from 14 with a
    // closing zero. The buffer of 526 bytes therefore takes names of up to 511 characters.
    uint8_t answer[4 + 4 + 4 + 2 + 512] = {};
    StoreLe32(answer, handle);
    const uint8_t* sym = nullptr;
    // A requester asking for four bytes wants the handle alone, so the symbol is not looked up.
    if (readLength != 4) {
        // Dynamic handles are resolved through their own array, whose entry or symbol may be
        // absent; the others lead directly to the symbol entry.
        if (handle & kZemHandleDynamic) {
            const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle);
            sym = e && e->pSym ? e->pSym->pEntry : nullptr;
        } else {
            sym = GetSymbolEntry(handle);
        }
    }
    // Also taken when a longer answer was asked for but no entry exists: the handle is still valid
    // and is sent alone.
    if (!sym) {
        ZemReadWriteRes(source, invokeId, 0, 4, answer);
        return;
    }
    // A type found under the symbol's type name supplies size and name; otherwise the symbol's own
    // values stand in.
    const uint8_t* type = FindDataTypeN(m_pSymData, SymTypeName(sym), SymTypeLength(sym));
    const uint32_t size = type ? TypeSize(type) : SymSize(sym);
    const char* name = type ? TypeName(type) : SymTypeName(sym);
    const uint16_t nameLength = type ? TypeNameLength(type) : SymTypeLength(sym);
    // Fourteen bytes of fixed fields and one for the closing zero: a type named DINT makes an
    // answer of 19 bytes.
    const uint32_t length = 15u + nameLength;
    if (readLength < length || length > sizeof answer) {
        // The requester never sees a refused handle: it goes back at once.
        ReleaseHandle(handle);
        ZemReadWriteRes(source, invokeId, qv::ZEMERR_INVALIDSIZE, 0, nullptr);
        return;
    }
    StoreLe32(answer + 4, size);
    StoreLe16(answer + 12, nameLength);
    std::memcpy(answer + 14, name, nameLength);
    answer[14 + nameLength] = 0;
    // From here the handle belongs to the requester, who gives it back through ZemIgReleaseHandle.
    ZemReadWriteRes(source, invokeId, 0, length, answer);
}

void CZemWatchServerR0::ReadAddressByName(const HuxAddr& source, uint32_t invokeId, uint32_t readLength,
                                          uint32_t writeLength, const uint8_t* data)
{
    const uint32_t handle = FindRequestedSymbol(source, invokeId, writeLength, data);
    if (!handle) return;
    uint32_t address[3] = {};
    uint32_t result = GetSymbolAddress(handle, address);
    // An error from the address lookup takes precedence over a read length that is too short.
    if (!result && readLength < 12) result = qv::ZEMERR_INVALIDSIZE;
    // Released on success and failure alike. The address is already in a local array, so the reply
    // no longer needs the handle.
    ReleaseHandle(handle);
    uint8_t answer[12];
    for (int i = 0; i < 3; ++i) StoreLe32(answer + 4 * i, address[i]);
    ZemReadWriteRes(source, invokeId, result, result ? 0 : 12, answer);
}
