// The controller's checks of the device's Connect response: the AR, IOCR and alarm CR answers, the
// output FrameID and frame header the device gives the controller's provider frames, and the walk over
// the response's blocks, bounded by what was received.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmResponder.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint16_t kBlockCompactArRes = 0x810E;
constexpr uint16_t kBlock86E0 = 0x86E0;
constexpr uint16_t kEtherTypeRt = 0x8892;
constexpr uint16_t kTpid = 0x8100;
constexpr uint16_t kTagPriority6 = 0xC000;
constexpr uint32_t kArPropertyMulticast = 0x10000000;
constexpr uint8_t kAdvancedRtc3Mac[6] = {0x01, 0x0E, 0xCF, 0x00, 0x01, 0x01};
constexpr uint16_t kMinAlarmData = 200;
constexpr uint16_t kMaxAlarmData = 1432;

bool Version(const uint8_t* block, uint8_t high, uint8_t low)
{
    return block[4] == high && block[5] == low;
}

}  // namespace

// Returns 0 to accept and 1 to refuse, as do the other block checks here. The length is tested
// first, so the reads up to byte 31 stay within the block's 34 bytes. AR type and UUID must match
// the request, which keeps out an answer meant for another AR.
uint32_t CPnCm::CheckArBlockRes(ArEntry* pAr, uint32_t length, const uint8_t* block)
{
    if (!pAr || length != 30 || !Version(block, 1, 0)) return 1;
    if (std::memcmp(block + 6, &pAr->m_wARType, 2) != 0 || std::memcmp(block + 8, pAr->m_ARUUID, 16) != 0) return 1;
    return (block[26] & 0x01) ? 1 : 0;  // the responder MAC is no multicast address
}

uint32_t CPnCm::CheckCompactArBlockRes(ArEntry* pAr, uint32_t length, const uint8_t* block)
{
    // At least 40 means the block spans 44 bytes, so the name length at 42 can be read.
    if (!pAr || length < 40 || !Version(block, 2, 0)) return 1;
    const uint32_t name = LoadBe16(block + 42);
    // The name is padded to a multiple of four: 5 characters take 8 bytes, so the length has to be
    // 48.
    if (length != ((name + 3) & ~3u) + 40) return 1;
    if (std::memcmp(block + 6, &pAr->m_wARType, 2) != 0 || std::memcmp(block + 8, pAr->m_ARUUID, 16) != 0) return 1;
    return 0;
}

// The remote reference is stored only after every check has passed, and it stays in wire order.
uint32_t CPnCm::CheckAlarmCrBlockRes(ArEntry* pAr, uint32_t length, const uint8_t* block)
{
    if (!pAr || length != 8 || !Version(block, 1, 0) || LoadBe16(block + 6) != 1) return 1;
    const uint16_t maxData = LoadBe16(block + 10);
    if (maxData < kMinAlarmData || maxData > kMaxAlarmData) return 1;
    // The device's LocalAlarmReference is the remote reference of both alarm CRs.
    if (pAr->m_pAlarmCrLow) std::memcpy(&pAr->m_pAlarmCrLow->m_wRemoteAlarmRef, block + 8, 2);
    if (pAr->m_pAlarmCrHigh) std::memcpy(&pAr->m_pAlarmCrHigh->m_wRemoteAlarmRef, block + 8, 2);
    return 0;
}

// The two directions differ: for an input CR the device has to repeat reference and FrameID, for
// an output CR it may choose the FrameID. Accepting an output CR also builds the header of the
// controller's frames.
uint32_t CPnCm::CheckIocrBlockRes(ArEntry* pAr, uint32_t length, const uint8_t* block)
{
    if (!pAr || !m_pStack) return 1;
    CPnStation* station0 = m_pStack->GetStation(0);
    if (!station0) return 0;
    if (length != 8 || !Version(block, 1, 0)) return 1;
    const uint16_t type = LoadBe16(block + 6);
    // Copied without a swap, because the IOCR keeps both values in wire order.
    uint16_t reference, frameIdWire;
    std::memcpy(&reference, block + 8, 2);
    std::memcpy(&frameIdWire, block + 10, 2);
    if (type == 1) {
        for (uint8_t i = 0; pAr->m_pInputCrs && i < pAr->m_nInputCrCount; ++i) {
            const IocrEntry& cr = pAr->m_pInputCrs[i];
            if (cr.m_wIocrReference == reference && cr.m_wFrameId == frameIdWire) return 0;
        }
        return 1;
    }
    if (type != 2) return 1;
    IocrEntry* cr = nullptr;
    for (uint8_t i = 0; pAr->m_pOutputCrs && i < pAr->m_nOutputCrCount && !cr; ++i) {
        if (pAr->m_pOutputCrs[i].m_wIocrReference == reference) cr = &pAr->m_pOutputCrs[i];
    }
    if (!cr) return 1;
    // The device names the FrameID of the controller's provider frames: only one of the IOCR's class.
    const uint16_t frameId = Swap16(frameIdWire);
    const uint32_t rtClass = Swap32(cr->m_dwIocrProperties) & 0xF;
    // In class 3 the device may not choose: the FrameID has to be the one requested.
    if (rtClass == 3 ? frameId != Swap16(cr->m_wFrameId) : !PnFrameIdFitsRtClass(rtClass, frameId)) return 1;
    cr->m_wFrameId = frameIdWire;

    uint8_t* h = cr->m_abFrameHeader.Write();
    // These frames carry no VLAN tag, so the header is 16 bytes: two addresses, EtherType and
    // FrameID. The others have 4 more bytes for the tag.
    const bool rtc3 = frameId >= 0x0100 && frameId <= 0x0FFF && !(pAr->m_dwARProperties & kArPropertyMulticast);
    if (rtc3 && (pAr->m_dwARProperties & kArPropertyStartupAdvanced))
        std::memcpy(h, kAdvancedRtc3Mac, 6);
    else
        std::memcpy(h, pAr->m_abPeerMac, 6);
    std::memcpy(h + 6, station0->m_abMac, 6);
    if (rtc3) {
        StoreBe16(h + 12, kEtherTypeRt);
        StoreBe16(h + 14, frameId);
        cr->m_nHeaderLength.Set(16);
    } else {
        StoreBe16(h + 12, kTpid);
        StoreBe16(h + 14, kTagPriority6);
        StoreBe16(h + 16, kEtherTypeRt);
        StoreBe16(h + 18, frameId);
        cr->m_nHeaderLength.Set(20);
    }
    // Replaces the length assumed when the request was built: 40 data bytes give 60 with the short
    // header and 64 with the tagged one.
    cr->m_nFrameLength.Set(uint16_t(cr->m_nHeaderLength + cr->m_wDataLength + 4));
    // Only the header part of the frame buffer is overwritten; the data behind it stays.
    if (cr->m_pFrame) std::memcpy(cr->m_pFrame, h, cr->m_nHeaderLength);
    return 0;
}

// A block too short to hold the sequence byte at 9 is accepted; otherwise the byte has to equal
// the one kept in m_bLast06E0Sequence.
uint32_t CPnCm::HandleBlock86E0(uint32_t length, const uint8_t* block)
{
    if (length <= 7) return 0;
    return block[9] != m_bLast06E0Sequence ? 1 : 0;
}

// Stops at the first block that fails and returns its code; 0 means accepted. The checks write to
// the AR as the walk goes on, so a refused response may leave some of its values behind.
uint32_t CPnCm::CheckConnectResponseBlocks(ArEntry* pAr, const uint8_t* blocks, uint32_t cbData)
{
    if (!pAr) return kConnectMissingBlock;
    bool arBlock = false, input = false, output = false, alarm = false;
    // A fresh list for this answer.
    if (pAr->m_pModuleDiff && m_pStack) m_pStack->FreeMessage(pAr->m_pModuleDiff);
    pAr->m_pModuleDiff = nullptr;
    pAr->m_nModuleDiffCount = 0;
    pAr->m_nFaultyCount = 0;
    uint32_t offset = 0;
    while (offset < cbData) {
        // A block that does not fit what was received is a missing block.
        if (cbData - offset < 6) return kConnectMissingBlock;
        const uint8_t* block = blocks + offset;
        const uint16_t type = LoadBe16(block);
        const uint32_t length = LoadBe16(block + 2);
        // Keeps the walk within the received data and moving: every block takes at least 6 bytes,
        // and offset cannot pass cbData. The checks called below rely on length being covered by
        // the buffer.
        if (length < 2 || length + 4 > cbData - offset) return kConnectMissingBlock;
        switch (type) {
            case kBlockArRes:
                if (CheckArBlockRes(pAr, length, block)) return kConnectBadArBlock;
                arBlock = true;
                break;
            case kBlockCompactArRes:
                if (CheckCompactArBlockRes(pAr, length, block)) return kConnectBadCompactArBlock;
                arBlock = true;
                break;
            case kBlockIocrRes:
                // Length 4 is the least that covers the type word at 6. Noting the type before the
                // check does no harm, since a failed check returns at once.
                if (length >= 4 && LoadBe16(block + 6) == 1) input = true;
                if (length >= 4 && LoadBe16(block + 6) == 2) output = true;
                if (CheckIocrBlockRes(pAr, length, block)) return kConnectBadIocrBlock;
                break;
            case kBlockAlarmCrRes:
                if (CheckAlarmCrBlockRes(pAr, length, block)) return kConnectBadAlarmBlock;
                alarm = true;
                break;
            case kBlockModuleDiff:
                if (ParseModuleDiffBlock(length, block, pAr)) return kConnectBadModuleDiff;
                break;
            case kBlock86E0:
                if (HandleBlock86E0(length, block)) return kConnectMissingBlock;
                break;
            // Unknown blocks are skipped by their length.
            default:
                break;
        }
        offset += length + 4;
    }
    // A supervisor AR is accepted without the blocks that are required below.
    if (PnArType(*pAr) == kArTypeSupervisor) return 0;
    if (!arBlock) return kConnectBadArBlock;
    if (!input || !output) return kConnectBadIocrBlock;
    if (!alarm) return kConnectBadAlarmBlock;
    return 0;
}
