// Local path of the record write service: PDev records, I&M and the records of a CombinedObjectContainer
// (0x80B0), whose blocks are each checked to lie inside the container and inside what remains of it.
#include <cstring>
#include "cm/PnCm.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint16_t kBlockContainerEntry = 0x0401;
constexpr uint32_t kContainerHeaderSize = 20;  // block header, padding, API, slot, subslot, padding, index
constexpr uint32_t kContainerSlotAt = 12;
constexpr uint32_t kContainerSubslotAt = 14;
constexpr uint32_t kContainerIndexAt = 18;
constexpr uint32_t kInnerHeaderSize = 4;  // BlockType and BlockLength of the inner record

uint32_t WriteOne(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData)
{
    const uint16_t index = req.wIndex;
    const bool interfaceSubmodule = req.wSlot == 0 && req.wSubslot == 1;
    switch (index) {
        case 0x2018:
        case 0xB400:
            return PnWriteGatewayCall(cm, req, pData, cbData);
        case 0x802A:
        case 0x802B:
        case 0x802C:
        case 0x802D:
        case 0x802F:
        case 0x8031:
        case 0x8051:
        case 0x8052:
        case 0x8053:
        case 0x8071:
        case 0x8080:
        case 0x80F2:
        case 0x80F5:
        case 0x8200:
            return cm.WritePdevRecord(req.pAr, req.pHeader, pData, cbData);
        case kIndexIm0:
            return PnioWriteError(kPnioRwAccessDenied);
        case kIndexIm5:
            return PnioWriteError(interfaceSubmodule ? kPnioRwAccessDenied : kPnioRwAccessInvalidIndex);
        case kIndexWriteMultiple:
            // Only the outer request is unpacked; a WriteMultiple inside one writes nothing.
            return PnioWriteError(kPnioRwAccessInvalidIndex);
        default:
            break;
    }
    if (PnIndexIn(index, 0xAFF1, 0xAFF4))
        return interfaceSubmodule ? PnWriteImRecord(cm, req, pData, cbData) : PnioWriteError(kPnioRwAccessDenied);
    return PnioWriteError(kPnioRwAccessInvalidIndex);
}

}  // namespace

uint32_t PnWriteLocalRecords(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData)
{
    const bool container = req.pAr && (req.pAr->m_dwARProperties & kArPropertyCombinedObjectContainer) &&
                           req.wIndex == kIndexCombinedObjectContainer;
    if (!container) return cbData == 0 ? 0 : WriteOne(cm, req, pData, cbData);

    // Each container block names the submodule and index of the one record it carries. A block that does
    // not lie inside what remains, or a record that does not lie inside its block, ends the walk; the
    // records before it stay applied.
    CBoundedReader r(pData, cbData);
    while (r.Remaining() > 0) {
        const uint8_t* block = r.Current();
        const size_t remaining = r.Remaining();
        if (remaining < kContainerHeaderSize) return PnioWriteError(kPnioRwAccessInvalidIndex);
        const uint32_t total = uint32_t(LoadBe16(block + 2)) + 4;
        if (LoadBe16(block) != kBlockContainerEntry || total > remaining ||
            total < kContainerHeaderSize + kInnerHeaderSize)
            return PnioWriteError(kPnioRwAccessInvalidIndex);
        const uint8_t* inner = block + kContainerHeaderSize;
        const uint32_t cbInner = uint32_t(LoadBe16(inner + 2)) + 4;
        if (cbInner > total - kContainerHeaderSize) return PnioWriteError(kPnioRwAccessInvalidIndex);

        // The record's own request: the container's header with the block's address and length.
        uint8_t header[kCmRecordHeaderSize];
        std::memcpy(header, req.pHeader, sizeof header);
        StoreBe16(header + kRecSlot, LoadBe16(block + kContainerSlotAt));
        StoreBe16(header + kRecSubslot, LoadBe16(block + kContainerSubslotAt));
        StoreBe16(header + kRecIndex, LoadBe16(block + kContainerIndexAt));
        StoreBe32(header + kRecDataLength, cbInner);
        PnRecordRequest one = req;
        one.pHeader = header;
        one.wSlot = one.wSlotValue = LoadBe16(header + kRecSlot);
        one.wSubslot = LoadBe16(header + kRecSubslot);
        one.wIndex = LoadBe16(header + kRecIndex);
        one.dwRecordDataLength = cbInner;
        one.pReal = PnFindSubmodule(cm.m_pSubmodules, cm.m_nSubmoduleCount, one.dwApi, one.wSlot, one.wSubslot);
        one.pExpected = PnFindSubmodule(req.pAr->m_pExpectedSubmodules, req.pAr->m_nExpectedCount, one.dwApi, one.wSlot,
                                        one.wSubslot);
        const uint32_t status = WriteOne(cm, one, inner, cbInner);
        if (status) return status;
        r.Skip(total);
    }
    return 0;
}
