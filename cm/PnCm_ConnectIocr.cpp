// IOCRBlockReq 0x0102: the field checks, the set-up of the AR's input or output IocrEntry, and the check
// of the IO data object frame offsets once all blocks of the connect were seen.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "framework/LogWire.h"

namespace {

constexpr uint32_t kIocrFixedSize = 46;  // up to and with NumberOfAPIs
constexpr uint16_t kIocrTypeInput = 1;
constexpr uint16_t kIocrTypeOutput = 2;
constexpr uint16_t kLtRt = 0x8892;
constexpr uint16_t kLtUdp = 0x0800;
// Leaves bits 0 to 3, the RT class, and bits 13 to 23 free to be set; a one in another bit is
// refused with field 7.
constexpr uint32_t kIocrPropReserved = 0xFF001FF0;
constexpr uint32_t kArPropBit28 = 0x10000000;
constexpr uint32_t kArPropStartupMode = 0x40000000;
constexpr uint16_t kMaxDataLength = 1440;
// In units of 10 ns, thus 1.92 s. One send clock step of 31.25 us is 3125 of these units, which
// keeps the arithmetic in whole numbers.
constexpr uint64_t kMaxWatchdogTime = 192000000;
constexpr uint8_t kRtc3AdvancedDestination[6] = {0x01, 0x0E, 0xCF, 0x00, 0x01, 0x01};
constexpr uint8_t kRtc5MulticastPrefix[4] = {0x03, 0x0E, 0xCF, 0x00};
constexpr uint16_t kVlanTpid = 0x8100;
constexpr uint16_t kVlanTagControl = 0xC000;

// The block's values in host order. They stay zero when the length or version check fails, so the
// timing check in CheckIocrBlockReq reads the block itself.
struct IocrFields {
    uint16_t type, lt, dataLength, frameId, sendClock, reduction, phase, watchdog, dataHold, tag, apis;
    uint32_t props, frameSendOffset;
    uint32_t rtClass;
};

// Walks the API list within the block: field 20 for an API entry without data objects and IOCS, field 1
// when an entry runs past the block; the length of the list on success.
uint8_t WalkApiList(const uint8_t* block, uint32_t cb, uint16_t apis, uint32_t* pcbList)
{
    // The caller must have made sure that cb is at least kIocrFixedSize, or the subtraction would
    // wrap to a huge size.
    CBoundedReader r(block + kIocrFixedSize, cb - kIocrFixedSize);
    for (uint32_t i = 0; i < apis; ++i) {
        uint32_t api;
        uint16_t objects, iocs;
        // Each entry is the API number, a counted list of 6-byte data objects and a counted list
        // of 6-byte IOCS entries. With 2 objects and 1 IOCS it takes 4 + 2 + 12 + 2 + 6 = 26
        // bytes.
        if (!r.Be32(api) || !r.Be16(objects) || !r.Skip(size_t(objects) * 6) || !r.Be16(iocs)) return 1;
        if (objects == 0 && iocs == 0) return 20;
        if (!r.Skip(size_t(iocs) * 6)) return 1;
    }
    *pcbList = uint32_t(r.Offset());
    return 0;
}

// Duplicate slot and subslot within one API entry's data objects (23) or IOCS entries (27).
uint8_t CheckApiEntries(const uint8_t* list, uint32_t cbList, uint16_t apis)
{
    CBoundedReader r(list, cbList);
    for (uint32_t i = 0; i < apis; ++i) {
        uint32_t api;
        uint16_t objects, iocs;
        r.Be32(api);
        r.Be16(objects);
        const uint8_t* o = r.Take(size_t(objects) * 6);
        r.Be16(iocs);
        const uint8_t* c = r.Take(size_t(iocs) * 6);
        // The reader is asked once for the whole entry, before the pointers from Take are used.
        if (r.Failed()) return 1;
        if (objects == 0 && iocs == 0) return 21;
        // Every pair is compared by its first 4 bytes, slot and subslot; the frame offset in the
        // last 2 does not count. The same slot and subslot under another API entry is accepted.
        for (uint32_t a = 0; a < objects; ++a)
            for (uint32_t b = a + 1; b < objects; ++b)
                if (std::memcmp(o + a * 6, o + b * 6, 4) == 0) return 23;
        for (uint32_t a = 0; a < iocs; ++a)
            for (uint32_t b = a + 1; b < iocs; ++b)
                if (std::memcmp(c + a * 6, c + b * 6, 4) == 0) return 27;
    }
    return 0;
}

bool WatchdogFits(uint16_t factor, const IocrFields& f)
{
    // With send clock 32 and reduction 1 one cycle is 100000 units (1 ms), so factor 1920 just
    // reaches the limit and 1921 fails. The product is formed in 64 bits because the largest
    // factors exceed 32.
    return factor >= 1 && factor <= 7680 && uint64_t(f.reduction) * factor * f.sendClock * 3125 <= kMaxWatchdogTime;
}

// The field checks after the block length and version; 0 when all pass.
uint8_t CheckIocrFields(const IocrFields& f, uint32_t arProps, bool shortFrames)
{
    if (f.type != kIocrTypeInput && f.type != kIocrTypeOutput) return 4;
    // RT class 4 is the one class carried over UDP; the others need the PROFINET EtherType.
    if (f.lt != (f.rtClass == 4 ? kLtUdp : kLtRt)) return 6;
    const bool bit28 = (arProps & kArPropBit28) != 0;
    // Class 5 and bit 28 of the AR properties go together: each without the other is refused.
    // Without the bit, classes 1 to 4 remain.
    if (f.rtClass == 5 ? !bit28 : (f.rtClass < 1 || f.rtClass > 4 || bit28)) return 7;
    if (f.props & kIocrPropReserved) return 7;
    if (f.dataLength > kMaxDataLength) return 8;
    // The minimum data length is 40 bytes, or 12 for class 4. Short frames lower the 40 to 16 and
    // remove the minimum for class 4.
    if (f.rtClass == 4) {
        if (!shortFrames && f.dataLength < 12) return 8;
    } else if (f.dataLength < (shortFrames ? 16 : 40)) {
        return 8;
    }
    // Only an input CR's FrameID is tested. For an output CR the ID of classes 1, 2 and 4 is
    // chosen by CheckIocrBlockReq instead.
    if (f.type == kIocrTypeInput && !PnFrameIdFitsRtClass(f.rtClass, f.frameId)) return 9;
    if (f.sendClock < 1 || f.sendClock > 128) return 10;
    // The largest reduction depends on the send clock: 512 up to send clock 32, 511 from 33 to 64,
    // and 255 from 65 on.
    if (f.reduction < 1 || f.reduction > 512 || (f.sendClock >= 65 && f.reduction >= 256) ||
        (f.sendClock > 32 && f.reduction == 512))
        return 11;
    if (f.phase < 1 || f.phase > f.reduction) return 12;
    // All ones skips the check. Otherwise the offset, in ns, must lie within one send clock: for
    // send clock 32 it must be below 32 * 31250 = 1000000.
    if (f.frameSendOffset != 0xFFFFFFFF &&
        (f.frameSendOffset > 3999999 || f.frameSendOffset >= uint32_t(f.sendClock) * 31250))
        return 14;
    if (!WatchdogFits(f.watchdog, f)) return 15;
    if (!WatchdogFits(f.dataHold, f)) return 16;
    // The top three bits are the priority and the low 12 bits must be zero. Priority 3 is tied to
    // class 2 and priority 5 to class 5.
    const uint16_t priority = f.tag >> 13;
    if ((f.tag & 0x0FFF) != 0 || (priority == 3 && f.rtClass != 2) || (priority == 5 && f.rtClass != 5)) return 17;
    return 0;
}

}  // namespace

// Takes one IOCR block through three stages: field checks, the fit of its cycle to the task cycle,
// and the set-up of the CR its type names. The AR block must come first, since the AR's properties
// and peer MAC are used here. No CR is touched before all checks have passed.
void CPnCm::CheckIocrBlockReq(uint8_t arIndex, uint32_t length, const uint8_t* block, PnioStatus* pStatus)
{
    if (PnioStatusIsError(*pStatus) || !block || !m_pStack || !m_pArs || arIndex >= m_nArCount) return;
    ArEntry* ar = &m_pArs[arIndex];
    const uint32_t cb = length + 4;
    uint8_t field = 0;
    uint32_t cbList = 0;
    IocrFields f = {};
    if (cb < kIocrFixedSize) {
        field = 1;
    } else {
        f.apis = LoadBe16(block + 44);
        field = WalkApiList(block, cb, f.apis, &cbList);
        // 42 is the fixed part of 46 bytes less the 4 that the length leaves out. The API list
        // must fill the remainder exactly, so trailing bytes are refused too.
        if (!field && length != 42 + cbList) field = 1;
    }
    if (!field) {
        if (block[4] != 1)
            field = 2;
        else if (block[5] != 0)
            field = 3;
    }
    if (!field) {
        f.type = LoadBe16(block + 6);
        f.lt = LoadBe16(block + 10);
        f.props = LoadBe32(block + 12);
        f.rtClass = f.props & 0xF;
        f.dataLength = LoadBe16(block + 16);
        f.frameId = LoadBe16(block + 18);
        f.sendClock = LoadBe16(block + 20);
        f.reduction = LoadBe16(block + 22);
        f.phase = LoadBe16(block + 24);
        f.frameSendOffset = LoadBe32(block + 28);
        f.watchdog = LoadBe16(block + 32);
        f.dataHold = LoadBe16(block + 34);
        f.tag = LoadBe16(block + 36);
        // A nonzero option byte lowers the minimum data length for all IOCRs of this station.
        const bool shortFrames = m_pStation && m_pStation->m_abCmOptionPairs[1] != 0;
        field = CheckIocrFields(f, ar->m_dwARProperties, shortFrames);
        if (!field && f.rtClass == 5 && std::memcmp(block + 38, kRtc5MulticastPrefix, 4) != 0) field = 18;
        if (!field && f.apis == 0) field = 19;
        if (!field) field = CheckApiEntries(block + kIocrFixedSize, cbList, f.apis);
    }

    // An IOCR cycle shorter than the task cycle cannot be served, whatever else is wrong.
    const uint32_t task = m_pStack->m_nCycleTimeUs;
    uint32_t interval = 0;
    // Runs even after a failed check, as long as the fixed part is there, and its field 10 then
    // replaces the earlier field number.
    if (task && cb >= kIocrFixedSize) {
        const uint64_t sendClock = LoadBe16(block + 20);
        const uint64_t reduction = LoadBe16(block + 22);
        const uint32_t rtClass = LoadBe32(block + 12) & 0xF;
        // Task cycles per update, rounded down: send clock 32 and reduction 2 with a 1000 us task
        // give 200000 / 100000 = 2, while send clock 8 and reduction 1 give 0 and are refused.
        // Class 3 leaves the reduction out, so its send clock alone must last at least one task
        // cycle.
        const uint64_t base = (rtClass == 3 ? 1 : reduction) * sendClock * 3125 / (uint64_t(task) * 100);
        interval = uint32_t(base > 0xFFFF ? 0xFFFF : base);
        if (interval == 0) {
            field = 10;
            // Logged once for a run of failing connects; the flag is cleared again by the next
            // block whose timing fits.
            if (!(m_dwCmFlags & kCmFlagTimingErrorLogged) && !m_pStack->IsHardwareVariant()) {
                const char* component = m_pStack->GetLogSourceName();
                m_pStack->Log(kLogLevelError,
                              "%s Error: Profinet IO, mit diesen Zeitwerten kann keine Connection aufgebaut werden "
                              "(SendClock = %d, ReductionRatio = %d)!",
                              component ? component : "", int(sendClock), int(reduction));
            }
            m_dwCmFlags |= kCmFlagTimingErrorLogged;
        } else {
            m_dwCmFlags &= ~kCmFlagTimingErrorLogged;
        }
    } else if (!task) {
        // Without a task cycle time there is nothing to divide by, so the block is refused as a
        // timing error.
        field = 10;
    }
    // Past this return the interval is at least 1, which the phase calculation below needs for its
    // remainder.
    if (field) {
        PnioSetBlockError(pStatus, kPnioCode1IocrBlock, field);
        return;
    }

    const bool input = f.type == kIocrTypeInput;
    IocrEntry* iocr = input ? ar->m_pInputCrs : ar->m_pOutputCrs;
    // An AR without a CR of this direction accepts the block but stores nothing.
    if (!iocr) return;
    // Brings back the reduction left out for class 3, capped at 16 bits: 1 task cycle with
    // reduction 4 becomes 4.
    if (f.rtClass == 3) interval = uint32_t(interval) * f.reduction > 0xFFFF ? 0xFFFF : interval * f.reduction;
    std::memcpy(&iocr->m_wIocrReference, block + 8, 2);
    std::memcpy(iocr->m_abMulticastMac, block + 38, 6);
    iocr->m_wDataLength.Set(f.dataLength);
    iocr->m_nUpdateInterval = uint16_t(interval);
    // The send clock as 128ths of the task cycle, since 31.25 us * 128 = 4000: send clock 32 with
    // a 1000 us task gives 128. Where the division would give 0, 128 is used.
    iocr->m_nRtc3Ratio = uint16_t(uint32_t(f.sendClock) * 4000 < task ? 128 : uint32_t(f.sendClock) * 4000 / task);
    uint16_t phase = f.phase;
    // A phase beyond the interval is folded back into 1 to interval: with interval 3, phase 7
    // becomes 1, and phase 6 leaves 0 and so also becomes 1.
    if (interval < f.phase) {
        phase = uint16_t(f.phase % interval);
        if (phase == 0) phase = 1;
    }
    iocr->m_nPhase = phase;
    // Fits 16 bits thanks to the reduction limits checked above: the largest product is 511 * 64 =
    // 32704.
    iocr->m_wSendCycle = uint16_t(uint32_t(f.reduction) * f.sendClock);
    iocr->m_dwIocrProperties = Swap32(f.props);
    iocr->m_dwFrameSendOffset = f.frameSendOffset;
    const uint8_t* apiList = block + kIocrFixedSize;
    if (input) {
        std::memcpy(&iocr->m_wFrameId, block + 18, 2);
        iocr->m_nTagPriority = f.tag >> 13;
        // Frame header template: destination, source, an 802.1Q tag except for RT class 3, LT, FrameID.
        const bool rtc3 = f.rtClass == 3;
        // Input data goes to the peer's MAC by default. Bit 28 sends it to the block's multicast
        // MAC, and class 3 in the startup mode to a fixed address.
        const uint8_t* destination = ar->m_abPeerMac;
        if (ar->m_dwARProperties & kArPropBit28) {
            destination = iocr->m_abMulticastMac;
            ar->m_dwFlags |= kArFlagReportInputCr;
        } else if (rtc3 && (ar->m_dwARProperties & kArPropStartupMode)) {
            destination = kRtc3AdvancedDestination;
        }
        if (iocr->m_nTagPriority == 3) ar->m_dwFlags |= kArFlagReportInputCr;
        uint8_t* h = iocr->m_abFrameHeader.Write();
        std::memset(h, 0, sizeof iocr->m_abFrameHeader);
        std::memcpy(h, destination, 6);
        if (m_pStation) std::memcpy(h + 6, m_pStation->m_abMac, 6);
        // Offset of the LT field: 12 right after the two MACs, or 16 behind the 4-byte tag. The
        // header then ends at 16 or 20.
        uint32_t at = 12;
        if (!rtc3) {
            StoreBe16(h + 12, kVlanTpid);
            StoreBe16(h + 14, kVlanTagControl);
            at = 16;
        }
        StoreBe16(h + at, f.lt);
        StoreBe16(h + at + 2, f.frameId);
        iocr->m_nHeaderLength.Set(uint16_t(at + 4));
        // Header, data and 4 trailing bytes: 40 data bytes make 64 with the tag and 60 for class
        // 3.
        iocr->m_nFrameLength.Set(uint16_t(iocr->m_nHeaderLength + f.dataLength + 4));
        if (m_pStack->m_dwModeFlags & (kPnModeHardware | kPnModeTerminal)) {
            // A CR set up before still owns a frame; it is given back before its pointer is
            // overwritten.
            if (iocr->m_pFrame) m_pStack->FreeMessage(iocr->m_pFrame);
            iocr->m_pFrame = static_cast<uint8_t*>(m_pStack->AllocMessage(iocr->m_nFrameLength));
            if (iocr->m_pFrame) {
                // Only the header is copied in; data and trailing bytes start as zero.
                std::memset(iocr->m_pFrame, 0, iocr->m_nFrameLength);
                std::memcpy(iocr->m_pFrame, h, iocr->m_nHeaderLength);
            }
        }
        // Comes after the header and frame are set up, because CheckIocrFrameOffsets later reads
        // input offsets relative to them.
        MatchIoDataObjects(1, ar, iocr, f.apis, apiList, cbList);
        iocr->m_nState = kIocrStateConfigured;
        m_pStack->m_nRepeatLimit = uint8_t(m_pStack->m_nRepeatLimit + 2);
    } else {
        // An ID already in the CR is kept if it fits the class; otherwise one is built from the AR
        // index: AR 2 gets 0xC002 for class 1 or 4 and 0x8002 for class 2. Classes 3 and 5 use the
        // ID from the block.
        const uint16_t preassigned = Swap16(iocr->m_wFrameId);
        uint16_t frameId = f.frameId;
        if (f.rtClass == 1 || f.rtClass == 4)
            frameId = PnFrameIdFitsRtClass(1, preassigned) ? preassigned : uint16_t(0xC000 + arIndex);
        else if (f.rtClass == 2)
            frameId = PnFrameIdFitsRtClass(2, preassigned) ? preassigned : uint16_t(0x8000 + arIndex);
        iocr->m_wFrameId = Swap16(frameId);
        iocr->m_wWatchdogFactor = f.watchdog;
        iocr->m_wDataHoldFactor = f.dataHold;
        // Equal to an untagged frame in the input branch, 16 header and 4 trailing bytes: 40 data
        // bytes make 60.
        iocr->m_nFrameLength.Set(uint16_t(f.dataLength + 20));
        MatchIoDataObjects(0, ar, iocr, f.apis, apiList, cbList);
        iocr->m_nState = kIocrStateConfigured;
    }
}

namespace {

// One side of the frame-offset check over a list of entries; offsetOf gives an entry's offset, cbOf
// its data length (none for IOCS).
template <class OffsetOf, class LengthOf>
bool OffsetsFit(SubmoduleEntry* const* entries, uint32_t count, uint32_t dataLength, uint32_t headerLength,
                OffsetOf offsetOf, LengthOf lengthOf)
{
    bool havePrevious = false;
    uint32_t previous = 0;
    bool previousDiscards = false;
    for (uint32_t k = 0; entries && k < count; ++k) {
        const SubmoduleEntry* e = entries[k];
        if (!e) continue;
        const uint32_t raw = offsetOf(e);
        // An offset inside the header is refused here, before the subtraction could wrap.
        if (raw < headerLength) return false;
        const uint32_t offset = raw - headerLength;
        const bool discards = (Swap16(e->m_wSubmoduleProperties) & 0x20) != 0;
        // One status byte follows the data unless property bit 0x20 is set. With 40 data bytes, an
        // entry of length 1 fits at offset 38 (38 + 1 + 1 = 40) but not at 39.
        const uint64_t end = uint64_t(offset) + lengthOf(e) + (discards ? 0 : 1);
        if (end > dataLength) return false;
        // Compared with the last non-null entry only. Sharing its offset is allowed when that
        // entry had bit 0x20 set and so took no status byte.
        if (havePrevious && offset == previous && !previousDiscards) return false;
        havePrevious = true;
        previous = offset;
        previousDiscards = discards;
    }
    return true;
}

}  // namespace

// Needs the object lists and expected lengths, so it runs once all blocks are in. The first misfit
// ends the check: 0x18 reports a data object, 0x1C an IOCS entry.
void CPnCm::CheckIocrFrameOffsets(uint8_t arIndex, PnioStatus* pStatus)
{
    if (PnioStatusIsError(*pStatus) || !m_pArs || arIndex >= m_nArCount) return;
    ArEntry* ar = &m_pArs[arIndex];
    auto zero = [](const SubmoduleEntry*) { return uint32_t(0); };
    for (uint32_t i = 0; ar->m_pOutputCrs && i < ar->m_nOutputCrCount; ++i) {
        const IocrEntry& cr = ar->m_pOutputCrs[i];
        if (!OffsetsFit(
                cr.m_ppDataObjects, cr.m_nDataObjectCount, cr.m_wDataLength, 0,
                [](const SubmoduleEntry* e) { return uint32_t(e->m_wOutputOffset); },
                [](const SubmoduleEntry* e) { return e->m_dwExpectedOutputLength; })) {
            PnioSetBlockError(pStatus, kPnioCode1IocrBlock, 0x18);
            return;
        }
        if (!OffsetsFit(
                cr.m_ppIocsObjects, cr.m_nIocsCount, cr.m_wDataLength, 0,
                [](const SubmoduleEntry* e) { return uint32_t(e->m_wOutputIocsOffset); }, zero)) {
            PnioSetBlockError(pStatus, kPnioCode1IocrBlock, 0x1C);
            return;
        }
    }
    for (uint32_t i = 0; ar->m_pInputCrs && i < ar->m_nInputCrCount; ++i) {
        const IocrEntry& cr = ar->m_pInputCrs[i];
        // With a frame buffer, input offsets count from the start of the frame: raw offset 20
        // behind a tagged header is data offset 0. Without one they count from the data, as output
        // offsets do.
        const uint32_t header = cr.m_pFrame ? cr.m_nHeaderLength : 0;
        if (!OffsetsFit(
                cr.m_ppDataObjects, cr.m_nDataObjectCount, cr.m_wDataLength, header,
                [](const SubmoduleEntry* e) { return uint32_t(e->m_wInputOffset); },
                [](const SubmoduleEntry* e) { return e->m_dwExpectedInputLength; })) {
            PnioSetBlockError(pStatus, kPnioCode1IocrBlock, 0x18);
            return;
        }
        if (!OffsetsFit(
                cr.m_ppIocsObjects, cr.m_nIocsCount, cr.m_wDataLength, header,
                [](const SubmoduleEntry* e) { return uint32_t(e->m_wInputIocsOffset); }, zero)) {
            PnioSetBlockError(pStatus, kPnioCode1IocrBlock, 0x1C);
            return;
        }
    }
}

// Both ends of a range belong to it. An ID such as 0xBC00 fits no class, and an unlisted class
// fits no ID. The range of class 5 lies within that of class 3.
bool PnFrameIdFitsRtClass(uint32_t rtClass, uint16_t frameId)
{
    switch (rtClass) {
        case 1:
        case 4:
            return frameId >= 0xC000 && frameId <= 0xF7FF;
        case 2:
            return frameId >= 0x8000 && frameId <= 0xBBFF;
        case 3:
            return frameId >= 0x0100 && frameId <= 0x0FFF;
        case 5:
            return frameId >= 0x0100 && frameId <= 0x04FF;
        default:
            return false;
    }
}
