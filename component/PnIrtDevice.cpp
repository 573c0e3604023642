// The values the IRT plan reads of a controller's device station (see PnIrtDevice.h).
#include "component/PnIrtDevice.h"
#include "cm/CmConfig.h"
#include "cm/PnCm.h"
#include "cm/PnPortBlock.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/ByteOrder.h"

namespace irtplan {

namespace {

// Gap values in ns. A gapA or gapB below its Usable bound is not taken as the start of the input
// frames; the default stands in once both fall short.
constexpr uint32_t kInputStartDefault = 5000;
constexpr uint32_t kGapAUsable = 1761;
constexpr uint32_t kGapBUsable = 1121;
constexpr uint32_t kGapBLead = 640;
constexpr uint32_t kGapMin = 1120;
constexpr uint16_t kIoTypeInput = 0x1;
constexpr uint16_t kIoTypeOutput = 0x2;

// Null when there is no CM table or its first slot is empty, so callers test the result in their
// loop conditions.
const CPnCm* FirstCm(const CPnStation& s)
{
    return s.m_ppCm && s.m_nCm ? s.m_ppCm[0] : nullptr;
}

// The IO type of a submodule's properties; a submodule configured without one takes the type its
// data lengths give, as the connect request declares it.
uint16_t IoType(const SubmoduleEntry& e)
{
    // The properties are held byte-swapped, so the swap comes before the mask: a stored 0x0100
    // gives 0x0001, input.
    const uint16_t type = Swap16(e.m_wSubmoduleProperties) & 0x3;
    if (type) return type;
    // The two lengths are named from the other side: m_dwOutputLength 4 with m_dwInputLength 0
    // gives input, both non-zero give 3, both zero give 0.
    return uint16_t((e.m_dwOutputLength ? kIoTypeInput : 0) | (e.m_dwInputLength ? kIoTypeOutput : 0));
}

}  // namespace

Device ReadDevice(const CPnStation& s)
{
    Device d;
    const CPnCm* cm = FirstCm(s);
    for (uint16_t i = 0; cm && cm->m_pSubmodules && i < cm->m_nSubmoduleCount; ++i) {
        const SubmoduleEntry& e = cm->m_pSubmodules[i];
        // An interface submodule without its block is passed over and the search goes on. When
        // none has one, the device keeps its zero defaults and hasIrRecord stays false.
        if (!(e.m_wKind & kSubmoduleKindInterface) || !e.m_pInterfaceBlock1) continue;
        const uint8_t* b = e.m_pInterfaceBlock1;
        d.bridgeDelay = LoadLe16(b + interfaceblock::kMaxBridgeDelay);
        d.syncFlags = LoadLe16(b + interfaceblock::kSyncFlags);
        d.forwarding = LoadLe16(b + interfaceblock::kForwardingDelay);
        d.gapA = LoadLe16(b + interfaceblock::kGapA);
        d.gapB = LoadLe16(b + interfaceblock::kGapB);
        d.hasIrRecord = true;
        break;
    }
    return d;
}

Port ReadPort(const CPnPortSubmodule* sub)
{
    Port p;
    if (!sub) return p;
    const uint8_t* b = sub->m_pSubmodule ? sub->m_pSubmodule->m_pPortBlock : nullptr;
    if (b) {
        p.value = LoadLe16(b + portblock::kMaxPortTxDelay);
        p.lineDelay = LoadLe16(b + portblock::kMaxPortRxDelay);
        p.cable = LoadLe16(b + portblock::kCableLength);
    }
    // Zero counts as not configured, which also covers a port without a block. Only the first
    // neighbour entry is asked.
    if (p.cable == 0) {
        // The cable delay the device measured on the port, in whole metres rounded up.
        const uint64_t ns = sub->m_aNeighbourTlvs[0].dwCableDelay;
        // 12 ns give (12 + 4) / 5 = 3 m, and 0 stays 0. The 64-bit sum keeps a large delay from
        // wrapping.
        p.cable = uint32_t((ns + kNsPerCableMetre - 1) / kNsPerCableMetre);
    }
    return p;
}

CPnPortSubmodule* PortByNumber(const CPnStation& s, uint32_t n)
{
    for (uint16_t i = 0; s.m_ppPortSubmodules && i < s.m_nPortSubmodules; ++i) {
        CPnPortSubmodule* sub = s.m_ppPortSubmodules[i];
        // m_nPortIndex counts from 0, so number 1 finds index 0; empty slots are skipped.
        if (sub && uint32_t(sub->m_nPortIndex) + 1 == n) return sub;
    }
    return nullptr;
}

// Each submodule adds its data and one status byte in the direction it serves, and one status byte
// alone in the other. An input submodule of 4 bytes and an output submodule of 2 give 5 + 1 = 6
// for input and 1 + 3 = 4 for output, both then raised to 40.
uint32_t FrameLength(const CPnStation& s, bool output)
{
    uint64_t length = 0;
    const CPnCm* cm = FirstCm(s);
    for (uint16_t i = 0; cm && cm->m_pSubmodules && i < cm->m_nSubmoduleCount; ++i) {
        const SubmoduleEntry& e = cm->m_pSubmodules[i];
        const uint16_t type = IoType(e);
        if (output)
            length += (type & kIoTypeOutput) ? uint64_t(e.m_dwInputLength) + 1 : 1;
        else
            length += (type & kIoTypeInput) || type == 0 ? uint64_t(e.m_dwOutputLength) + 1 : 1;
    }
    if (length < kMinFrameLength) return kMinFrameLength;
    // The sum is 64 bits wide, so it is still right when it is cut to the 16-bit maximum here.
    return length > 0xFFFF ? 0xFFFF : uint32_t(length);
}

uint32_t InputStart(const Device& d)
{
    if (!d.hasIrRecord) return kInputStartDefault;
    // gapA is preferred. With gapA 0, a gapB of 1121 gives 1121 + 640 = 1761, the same value at
    // which gapA becomes usable, while 1120 gives the default 5000.
    if (d.gapA >= kGapAUsable) return d.gapA;
    return d.gapB < kGapBUsable ? kInputStartDefault : d.gapB + kGapBLead;
}

uint32_t ReceiveGap(const Device& d)
{
    // No test of hasIrRecord is needed: without a record both gaps are 0 and the result is
    // kGapMin.
    if (d.gapA >= kGapAUsable) return d.gapA;
    return d.gapB > kGapMin ? d.gapB : kGapMin;
}

bool Append(PnIrFrameEntry* table, uint16_t* pCount, uint32_t capacity, const PnIrFrameEntry& e)
{
    // A full table leaves both the entries and the count as they were.
    if (*pCount >= capacity) return false;
    table[(*pCount)++] = e;
    return true;
}

}  // namespace irtplan
