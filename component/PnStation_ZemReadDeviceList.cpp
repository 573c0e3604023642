// CPnStation::BuildDeviceList: the controller's device list of 0xF839. One routine serves both passes, so
// the size it reports is exactly what it writes.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kListHeader = 0x00010001;
constexpr uint16_t kRtEtherType = 34962;
constexpr uint16_t kOperatingKindSynced = 2;

// Counts every byte; copies only while the buffer has room.
class CListOut {
public:
    CListOut(uint8_t* p, uint32_t cb) : m_p(p), m_cb(p ? cb : 0) {}
    void Put(const void* data, uint32_t n)
    {
        if (m_p && m_pos + n <= m_cb) {
            if (data)
                std::memcpy(m_p + m_pos, data, n);
            else
                std::memset(m_p + m_pos, 0, n);
        }
        m_pos += n;
    }
    void U8(uint8_t v) { Put(&v, 1); }
    void Le16(uint16_t v)
    {
        uint8_t b[2];
        StoreLe16(b, v);
        Put(b, 2);
    }
    void Le32(uint32_t v)
    {
        uint8_t b[4];
        StoreLe32(b, v);
        Put(b, 4);
    }
    void Zero(uint32_t n) { Put(nullptr, n); }
    uint32_t Size() const { return m_pos; }
    bool Overflowed() const { return m_p && m_pos > m_cb; }

private:
    uint8_t* m_p;
    uint32_t m_cb;
    uint32_t m_pos = 0;
};

void PutIocrEntries(CListOut& out, const IocrEntry* crs, uint8_t count)
{
    for (uint8_t i = 0; crs && i < count; ++i) {
        const IocrEntry& cr = crs[i];
        out.Le32(cr.m_dwFrameSendOffset);
        out.Le16(cr.m_wDataLength);
        out.Le16(cr.m_nPhase);
        out.Le16(cr.m_nUpdateInterval);
        out.Put(&cr.m_wFrameId, 2);  // kept in wire order
        out.Le16(kRtEtherType);
        out.Zero(2);
        out.U8(1);
        out.U8(uint8_t(cr.m_nTagPriority));
        out.Zero(2);  // the entry is 20 bytes
    }
}

// A port submodule: its side of the line (1 towards the controller, 2 away from it, 0 off the line);
// on the line the six period values of its first begin/end assignment; then the delays and RT class
// 2 and 3 port states its neighbour announced (zero without one).
void PutPortSubmodule(CListOut& out, const CPnPortSubmodule* sub)
{
    const uint8_t side = sub ? sub->m_bChainSide : 0;
    const uint32_t kind = side == 1 || side == 2 ? side : 0;
    out.Le32(kind);
    if (kind) {
        const bool has = sub->m_nBeginEnd != 0;
        for (uint32_t v = 0; v < 6; ++v) out.Le32(has ? sub->m_aBeginEnd[0].adwValues[v] : 0);
    }
    const PnNeighbourTlvValues* peer = nullptr;
    for (uint32_t i = 0; sub && i < 4 && !peer; ++i)
        if (sub->m_aNeighbours[i].InUse() || sub->m_aNeighbours[i].dwId != 0) peer = &sub->m_aNeighbourTlvs[i];
    out.Le32(peer ? peer->dwCableDelay : 0);
    out.Le32(peer ? peer->dwTxDelay : 0);
    out.Le32(peer ? peer->dwRxDelay : 0);
    out.Le16(peer ? LoadBe16(&peer->wRtClass2Status) : 0);
    out.Le16(peer ? LoadBe16(&peer->wRtClass3Status) : 0);
}

}  // namespace

uint32_t CPnStation::BuildDeviceList(uint8_t* pBuffer, uint32_t cbBuffer)
{
    CListOut out(pBuffer, cbBuffer);
    CPnStack* stack = m_pStack;
    const uint32_t count = stack ? stack->GetStationCount() : 0;
    const uint32_t last = count >= 2 ? count - 2 : 0;
    uint32_t devices = 0;
    for (uint32_t s = 1; s <= last; ++s)
        if (stack->GetStation(s)) ++devices;
    out.Le32(kListHeader);
    out.Le32(devices);
    for (uint32_t s = 1; s <= last; ++s) {
        const CPnStation* st = stack->GetStation(s);
        if (!st) continue;
        // 1. MAC and name, the name padded with zeros to a multiple of 4.
        const uint32_t nameLength = uint32_t(strnlen(st->m_Texts.szNameOfStation, 240));
        out.Put(st->m_abMac, 6);
        out.Le16(uint16_t(nameLength));
        out.Put(st->m_Texts.szNameOfStation, nameLength);
        out.Zero((4 - nameLength % 4) % 4);
        // 2. Addresses and timing.
        out.Put(st->m_IpSuite + 4, 12);
        out.Le16(st->m_wReduction);
        out.Le16(st->m_wTimingA);
        out.Le32(st->m_dwSendClockFactor);
        out.Le16(st->m_nOperatingKind);
        out.Zero(2);
        // 3. Sync data of a synchronised station.
        if (st->m_nOperatingKind == kOperatingKindSynced) {
            // The station's planned times: when its own output frame reaches it, and the end of the
            // cycle's IRT output part.
            out.Put(stack->m_abSubdomainUuid, 16);
            out.Le32(st->m_IrtPlan.dwOutputTime);
            out.Le32(stack->m_dwDeviceSyncTime);
            out.Put(stack->m_abIrDataUuid, 16);
            out.Le32(st->m_IrtPlan.dwEndTime);
        }
        // 4. IO CRs of the first AR and the ports.
        const CPnCm* cm = st->m_ppCm && st->m_nCm ? st->m_ppCm[0] : nullptr;
        if (!cm) continue;
        const ArEntry* ar = cm->m_pArs && cm->m_nArCount ? &cm->m_pArs[0] : nullptr;
        const uint8_t a = ar && ar->m_pInputCrs ? ar->m_nInputCrCount : 0;
        const uint8_t b = ar && ar->m_pOutputCrs ? ar->m_nOutputCrCount : 0;
        out.Le16(a);
        out.Le16(b);
        if (ar) {
            PutIocrEntries(out, ar->m_pInputCrs, a);
            PutIocrEntries(out, ar->m_pOutputCrs, b);
        }
        uint16_t smallest = 512, largest = 256;
        for (uint8_t i = 0; i < a; ++i) {
            const uint16_t v = LoadBe16(&ar->m_pInputCrs[i].m_wFrameId);
            if (v < smallest) smallest = v;
        }
        for (uint8_t i = 0; i < b; ++i) {
            const uint16_t v = LoadBe16(&ar->m_pOutputCrs[i].m_wFrameId);
            if (v > largest) largest = v;
        }
        out.Le16(smallest);
        out.Le16(largest);
        out.Le32(st->m_nPortSubmodules);
        for (uint16_t p = 0; p < st->m_nPortSubmodules; ++p)
            PutPortSubmodule(out, st->m_ppPortSubmodules ? st->m_ppPortSubmodules[p] : nullptr);
    }
    if (out.Overflowed()) return 0;
    return out.Size();
}
