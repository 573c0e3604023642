// Symbol download: 0xF00D downloads and 0xF01C images are checked, built into a block and installed.
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolImage.h"
#include "symbols/ZemWatchClient.h"
#include "symbols/ZemWatchServerR0.h"

// Turns two formats into one installed symbol block. A download is first rewritten with a type 3
// image header, an image already has a header, and AllocSymbolData builds the block from either.
// InstallSymbolData checks that an online change fits; ZemSymbolDownload2 then makes the block
// current and hands back the previous one, which InstallSymbolData frees. A block with symbols
// that is no online change gets a new symbol version, which has to advance before NumberHandles
// stamps it into the handles.
ZemSymbolData* CZemWatchServerR0::CreateSymbolData(const uint8_t* header, uint32_t extLength, const uint8_t* ext,
                                                   const ZemAdditionalSymbolSet* pSet)
{
    uint8_t image[kZemSymbolImageHeaderSize] = {};
    image[0] = 3;
    StoreLe16(image + 2, kZemSymbolImageHeaderSize);
    // The same five fields sit four bytes further on in the image: the symbol size moves from
    // header + 4 to image + 8 and the data type size from header + 12 to image + 16, where
    // WriteSymbolImage reads them too.
    std::memcpy(image + 4, header, 20);  // counts, sizes and the maximum of dynamic symbols
    uint32_t flags = LoadLe32(header + 20) & kZemImageOnlineChange;
    if (ext && extLength >= kZemSymbolExtensionSize) {
        std::memcpy(image + 24, ext, 4);
        std::memcpy(image + 48, ext + 16, 16);
        std::memcpy(image + 32, ext + 32, 12);  // unpacked sizes and the name version
        flags |= (LoadLe32(ext + 4) & kZemExtensionOptionMask) << 1;
    }
    StoreLe32(image + 28, flags);
    const uint32_t cbSymbols = LoadLe32(header + 4);
    const uint32_t cbDataTypes = LoadLe32(header + 12);
    const uint8_t* symbols = header + kZemSymbolDownloadHeaderSize;
    // The data types follow the symbols directly, so their start is found from cbSymbols; a part
    // of size 0 is passed as null.
    return AllocSymbolData(image, cbSymbols ? symbols : nullptr, cbDataTypes ? symbols + cbSymbols : nullptr, pSet);
}

ZemSymbolData* CZemWatchServerR0::CreateSymbolDataSimple(const uint8_t* header, uint32_t, uint32_t,
                                                         uint32_t extLength, const uint8_t* ext)
{
    return CreateSymbolData(header, extLength, ext, nullptr);
}

ZemSymbolData* CZemWatchServerR0::AllocSymbolDataFromImage(const uint8_t* image, const ZemAdditionalSymbolSet* pSet)
{
    const ZemSymbolImageFields h = ReadSymbolImageHeader(image);
    const uint8_t* symbols = image + h.headerLength;
    return AllocSymbolData(image, symbols, symbols + h.cbSymbols, pSet);
}

ZemSymbolData* CZemWatchServerR0::AllocSymbolDataSimple(const uint8_t* imageHeader, const uint8_t* symbols,
                                                        const uint8_t* dataTypes)
{
    return AllocSymbolData(imageHeader, symbols, dataTypes, nullptr);
}

// Takes over the block in *ppData and leaves the replaced one there, so the caller owns and frees
// whatever comes back.
QvResult CZemWatchServerR0::ZemSymbolDownload2(ZemSymbolData** ppData)
{
    ZemSymbolData* old = m_pSymData;
    ZemSymbolData* p = *ppData;
    m_pSymData = p;
    *ppData = nullptr;
    const bool setState = m_nDownloadState == 0;
    if (setState) m_nDownloadState = 1;

    // A block marked as remapped keeps its free list and used count; otherwise every entry of pool
    // 0 starts out free.
    if (!p->bRemapped) {
        p->listFreeDynSymbol.Init();
        for (uint32_t i = 0; i < p->nPoolCapacity[0]; ++i) p->listFreeDynSymbol.PushBack(&p->pPoolEntries[0][i]);
        p->nUsedDynSymbol = 0;
    }
    if (GetLogSource()) m_nDownloadCount = p->bOnlineChange ? m_nDownloadCount + 1 : 0;
    if (p->nSymbolArray && p->bOnlineChange && old) {
        InstallOnlineChange(old, p);
    } else {
        // Orphans of the old block go with it on a new download.
        m_listOrphanDynSymbols.Init();
        m_nOrphanDynSymbols = 0;
    }

    if (p->nSymbolArray && !p->bOnlineChange) {
        // Runs from 1 to 255 and then back to 1, never to 0, because it has to fit the top byte of
        // a handle.
        m_nSymbolVersion = m_nSymbolVersion == 255 ? 1 : uint8_t(m_nSymbolVersion + 1);
        OnSymbolDataChanging();
        NumberHandles(p);
        CZemWatchClientArray* clients = GetWatchClientList(0);
        if (clients && clients->GetCount() > 0) {
            uint64_t now = 0;
            GetCurrentTime(&now);
            UpdateWatchClients(0, now);
        }
        OnSymbolDownloadDone(false);
    }

    *ppData = old;
    if (setState) m_nDownloadState = 0;
    p->bRemapped = 0;
    p->bInstalled = 1;
    return 0;
}

uint32_t CZemWatchServerR0::InstallSymbolData(ZemSymbolData* pNew)
{
    if (!OnlineChangeFits(pNew)) {
        if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemSymbolDownload2 (Online Change) too many static symbols!");
        // The current block is still in place here, so a refused online change costs only the new
        // one.
        FreeSymbolData(&pNew);
        return qv::ZEMERR_NOMEMORY;
    }
    const uint32_t r = ZemSymbolDownload2(&pNew);
    // After the swap pNew is the replaced block, no longer the one just installed.
    FreeSymbolData(&pNew);
    return r;
}

uint32_t CZemWatchServerR0::WriteSymbolDownload(uint32_t length, const uint8_t* data)
{
    if (length < kZemSymbolDownloadHeaderSize || !data) return qv::ZEMERR_INVALIDDATA;
    // Summed in 64 bits: forged sizes must not wrap past the check.
    const int64_t extLength = int64_t(length) - kZemSymbolDownloadHeaderSize - int64_t(LoadLe32(data + 4)) -
                              int64_t(LoadLe32(data + 12));
    if (extLength < 0) return qv::ZEMERR_NOMEMORY;
    // What is left after both parts is the extension: with 100 bytes of symbols and 40 of data
    // types, a download of header size + 188 has 48 bytes of it.
    const uint8_t* ext = extLength ? data + length - extLength : nullptr;
    ZemSymbolData* p = CreateSymbolData(data, uint32_t(extLength), ext, nullptr);
    if (!p) return qv::ZEMERR_NOMEMORY;
    return InstallSymbolData(p);
}

uint32_t CZemWatchServerR0::WriteSymbolImage(uint32_t length, const uint8_t* data)
{
    if (length < kZemSymbolImageHeaderSize || !data) return qv::ZEMERR_INVALIDSIZE;
    if (data[0] != 3 && data[0] != 4) return qv::ZEMERR_INVALIDDATA;
    // Here the sum must match exactly, with no room for trailing bytes; 64 bits keep large sizes
    // from wrapping.
    const uint64_t expected = uint64_t(LoadLe16(data + 2)) + LoadLe32(data + 8) + LoadLe32(data + 16);
    if (expected != length) return qv::ZEMERR_INVALIDSIZE;
    ZemSymbolData* p = AllocSymbolDataFromImage(data, nullptr);
    if (!p) return qv::ZEMERR_NOMEMORY;
    return InstallSymbolData(p);
}

void CZemWatchServerR0::NumberHandles(ZemSymbolData* p)
{
    // With version 5 the third static symbol gets 0x05000002; dynamic entries add
    // kZemHandleDynamic, by which the two kinds are told apart.
    const uint32_t version = uint32_t(m_nSymbolVersion) << 24;
    m_nStaticSymbols = 0;
    for (uint32_t i = 0; i < p->nSymbolArray && i < p->nSymbolsByIndex; ++i) {
        ZemSymbolRef& s = p->pSymbolArray[i];
        s.hStatic = version + m_nStaticSymbols;
        p->ppSymbolsByIndex[m_nStaticSymbols] = &s;
        ++m_nStaticSymbols;
    }
    for (uint32_t i = 0; i < p->nPoolCapacity[0]; ++i) {
        p->pPoolEntries[0][i].handle = version + i + kZemHandleDynamic;
        p->ppPoolIndex[0][i] = &p->pPoolEntries[0][i];
    }
}
