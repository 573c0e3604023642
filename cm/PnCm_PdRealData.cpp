// PDRealData (0xF841) as read from a device: the port names and peers it reports are kept in the device
// station's port submodules for topology. Every step is bounded by its block and by the record.
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/BoundedBuffer.h"

namespace {

constexpr uint16_t kIndexPdRealData = 0xF841;
constexpr uint16_t kBlockPortDataReal = 0x020F;
constexpr uint32_t kBlockHeader = 4;
constexpr uint32_t kOuterSlotOffset = 12;
constexpr uint32_t kOuterBodyOffset = 16;
constexpr uint32_t kOwnNameOffset = 12;
constexpr uint32_t kMaxPeers = 4;
constexpr uint32_t kMacSize = 6;
constexpr uint32_t kLineDelaySize = 4;
constexpr uint32_t kPeerTail = 12;  // line delay, MAC and padding

// Aligns the reader to 4 bytes from the start of its block.
bool Align4(CBoundedReader& r) { return r.Skip((4 - r.Offset() % 4) % 4); }

// A length byte and that many bytes, in place.
const uint8_t* Name(CBoundedReader& r, uint8_t& length)
{
    if (!r.U8(length)) return nullptr;
    return length ? r.Take(length) : r.Take(0);
}

}  // namespace

static CPnPortSubmodule* FindPortSubmodule(CPnStation* station, uint16_t slot, uint16_t subslot)
{
    for (uint16_t i = 0; station && station->m_ppPortSubmodules && i < station->m_nPortSubmodules; ++i) {
        CPnPortSubmodule* p = station->m_ppPortSubmodules[i];
        if (p && p->m_pSubmodule && p->m_pSubmodule->m_wSlot == slot && p->m_pSubmodule->m_wSubslot == subslot)
            return p;
    }
    return nullptr;
}

// One PDPortDataReal block (from its block type, cb bytes) into the port submodule.
static void TakePortDataReal(CPnStack* stack, CPnPortSubmodule* port, const uint8_t* block, uint32_t cb)
{
    for (uint16_t i = 0; i < kMaxPeers; ++i) port->ClearNeighbour(i);
    CBoundedReader r(block, cb);
    uint8_t length = 0;
    if (!r.Seek(kOwnNameOffset)) return;
    const uint8_t* own = Name(r, length);
    if (!own) return;
    uint32_t cbOwn = port->m_cbSnmpPortId;
    stack->ReplaceBlob(own, length, &port->m_pSnmpPortId, &cbOwn);
    port->m_cbSnmpPortId = uint16_t(cbOwn);
    uint8_t peers = 0;
    if (!r.U8(peers)) return;
    // Peers beyond the four neighbour entries have no place and are not read.
    for (uint32_t n = 0; n < peers && n < kMaxPeers; ++n) {
        uint8_t cbPort = 0, cbStation = 0;
        const uint8_t* peerPort = nullptr;
        const uint8_t* peerStation = nullptr;
        if (!Align4(r) || !(peerPort = Name(r, cbPort)) || !(peerStation = Name(r, cbStation)) || !Align4(r) ||
            !r.Skip(kLineDelaySize) || !r.Need(kMacSize))
            return;
        const uint8_t* mac = r.Take(kMacSize);
        if (!r.Skip(kPeerTail - kLineDelaySize - kMacSize)) r.Seek(r.Size());
        PnPortNeighbour& nb = port->m_aNeighbours[n];
        uint8_t* text = nullptr;
        uint32_t cbText = 0;
        stack->ReplaceBlob(peerPort, cbPort, &text, &cbText);
        nb.SetPointer(PnPortNeighbour::kPortId, text);
        nb.SetU16(PnPortNeighbour::kPortIdLength, uint16_t(cbText));
        text = nullptr;
        cbText = 0;
        stack->ReplaceBlob(peerStation, cbStation, &text, &cbText);
        nb.SetPointer(PnPortNeighbour::kChassisId, text);
        nb.SetU16(PnPortNeighbour::kChassisIdLength, uint16_t(cbText));
        std::memcpy(nb.Bytes() + PnPortNeighbour::kChassisMac, mac, kMacSize);
        nb.SetU16(PnPortNeighbour::kSlot, uint16_t(n + 1));
    }
}

void CPnCm::EvaluatePdRealData(uint16_t index, const uint8_t* pData, uint32_t cbData)
{
    if (index != kIndexPdRealData || !pData || !m_pStack || !m_pStation) return;
    CBoundedReader record(pData, cbData);
    while (record.Remaining() >= kBlockHeader) {
        const uint8_t* head = pData + record.Offset();
        const uint32_t cbBlock = kBlockHeader + LoadBe16(head + 2);
        if (!record.Need(cbBlock)) return;
        CBoundedReader outer = record.Sub(cbBlock);
        if (!outer.Seek(kOuterSlotOffset)) continue;
        uint16_t slot = 0, subslot = 0;
        if (!outer.Be16(slot) || !outer.Be16(subslot) || !outer.Seek(kOuterBodyOffset)) continue;
        CPnPortSubmodule* port = FindPortSubmodule(m_pStation, slot, subslot);
        while (port && outer.Remaining() >= kBlockHeader) {
            const uint8_t* inner = head + outer.Offset();
            const uint32_t cbInner = kBlockHeader + LoadBe16(inner + 2);
            if (!outer.Skip(cbInner)) break;
            if (LoadBe16(inner) == kBlockPortDataReal) TakePortDataReal(m_pStack, port, inner, cbInner);
        }
    }
}
