// The controller's Connect: the endpoint an AR connects over, and the request with its AR, IOCR,
// expected-submodule, alarm CR and info blocks. The IOCR blocks lay out the frames in the order of the
// real submodule table; the offsets go to the submodules, where the cyclic send and receive paths find
// them (provider data and IOCS of the output CR, consumer data of the input CR).
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmResponder.h"
#include "cm/PnRpcActivity.h"
#include "component/PnConsumerPlan.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "framework/BoundedBuffer.h"
#include "net/PnPort.h"

namespace {

constexpr uint16_t kActivityTimeoutFactor = 600;
constexpr uint16_t kPnioUdpPort = 0x8894;
constexpr uint16_t kEtherTypeRt = 0x8892;
constexpr uint32_t kArPropertiesDefault = 0x00000011;
constexpr uint32_t kArPropertiesKind6And7 = 0x70000011;
constexpr uint32_t kArPropertiesAdvanced = 0x40000011;
constexpr uint32_t kArPropertyBit29 = 0x20000000;
constexpr uint16_t kOptionAdvancedRtc3 = 0x4;
constexpr uint16_t kOptionAdvancedRtc2 = 0x80;
constexpr uint16_t kOptionBit29 = 0x400;
constexpr uint16_t kOptionBit27 = 0x100;
constexpr uint16_t kFlags2Bit27 = 0x2000;
constexpr uint32_t kInterfaceOptionWord = 0;  // offset of the option word in the interface block
// Shorter data is padded up to this: 40 bytes with a 20-byte header and 4 more bytes make 64, the
// smallest Ethernet frame.
constexpr uint16_t kMinDataLength = 40;
constexpr uint16_t kDefaultPhase = 1;
constexpr uint16_t kDefaultWatchdog = 3;
constexpr uint32_t kDefaultSendOffset = 5000;
constexpr uint32_t kNoSendOffset = 0xFFFFFFFF;
constexpr uint32_t kMaxFrameSendOffset = 3999999;  // what a device accepts
constexpr uint16_t kMaxAlarmData = 256;
constexpr uint16_t kSrDataHoldFactor = 1000;
constexpr uint16_t kEventConnectSent = 5;
constexpr uint32_t kHostEventConnectSent = 24;
constexpr uint16_t kOperatingKindRt = 0;
constexpr uint8_t kEventClassInfo = 0;
constexpr uint8_t kIoxsGood = 0x80;

constexpr uint8_t kInitiatorUuidHead[10] = {0xDE, 0xA0, 0x00, 0x00, 0x6C, 0x97, 0x11, 0xD1, 0x82, 0x71};

}  // namespace

// Writes the AR block at the writer's current position. The single writes are not checked; the
// result comes from asking the writer once at the end. The name and MAC are those of station 0,
// the controller's side, not of the device being connected.
bool PnWriteArBlockReq(CBoundedWriter& w, const ArEntry& ar, const CPnStation& station0, uint16_t arType,
                       uint32_t properties, bool advancedRsi)
{
    const uint32_t cbOwnName =
        uint32_t(strnlen(station0.m_Texts.szNameOfStation, sizeof station0.m_Texts.szNameOfStation));
    w.Be16(kBlockArReq);
    // The block length leaves out its own type and length fields: 54 bytes from the version to the
    // name length, then the name. A name of 10 characters gives 64.
    w.Be16(uint16_t(54 + cbOwnName));
    w.U8(1);
    w.U8(0);
    w.Be16(arType);
    w.Bytes(ar.m_ARUUID, 16);
    // The session key is already stored in wire order, so it is copied as bytes; Be16 would swap
    // it a second time.
    w.Bytes(&ar.m_wSessionKey, 2);
    w.Bytes(station0.m_abMac, 6);
    // DEA00000-6C97-11D1-8271-<instance 0>-<device id>-<vendor id> of station 0 (DEA00001 for an advanced
    // start-up over RSI).
    w.Bytes(kInitiatorUuidHead, 3);
    // This byte takes the place of index 3 of the head, which is why the head is written as 3
    // bytes and then 6 from index 4.
    w.U8(advancedRsi ? 0x01 : 0x00);
    w.Bytes(kInitiatorUuidHead + 4, 6);
    w.Be16(0);
    w.Be16(station0.m_wDeviceId);
    w.Be16(station0.m_wVendorId);
    w.Be32(properties);
    w.Be16(kActivityTimeoutFactor);
    w.Be16(kEtherTypeRt);
    w.Be16(uint16_t(cbOwnName));
    w.Bytes(station0.m_Texts.szNameOfStation, cbOwnName);
    return !w.Failed();
}

// Picks the RT class from the operating kind first and from the FrameID, in host order, only if
// the kind does not settle it. For example, 0xC000 gives class 4 with kind 3 but class 1 with kind
// 2, and kind 8 fixes the class of its input CR only.
uint8_t PnConnectRtClass(uint16_t operatingKind, uint16_t frameId, bool inputCr)
{
    if (operatingKind == 6 || operatingKind == 7) return 5;
    if (operatingKind == 5) return 2;
    if (operatingKind == 8 && inputCr) return 6;
    if (frameId >= 0x0100 && frameId <= 0x47FF) return 3;
    if (frameId >= 0xC000 && frameId <= 0xF7FF && operatingKind == 3) return 4;
    if (frameId >= 0x8000 && frameId <= 0xBFFF) return 2;
    return 1;
}

// The top three bits of the result are the VLAN priority: 0xC000 is priority 6, 0xA000 is 5,
// 0x6000 is 3 and 0x4000 is 2.
uint16_t PnConnectTagHeader(uint16_t operatingKind, bool inputCr)
{
    switch (operatingKind) {
        case 5:
            return 0x6000;
        case 6:
            return 0xA000;
        case 8:
            return inputCr ? 0xC000 : 0x4000;
        default:
            return 0xC000;
    }
}

// A submodule contributes a data object to the CR that carries its data (or to the input CR when it has
// none) and an IOCS to the other one.
static bool SendsInputs(const SubmoduleEntry& s)
{
    // Mind the direction of the names: m_dwOutputLength counts the bytes carried by the input CR,
    // m_dwInputLength those carried by the output CR. A submodule with neither still counts here,
    // with a data object of length 0, so that its status byte has a place in the input CR.
    return s.m_dwOutputLength != 0 || s.m_dwInputLength == 0;
}
static bool TakesOutputs(const SubmoduleEntry& s)
{
    return s.m_dwInputLength != 0;
}

// Writes one IOCR block and, in the same pass, records the layout in the submodules and the IOCR,
// so that the request and the cyclic paths use the same offsets. Returns the bytes written, or 0
// on failure. The submodule offsets are set while the block is being written, so they may already
// have changed when 0 is returned.
uint32_t CPnCm::WriteIocrBlockReq(ArEntry* pAr, IocrEntry* pCr, bool inputCr, uint8_t* pOut, uint32_t cbOut)
{
    PnSubmoduleLayoutChanged();  // the receive path's copy plans hold no longer
    PnProviderSourcesChanged();  // nor the provider plans: the IOPS and IOCS are set below
    CPnStation* device = m_pStation;
    CPnStack* stack = m_pStack;
    if (!pCr || !device || !stack) return 0;
    const uint16_t kind = device->m_nOperatingKind;
    // The IOCR keeps its FrameID in wire order; the class choice and the writer need it in host
    // order.
    const uint16_t frameId = Swap16(pCr->m_wFrameId);
    // A zero in the device's timing values means not configured and selects the default. The send
    // clock counts in units of 31.25 us, so 32 is 1 ms.
    const uint16_t sendClock = uint16_t(device->m_dwSendClockFactor ? device->m_dwSendClockFactor : 32);
    const uint16_t reduction = device->m_wReduction ? device->m_wReduction : 1;
    const uint16_t phase = device->m_wTimingA ? device->m_wTimingA : kDefaultPhase;
    const uint16_t watchdog = device->m_wTimingB ? device->m_wTimingB : kDefaultWatchdog;

    CBoundedWriter w(pOut, cbOut);
    w.Be16(kBlockIocrReq);
    // The block length, the data length and the API count are known only after the walk over the
    // submodules; their places are reserved here and filled at the end.
    uint8_t* length = w.Reserve(2);
    w.U8(1);
    w.U8(0);
    w.Be16(inputCr ? 1 : 2);
    // The reference repeats the type number, 1 for input and 2 for output. The device's answer is
    // matched by this reference.
    w.Be16(inputCr ? 1 : 2);
    w.Be16(kEtherTypeRt);
    w.Be32(PnConnectRtClass(kind, frameId, inputCr));
    uint8_t* dataLength = w.Reserve(2);
    w.Be16(frameId);
    w.Be16(sendClock);
    w.Be16(reduction);
    w.Be16(phase);
    w.Be16(0);
    // An IRT device's frames go at the offsets the IRT plan gave them (the input frame's send, the
    // output frame's arrival), a frame the plan did not reach at the default.
    uint32_t sendOffset = kNoSendOffset;
    if (kind == 2) {
        const PnIrSummary::Frame& planned = device->m_IrSummary.aFrames[inputCr ? 0 : 1];
        // Both FrameIDs are compared as stored, without a swap. An offset of 0 or one above
        // 3999999 counts as not planned and gives way to 5000.
        const bool inPlan = planned.wFrameId == pCr->m_wFrameId && planned.dwFrameSendOffset != 0 &&
                            planned.dwFrameSendOffset <= kMaxFrameSendOffset;
        sendOffset = inPlan ? planned.dwFrameSendOffset : kDefaultSendOffset;
    }
    w.Be32(sendOffset);
    w.Be16(watchdog);
    // The same factor goes out twice, first as watchdog and then as data hold factor; the IOCR
    // gets both from the same value below.
    w.Be16(watchdog);
    const uint16_t tag = PnConnectTagHeader(kind, inputCr);
    w.Be16(tag);
    w.Bytes(pCr->m_abMulticastMac, 6);
    uint8_t* apiCount = w.Reserve(2);
    // The reserved places are later written through plain pointers, so a full buffer has to end
    // the method here.
    if (w.Failed()) return 0;

    uint16_t apis = 0;
    uint32_t offset = 0;
    uint16_t dataObjects = 0, iocs = 0;
    for (uint16_t a = 0; a < m_nApiCount && a < 10; ++a) {
        const uint32_t api = m_adwApis[a];
        // The entries of one API: data objects first, then the IOCS entries, offsets in table order.
        uint16_t nData = 0, nIocs = 0;
        // The counts stand in front of the arrays, so the table is walked twice: once to count and
        // once to fill. Both walks must use the same conditions, or the fill would run past the
        // reserved space.
        for (uint16_t i = 0; i < m_nSubmoduleCount; ++i) {
            const SubmoduleEntry& s = m_pSubmodules[i];
            if (s.m_dwApi != api) continue;
            if (inputCr ? SendsInputs(s) : TakesOutputs(s)) ++nData;
            if (inputCr ? TakesOutputs(s) : SendsInputs(s)) ++nIocs;
        }
        // An API without submodules is left out and not counted.
        if (!nData && !nIocs) continue;
        ++apis;
        w.Be32(api);
        w.Be16(nData);
        uint8_t* dataAt = w.Reserve(6u * nData);
        w.Be16(nIocs);
        uint8_t* iocsAt = w.Reserve(6u * nIocs);
        if (w.Failed()) return 0;
        // One offset runs through both arrays and on across the APIs. Take A with 4 bytes for the
        // input CR and B with 2 bytes for the output CR: in the input CR A's data is at 0 and B's
        // IOCS at 5, 6 bytes in all; in the output CR A's IOCS is at 0 and B's data at 1, 4 bytes
        // in all.
        for (uint16_t i = 0; i < m_nSubmoduleCount; ++i) {
            SubmoduleEntry& s = m_pSubmodules[i];
            if (s.m_dwApi != api) continue;
            if (inputCr ? SendsInputs(s) : TakesOutputs(s)) {
                StoreBe16(dataAt, s.m_wSlot);
                StoreBe16(dataAt + 2, s.m_wSubslot);
                StoreBe16(dataAt + 4, uint16_t(offset));
                dataAt += 6;
                if (inputCr) {
                    s.m_wOutputOffset = uint16_t(offset);
                } else {
                    s.m_wInputOffset = uint16_t(offset);
                    // The controller is the provider of the output CR, so its own provider status
                    // starts as good; the same holds for the IOCS it sends there.
                    s.m_bIops = kIoxsGood;
                }
                // The list holds pointers into the submodule table itself, so the table must not
                // move while the IOCR uses them. Without a list nothing is counted, and the IOCR's
                // object count becomes 0.
                if (pCr->m_ppDataObjects && dataObjects < m_nSubmoduleCount) pCr->m_ppDataObjects[dataObjects++] = &s;
                // The added byte is the IOPS, which directly follows the data.
                offset += (inputCr ? s.m_dwOutputLength : s.m_dwInputLength) + 1;
            }
            if (inputCr ? TakesOutputs(s) : SendsInputs(s)) {
                StoreBe16(iocsAt, s.m_wSlot);
                StoreBe16(iocsAt + 2, s.m_wSubslot);
                StoreBe16(iocsAt + 4, uint16_t(offset));
                iocsAt += 6;
                if (inputCr) {
                    s.m_wOutputIocsOffset = uint16_t(offset);
                } else {
                    s.m_wInputIocsOffset = uint16_t(offset);
                    s.m_bIocs = kIoxsGood;
                }
                if (pCr->m_ppIocsObjects && iocs < m_nSubmoduleCount) pCr->m_ppIocsObjects[iocs++] = &s;
                offset += 1;
            }
        }
    }
    // Offsets are 16-bit in the block, so a larger layout cannot be expressed and the block is
    // given up.
    if (offset > 0xFFFF) return 0;
    const uint16_t cbData = offset < kMinDataLength ? kMinDataLength : uint16_t(offset);
    StoreBe16(dataLength, cbData);
    StoreBe16(apiCount, apis);
    // Type and length themselves, 4 bytes, are not part of the block length.
    StoreBe16(length, uint16_t(w.Offset() - 4));

    // The IOCR takes what the block asked for.
    pCr->m_wIocrReference = Swap16(inputCr ? 1 : 2);
    pCr->m_wDataLength.Set(cbData);
    pCr->m_nDataObjectCount.Set(dataObjects);
    pCr->m_nIocsCount.Set(iocs);
    pCr->m_dwIocrProperties = Swap32(PnConnectRtClass(kind, frameId, inputCr));
    const uint32_t cycleUs = stack->m_nCycleTimeUs;
    // Send clock times reduction in units of 31250 ns, turned into stack cycles: 32 x 1 is 1000
    // us, which is 4 cycles of 250 us. The product is formed in 64 bits so that it cannot
    // overflow. A result of 0, from a period shorter than the cycle or an unset cycle time,
    // becomes 1.
    const uint32_t interval = cycleUs ? uint32_t(uint64_t(sendClock) * reduction * 31250 / 1000 / cycleUs) : 0;
    pCr->m_nUpdateInterval = uint16_t(interval == 0 ? 1 : (interval > 0xFFFF ? 0xFFFF : interval));
    if (kind == 2 && cycleUs) {
        // The number of stack cycles in 128 send clocks, since 4000000 is 128 x 31250: send clock
        // 32 with a 250 us cycle gives 512. Values below 128 are raised to 128, such as the 64
        // that send clock 16 gives with a 1000 us cycle.
        const uint32_t ratio = uint32_t(uint64_t(sendClock) * 4000000 / 1000 / cycleUs);
        pCr->m_nRtc3Ratio = uint16_t(ratio < 128 ? 128 : (ratio > 0xFFFF ? 0xFFFF : ratio));
    }
    pCr->m_wSendCycle = uint16_t(uint32_t(reduction) * sendClock);
    pCr->m_nPhase = phase;
    pCr->m_wWatchdogFactor = watchdog;
    pCr->m_wDataHoldFactor = watchdog;
    if (!inputCr) pCr->m_nTagPriority = uint16_t(tag >> 13);
    // While no header length is set, the tagged form of 20 bytes is assumed. The response check
    // computes the length again once the final header is known.
    pCr->m_nFrameLength.Set(uint16_t(cbData + (pCr->m_nHeaderLength ? pCr->m_nHeaderLength : 20) + 4));
    (void)pAr;
    return uint32_t(w.Offset());
}

// Goes from slot to API to submodule, so a slot used by several APIs gets one block with several
// API entries. Returns the bytes written; 0 stands for a full buffer and also for a slot list that
// yields no block, and the caller gives up the connect in both cases.
uint32_t CPnCm::WriteExpectedSubmoduleBlocks(uint8_t* pOut, uint32_t cbOut)
{
    CBoundedWriter w(pOut, cbOut);
    for (uint16_t k = 0; m_pSlots && k < m_nSlotCount; ++k) {
        const uint16_t slot = m_pSlots[k];
        if (slot == 0xFFFF) continue;
        // The writer runs on over all slots, so each block's length is measured from its own
        // start.
        const size_t start = w.Offset();
        w.Be16(kBlockExpectedReq);
        uint8_t* length = w.Reserve(2);
        w.U8(1);
        w.U8(0);
        uint8_t* apiCount = w.Reserve(2);
        if (w.Failed()) return 0;
        uint16_t apis = 0;
        for (uint16_t a = 0; a < m_nApiCount && a < 10; ++a) {
            const uint32_t api = m_adwApis[a];
            const SubmoduleEntry* first = nullptr;
            uint16_t count = 0;
            for (uint16_t i = 0; i < m_nSubmoduleCount; ++i) {
                const SubmoduleEntry& s = m_pSubmodules[i];
                if (s.m_wSlot != slot || s.m_dwApi != api) continue;
                // The module ident is sent once per slot and API and is taken from the first
                // matching entry in table order.
                if (!first) first = &s;
                ++count;
            }
            if (!first) continue;
            ++apis;
            w.Be32(api);
            w.Be16(slot);
            w.Be32(first->m_dwModuleIdent);
            w.Be16(0);  // ModuleProperties
            w.Be16(count);
            for (uint16_t i = 0; i < m_nSubmoduleCount; ++i) {
                const SubmoduleEntry& s = m_pSubmodules[i];
                if (s.m_wSlot != slot || s.m_dwApi != api) continue;
                w.Be16(s.m_wSubslot);
                w.Be32(s.m_dwSubmoduleIdent);
                // Type: 0 no data, 1 input, 2 output, 3 both; the kept properties add their other bits.
                const uint16_t type = uint16_t((s.m_dwOutputLength ? 1 : 0) | (s.m_dwInputLength ? 2 : 0));
                // The two low bits are replaced, not added to: kept properties of 0x0006 on a
                // submodule that only sends to the controller become 0x0005.
                w.Be16(uint16_t((Swap16(s.m_wSubmoduleProperties) & ~0x3u) | type));
                // A submodule without data has type 0 but still gets an input description, of
                // length 0, matching its empty data object in the input CR. The two ones are the
                // sizes of its status bytes, as counted in the IOCR layout.
                if (SendsInputs(s)) {
                    w.Be16(0x0001);
                    w.Be16(uint16_t(s.m_dwOutputLength));
                    w.U8(1);
                    w.U8(1);
                }
                if (TakesOutputs(s)) {
                    w.Be16(0x0002);
                    w.Be16(uint16_t(s.m_dwInputLength));
                    w.U8(1);
                    w.U8(1);
                }
            }
        }
        if (w.Failed()) return 0;
        StoreBe16(apiCount, apis);
        StoreBe16(length, uint16_t(w.Offset() - start - 4));
    }
    return w.Failed() ? 0 : uint32_t(w.Offset());
}

// Sets up the AR, its IOCRs and its alarm CRs while writing the blocks, so the AR changes even if
// a later block does not fit and 0 is returned. The RSI flag of the AR must be settled before, as
// it alters the AR block.
uint32_t CPnCm::BuildConnectRequest(ArEntry* pAr, uint8_t* pOut, uint32_t cbOut, uint16_t localAlarmRef)
{
    if (!pAr || !pOut || !m_pStack || !m_pStation) return 0;
    CPnStation* station0 = m_pStack->GetStation(0);
    if (!station0) return 0;
    CPnStation* device = m_pStation;

    // The AR as this request sets it up.
    pAr->m_wSessionKey = Swap16(1);
    uint16_t arType = device->m_nOperatingKind == 2 ? kArTypeIocarRtc3 : kArTypeIocar;
    // A configured type of 0 means none and leaves the type derived from the operating kind. The
    // info blocks at the end follow the type chosen here.
    if (m_wConfiguredArType) arType = m_wConfiguredArType;
    pAr->m_wARType = Swap16(arType);
    // The response check later puts this address into the header of the output frames.
    std::memcpy(pAr->m_abPeerMac, device->m_abMac, 6);
    const uint32_t cbName = uint32_t(strnlen(device->m_Texts.szNameOfStation, sizeof device->m_Texts.szNameOfStation));
    // A longer name is cut so that the last byte stays zero.
    const uint32_t cbArName = cbName < sizeof pAr->m_szStationName - 1 ? cbName : sizeof pAr->m_szStationName - 1;
    std::memset(pAr->m_szStationName, 0, sizeof pAr->m_szStationName);
    std::memcpy(pAr->m_szStationName, device->m_Texts.szNameOfStation, cbArName);
    uint32_t properties = kArPropertiesDefault;
    const SubmoduleEntry* interface = FindInterfaceEntry();
    if (interface && interface->m_pInterfaceBlock1) {
        const uint16_t options = LoadLe16(interface->m_pInterfaceBlock1 + kInterfaceOptionWord);
        const uint16_t outFrameId = pAr->m_pOutputCrs ? Swap16(pAr->m_pOutputCrs->m_wFrameId) : 0;
        // The first match wins. RT class 3 needs the option bit and the stack's mode flag; the
        // other types need their option bit and an output FrameID from 0x8000 to 0xBFFF. With
        // 0xC000, for instance, the default properties stay.
        if (device->m_nOperatingKind == 6 || device->m_nOperatingKind == 7) {
            properties = kArPropertiesKind6And7;
        } else if (arType == kArTypeIocarRtc3 && (options & kOptionAdvancedRtc3) &&
                   (m_pStack->m_dwModeFlags & kPnModeIrtPlanSupported)) {
            properties = kArPropertiesAdvanced;
            m_bAdvancedStartup = true;
        } else if (arType != kArTypeIocarRtc3 && (options & kOptionAdvancedRtc2) && outFrameId >= 0x8000 &&
                   outFrameId <= 0xBFFF) {
            properties = kArPropertiesAdvanced;
        }
        // Depends on the start-up bit chosen above, so it cannot move in front of that choice.
        if ((options & kOptionBit29) && (properties & kArPropertyStartupAdvanced)) properties |= kArPropertyBit29;
        if ((device->m_wStationFlags2 & kFlags2Bit27) && (options & kOptionBit27)) properties |= kArPropertyBit27;
    }
    // Unlike the AR type, the properties stay in host order; later tests apply their masks
    // directly.
    pAr->m_dwARProperties = properties;

    CBoundedWriter w(pOut, cbOut);
    const bool advancedRsi = (pAr->m_dwFlags & kArFlagRsi) && (properties & kArPropertyStartupAdvanced);
    if (!PnWriteArBlockReq(w, *pAr, *station0, arType, properties, advancedRsi)) return 0;

    // Both IOCRs.
    uint32_t cb = WriteIocrBlockReq(pAr, pAr->m_pInputCrs, true, w.Current(), uint32_t(w.Remaining()));
    // The block was written by a writer of its own into the remaining room; reserving the same
    // number of bytes moves this writer past it.
    if (!cb || !w.Reserve(cb)) return 0;
    cb = WriteIocrBlockReq(pAr, pAr->m_pOutputCrs, false, w.Current(), uint32_t(w.Remaining()));
    if (!cb || !w.Reserve(cb)) return 0;

    // The expected submodules, one block per slot.
    cb = WriteExpectedSubmoduleBlocks(w.Current(), uint32_t(w.Remaining()));
    if (!cb || !w.Reserve(cb)) return 0;

    // AlarmCRBlockReq; both alarm CRs get their local side.
    w.Be16(kBlockAlarmCrReq);
    // 22 bytes follow the length field: version 2, type 2, EtherType 2, properties 4, and six
    // words of 2.
    w.Be16(22);
    w.U8(1);
    w.U8(0);
    w.Be16(1);
    w.Be16(kEtherTypeRt);
    w.Be32(0);
    w.Be16(1);  // RTATimeoutFactor
    w.Be16(3);  // RTARetries
    w.Be16(localAlarmRef);
    w.Be16(kMaxAlarmData);
    w.Be16(0xC000);
    w.Be16(0xA000);
    AlarmCrEntry* crs[2] = {pAr->m_pAlarmCrLow, pAr->m_pAlarmCrHigh};
    // Low and high share one local reference and differ in the tag, priority 5 for low and 6 for
    // high, just as the block states it. A missing alarm CR is skipped, but the block is sent all
    // the same.
    for (AlarmCrEntry* cr : crs) {
        if (!cr) continue;
        cr->m_pAr = pAr;
        cr->m_wLocalAlarmRef = Swap16(localAlarmRef);
        cr->m_wLt = Swap16(kEtherTypeRt);
        cr->m_wMaxAlarmDataLength = kMaxAlarmData;
        cr->m_nTimeout = 100000;
        cr->m_nRetries = cr->m_nRetriesLeft = 3;
        cr->m_wTag = Swap16(cr == pAr->m_pAlarmCrHigh ? 0xC000 : 0xA000);
    }

    // IRInfoBlock of an advanced RT class 3 start-up, SRInfoBlock of a system-redundancy AR.
    if (arType == kArTypeIocarRtc3 && (properties & kArPropertyStartupAdvanced)) {
        w.Be16(kBlockIrInfo);
        w.Be16(24);
        w.U8(1);
        w.U8(0);
        w.Be16(0);
        w.Bytes(m_pStack->m_abIrDataUuid, 16);
        w.Be16(0);
        w.Be16(0);
    }
    if (arType == kArTypeSystemRedundancy) {
        w.Be16(kBlockSrInfo);
        w.Be16(8);
        w.U8(1);
        w.U8(0);
        w.Be16(kSrDataHoldFactor);
        w.Be32(0);
        pAr->m_wSrDataHoldFactor = kSrDataHoldFactor;
        pAr->m_wSrProperties = 0;
    }
    return w.Failed() ? 0 : uint32_t(w.Offset());
}

// Binds a transport endpoint to the AR's UUID and sends nothing; SendConnectRequest later finds
// the endpoint by that UUID. Returns 0 if none is free or if one of the two tested flags is set on
// the station.
uint32_t CPnCm::StartConnect(ArEntry* pAr, uint32_t bNoExtraChannel, uint32_t bWithChannel3)
{
    (void)bNoExtraChannel, (void)bWithChannel3;
    if (!pAr || !m_pStation || !m_pStack) return 0;
    CPnStation* device = m_pStation;
    if (device->m_wStationFlags3 & (kStationFlags3Addressed | kStationFlags3IpHelperAnswer)) return 0;
    const bool rsi =
        (device->m_wStationFlags2 & kStationFlags2Rsi) && !(device->m_wStateFlags & kStationStateConnectWithoutRsi);
    if (rsi) {
        // An initiator still bound to this AR from an earlier connect ends its call; those of the
        // station's other ARs keep theirs.
        for (uint16_t i = 0; device->m_ppRsiInitiators && i < device->m_nRsiInitiators; ++i) {
            CPnRsiEndpoint* e = device->m_ppRsiInitiators[i];
            if (e && e->HasArUuid(pAr->m_ARUUID)) e->EndCall();
        }
        CPnRsiEndpoint* initiator = device->FindIdleRsiInitiator();
        if (!initiator || initiator->HasRemoteRef()) return 0;
        initiator->SetPeer(device->m_abMac, pnrsi::kNoEndpoint, pnrsi::kPurposeArTraffic);
        initiator->SetArUuid(pAr->m_ARUUID);
        initiator->m_nPort = device->m_nSendPort;
        pAr->m_wTransportRef = initiator->m_wLocalRef;
        pAr->m_dwFlags |= kArFlagRsi;
        pAr->m_dwFlags &= ~kArFlagPrmEndByRead;
        return 1;
    }
    CPnRpcActivity* activity = device->FindFreeRpcActivity(this, kRpcKindClient);
    if (!activity) return 0;
    uint8_t object[16];
    GetObjectUuid(object);
    // The object UUID is produced in wire order, while the call setup is given the host form.
    PnWireUuidToHost(object);
    activity->SetupCall(device->m_abMac, device->GetIpAddress(), kPnioUdpPort, nullptr, kUuidPnioDeviceInterface,
                        object);
    activity->SetArUuid(pAr->m_ARUUID);
    activity->m_nPortIndex = device->m_nSendPort;
    // Clears an RSI mark left from an earlier connect; otherwise SendConnectRequest would look for
    // an initiator instead of this activity.
    pAr->m_dwFlags &= ~(kArFlagRsi | kArFlagPrmEndByRead);
    return 1;
}

// Needs the endpoint that StartConnect bound. 0 means the request could not be built or sent.
uint32_t CPnCm::SendConnectRequest(ArEntry* pAr)
{
    if (!pAr || !m_pStack || !m_pStation) return 0;
    if (!m_pStack->GetStation(0) || m_pStack->m_nCycleTimeUs == 0) return 0;
    const bool rsi = (pAr->m_dwFlags & kArFlagRsi) != 0;
    CPnRsiEndpoint* initiator = rsi ? m_pStation->FindRsiInitiatorByArUuid(pAr->m_ARUUID) : nullptr;
    // With the endpoint gone nothing is sent, yet the result is 1, so 1 alone does not prove that
    // a request went out.
    if (rsi ? !initiator : !m_pStation->FindRpcActivityByArUuidAndKind(pAr->m_ARUUID, kRpcKindClient)) return 1;
    PnCmRequest request;
    if (!BeginRequest(pAr, kCmNdrArgsMaximum, true, &request)) return 0;
    // Over RSI the alarm CRs are known by the initiator's reference.
    uint16_t localRef = pAr->m_pAlarmCrLow ? Swap16(pAr->m_pAlarmCrLow->m_wLocalAlarmRef) : uint16_t(1);
    if (initiator) localRef = initiator->m_wLocalRef;
    const uint32_t cb = BuildConnectRequest(pAr, request.pArgs, request.cbRoom, localRef);
    if (!cb || !SendRequestBody(request, kCmOpConnect, cb)) return 0;

    if (m_pStack->IsHardwareVariant()) {
        const CPnStation* station0 = m_pStack->GetStation(0);
        PnCmHostEventName(m_pStack, kHostEventConnectSent, station0->m_Texts.szNameOfStation,
                          sizeof station0->m_Texts.szNameOfStation);
    }
    char name[sizeof pAr->m_szStationName + 1];
    const uint32_t cbName = PnCmCopyName(name, sizeof name, pAr->m_szStationName, sizeof pAr->m_szStationName);
    m_pStation->LogEvent(kEventConnectSent, kEventClassInfo, nullptr, 0, name, cbName);
    pAr->m_nPortIndex = m_pStation->m_nSendPort;
    // An RT device's frames go out through the port's own transmit window in timed operation; the IRT
    // plan of the port takes the mark back.
    if (m_pStation->m_nOperatingKind == kOperatingKindRt) {
        if (CPnPort* port = m_pStack->GetAdapterPort(pAr->m_nPortIndex)) port->m_wPortFlags |= kPnPortFlagOwnCyclicSend;
    }
    return 1;
}
