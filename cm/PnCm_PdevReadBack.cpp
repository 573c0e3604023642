// The controller's PDev read-back: while an MRP manager port is configured, every 3 s the ring state
// (PDInterfaceMrpDataReal) and each port's link state (PDPortDataReal) are read from a device in data
// exchange into the PDev port table.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnRecordRequestState.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"

namespace {

// RunPdevReadBack moves through these states and sends at most one request per call. A pass goes
// from waiting to the interface and then the ports. kReadBackAnswer holds it while a request is
// open, and kReadBackIdle leads to a fresh start.
enum : uint16_t {
    kReadBackStart = 1,
    kReadBackWait = 2,
    kReadBackInterface = 3,
    kReadBackPorts = 4,
    kReadBackAnswer = 5,
    kReadBackIdle = 6,
};

// Armed when the port list runs out, so the 3 s run from the end of one pass to the next, not from
// start to start.
constexpr int32_t kReadBackPeriodUs = 3000000;
constexpr uint16_t kIndexPortDataReal = 0x802A;
constexpr uint16_t kIndexMrpDataReal = 0x8050;
constexpr uint16_t kRoleManager = 2;
constexpr uint16_t kRoleAutoManager = 3;
constexpr uint16_t kRoleClient = 1;
// The PDev port table entry: role, own and partner subslot; the read-back words.
constexpr uint32_t kEntryRole = 1;
constexpr uint32_t kEntrySubslotA = 3;
constexpr uint32_t kEntrySubslotB = 4;
// These two index awReadBack, while the role and subslot constants above index awValues.
constexpr uint32_t kReadBackLink = 0;
constexpr uint32_t kReadBackRing = 1;
// IODReadRes header fields.
constexpr uint32_t kResSubslot = 30;
constexpr uint32_t kResIndex = 34;
constexpr uint32_t kResDataLength = 36;

// Skips a length byte and that many bytes of text.
bool SkipText(CBoundedReader& r)
{
    uint8_t n = 0;
    return r.U8(n) && r.Skip(n);
}

}  // namespace

// Takes one read response, header included, and walks its fields in order, because the names
// inside make later offsets variable. A value is stored only after the fields before it could be
// read, so a short record leaves the old value of whatever it does not reach.
void CPnCm::StorePdevReadBack(const uint8_t* pBlock, uint32_t cbBlock)
{
    if (!pBlock || cbBlock < kCmRecordHeaderSize || !m_pPdevPorts) return;
    const uint16_t index = LoadBe16(pBlock + kResIndex);
    const uint16_t subslot = LoadBe16(pBlock + kResSubslot);
    const uint32_t announced = LoadBe32(pBlock + kResDataLength);
    // This cannot wrap, because blocks shorter than the header were turned away above. The smaller
    // length then limits the reader: with 60 bytes announced and 40 present, only 40 can be read.
    const uint32_t have = cbBlock - kCmRecordHeaderSize;
    // The record's blocks, as far as both the header and the answer go.
    CBoundedReader r(pBlock + kCmRecordHeaderSize, announced < have ? announced : have);
    if (index == kIndexPortDataReal) {
        // BlockHeader, padding, slot, subslot, own port name, the peers, then MAU type, padding
        // and the link state.
        uint8_t peers = 0;
        if (!r.Skip(6 + 2 + 4) || !SkipText(r) || !r.U8(peers)) return;
        for (uint32_t p = 0; p < peers; ++p) {
            const size_t start = r.Offset();
            if (!SkipText(r) || !SkipText(r)) return;
            const size_t pad = (4 - (r.Offset() - start) % 4) % 4;
            if (!r.Skip(pad + 12)) return;
        }
        uint16_t linkState = 0;
        if (!r.Skip(12) || !r.Be16(linkState)) return;
        // Only the subslot is compared, and the loop does not stop at a hit, so one answer can
        // update several entries.
        for (uint16_t i = 0; i < m_nPdevPortCount; ++i) {
            PdevPortEntry& e = m_pPdevPorts[i];
            if (e.awValues[kEntrySubslotA] == subslot || e.awValues[kEntrySubslotB] == subslot)
                e.awReadBack[kReadBackLink] = linkState;
        }
        return;
    }
    if (index != kIndexMrpDataReal) return;
    uint16_t type = 0, length = 0;
    uint8_t high = 0, low = 0;
    if (!r.Be16(type) || !r.Be16(length) || !r.U8(high) || !r.U8(low)) return;
    // Only a low version byte of 2 brings an instance count, and a count of 0 stores nothing. In
    // the other form exactly one instance is read.
    uint32_t instances = 1;
    const bool several = low == 2;
    if (several) {
        uint8_t reserved = 0, count = 0;
        if (!r.U8(reserved) || !r.U8(count)) return;
        instances = count;
    }
    // Instances beyond the table have nowhere to go.
    for (uint32_t i = 0; i < instances && i < m_nPdevPortCount; ++i) {
        if (several && !r.Skip(8)) return;
        uint16_t role = 0;
        uint8_t cbName = 0;
        if (!r.Skip(2 + 16) || !r.Be16(role) || !r.Skip(2) || !r.U8(cbName) || !r.Skip(cbName)) return;
        // Padding counts from the start of the block, not of the name. In the single form a 6-byte
        // name ends at 6 + 18 + 2 + 2 + 1 + 6 = 35, so 1 byte is skipped; at a multiple of 4 the
        // outer modulo turns 4 into 0.
        const size_t pad = (4 - r.Offset() % 4) % 4;
        if (!r.Skip(pad)) return;
        // Other roles leave the entry's ring value as it was. A client's 12 bytes are skipped only
        // to reach the next instance.
        if (role == kRoleManager || role == kRoleAutoManager) {
            uint16_t ringState = 0;
            if (!r.Skip(26) || !r.Be16(ringState)) return;
            m_pPdevPorts[i].awReadBack[kReadBackRing] = ringState;
        } else if (role == kRoleClient && !r.Skip(12)) {
            return;
        }
    }
}

// Does one step per call, on the first IO controller AR in the table, and does not block. If that
// AR is not in data exchange or has no record request, the pass is dropped and starts anew later.
void CPnCm::RunPdevReadBack()
{
    ArEntry* ar = nullptr;
    for (uint16_t a = 0; m_pArs && a < m_nArCount && !ar; ++a)
        if (PnArType(m_pArs[a]) == kArTypeIocar || PnArType(m_pArs[a]) == kArTypeIocarRtc3) ar = &m_pArs[a];
    if (!ar || ar->m_nARStatus != kArStatusDataExchange || !ar->m_pRecordRequest) {
        m_nPdevReadBackState = kReadBackIdle;
        return;
    }
    const PnRecordRequestState* rec = PnRecordState(ar->m_pRecordRequest);
    const bool idle = rec->byState == kRecordStateIdle;
    switch (m_nPdevReadBackState) {
        case kReadBackIdle:
            m_nPdevReadBackState = kReadBackStart;
            [[fallthrough]];
        case kReadBackStart:
            // A time of 0 makes the first pass due at once.
            Arm(m_PdevReadBackTimer, 0);
            m_nPdevReadBackState = kReadBackWait;
            return;
        case kReadBackWait: {
            bool manager = false;
            for (uint16_t i = 0; m_pPdevPorts && i < m_nPdevPortCount; ++i) {
                const uint16_t role = m_pPdevPorts[i].awValues[kEntryRole];
                manager = manager || role == kRoleManager || role == kRoleAutoManager;
            }
            // Without a manager port the expired timer and the state stay as they are, so the pass
            // starts on the first call that finds a manager role.
            if (Left(m_PdevReadBackTimer) <= 0 && manager) m_nPdevReadBackState = kReadBackInterface;
            return;
        }
        case kReadBackInterface: {
            if (!idle) return;
            const SubmoduleEntry* interface = FindInterfaceEntry();
            if (!interface) {
                m_nPdevReadBackPort = 0;
                m_nPdevReadBackState = kReadBackPorts;
                return;
            }
            const PnRecordTarget t = {interface->m_dwApi, interface->m_wSlot, interface->m_wSubslot,
                                      kIndexMrpDataReal, 0, nullptr};
            // A request that cannot be sent goes back to idle, from where the timer is armed with
            // 0, so the new attempt does not wait out the 3 s.
            m_nPdevReadBackState = SendRecordRequest(ar, 0, t) ? kReadBackAnswer : kReadBackIdle;
            return;
        }
        case kReadBackPorts: {
            if (!idle) return;
            // The next port submodule of the real table.
            const SubmoduleEntry* port = nullptr;
            // n counts port submodules only, since the kind is tested before the increment. With
            // an interface followed by two ports and m_nPdevReadBackPort at 1, the second port is
            // chosen.
            uint16_t n = 0;
            for (uint16_t i = 0; i < m_nSubmoduleCount && !port; ++i)
                if ((m_pSubmodules[i].m_wKind & kSubmoduleKindPort) && n++ == m_nPdevReadBackPort)
                    port = &m_pSubmodules[i];
            if (!port) {
                Arm(m_PdevReadBackTimer, kReadBackPeriodUs);
                m_nPdevReadBackPort = 0;
                m_nPdevReadBackState = kReadBackWait;
                return;
            }
            // Advanced before the request goes out, so the next visit to this state asks for the
            // following port.
            ++m_nPdevReadBackPort;
            const PnRecordTarget t = {port->m_dwApi, port->m_wSlot, port->m_wSubslot, kIndexPortDataReal, 0, nullptr};
            m_nPdevReadBackState = SendRecordRequest(ar, 0, t) ? kReadBackAnswer : kReadBackIdle;
            return;
        }
        default:
            return;  // the answer moves it on
    }
}
