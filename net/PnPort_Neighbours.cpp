// The neighbour records of a port: checks by kind against the expected peer and the own values,
// the selection of the neighbour that matches the expected peer, and freeing a record.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"

namespace {
constexpr uint32_t kCableDelayTolerance = 50;  // ns
// Swapped once here so that CheckNeighbour can compare it with the port status as stored.
constexpr uint16_t kRtClass3RunWire = Swap16(0x0004);

// Lengths are compared first. Two empty texts are equal even with null pointers, while a null
// pointer with a nonzero length never matches.
bool TextEquals(const uint8_t* a, uint32_t cbA, const uint8_t* b, uint32_t cbB)
{
    return cbA == cbB && (cbA == 0 || (a && b && std::memcmp(a, b, cbA) == 0));
}

uint32_t AbsDiff(uint32_t a, uint32_t b)
{
    return a > b ? a - b : b - a;
}
}  // namespace

// Kind 1 compares the station name, any other kind the port name. With port ID "port-001.dev" the
// dot position is 8, so kind 1 compares "dev" and kind 2 "port-001". Position 0 means no dot: the
// station name is then the chassis ID and the port name the whole port ID. An empty expectation
// matches any neighbour.
bool PnPeerNameMatches(const PnPortNeighbour& n, uint32_t kind, const uint8_t* expected, uint32_t cbExpected)
{
    if (cbExpected == 0) return true;
    const uint8_t* portId = n.Pointer(PnPortNeighbour::kPortId);
    const uint16_t cbPortId = n.U16(PnPortNeighbour::kPortIdLength);
    const uint16_t dot = n.U16(PnPortNeighbour::kDotPosition);
    if (kind == 1) {
        // A dot at or behind the second-last character leaves no name behind it.
        if (dot != 0)
            return uint32_t(dot) + 2 < cbPortId && TextEquals(portId + dot + 1, cbPortId - dot - 1u, expected, cbExpected);
        return TextEquals(n.Pointer(PnPortNeighbour::kChassisId), n.U16(PnPortNeighbour::kChassisIdLength), expected,
                          cbExpected);
    }
    // At least one character must follow the dot: "port-001." has dot 8 and length 9, and 9 < 9
    // fails.
    if (dot != 0) return uint32_t(dot) + 1 < cbPortId && TextEquals(portId, dot, expected, cbExpected);
    return TextEquals(portId, cbPortId, expected, cbExpected);
}

// Releases what the record owns before clearing it, since the memset wipes the pointers and the ID
// needed for that.
void CPnPort::RemoveNeighbour(uint16_t index, uint32_t recheck)
{
    if (index >= 4) return;
    PnPortNeighbour& n = m_aNeighbours[index];
    // Taken before the clearing, so that emptying an unused slot does not count as a delete or
    // move the last-change time.
    const bool inUse = n.InUse() || n.dwId != 0;
    m_anNeighbourTtl[index] = 0;
    m_byNeighbourWritten &= uint8_t(~(1u << index));
    FreeStackBuffer(&m_aNeighbourTlvs[index].pAlias);
    // Host-written records (hardware LLDP) point at the host's memory.
    if (!(m_wPortFlags & kPnPortFlagHardwareLldp)) {
        for (const PnPortNeighbour::Text& t : PnPortNeighbour::kTexts) {
            uint8_t* p = n.Pointer(t.pointer);
            FreeStackBuffer(&p);
        }
    }
    // Must run while dwId still holds the ID, hence before the memset.
    if (m_pStation) m_pStation->RemoveSortedId(&n.dwId);
    std::memset(&n, 0, sizeof n);
    std::memset(&m_aNeighbourTlvs[index], 0, sizeof m_aNeighbourTlvs[index]);
    m_byLldpGoodbye &= uint8_t(~(1u << index));  // the shutdown mark goes with the record
    if (inUse && m_pStack) {
        ++m_pStack->m_nLldpDeletes;
        m_pStack->m_dwLldpLastChange = m_pStack->m_nUptime10ms;
    }
    // Comes last so that the checks already see this slot as empty.
    if (recheck) RecheckNeighbours();
}

// Withdraws errors that no longer hold. The only error it raises is the missing neighbour; a peer
// mismatch that is new is not reported here.
void CPnPort::RecheckNeighbours()
{
    if (!m_pDiagnosisRecord || !m_pStack) return;
    if (!m_pStack->m_dwRtClass3Check && !m_pStack->m_dwMrpCheck &&
        !(m_wCheckFlags & (kPnCheckPeers | kPnCheckMauType | kPnCheckSyncCableDelay)))
        return;
    const bool report = IsDeviceRole();
    uint32_t bits = GetErrorBits();
    // Kind 8 has no case of its own in CheckNeighbour, so it fails only when no slot is in use.
    // The peer errors are then dropped in favour of this one, as there is no peer left to compare.
    if (!(bits & kPnPortErrNoNeighbour) && CheckNeighbour(8)) {
        bits |= kPnPortErrNoNeighbour;
        bits &= ~(kPnPortErrPeerStation | kPnPortErrPeerPort | kPnPortErrCableDelay | kPnPortErrLineDelay |
                  kPnPortErrRtClass3 | kPnPortErrMauType | kPnPortErrMrpDomain);
        SetErrorBits(bits);
        if (report) MarkPortChange(kPnPortChangeNoNeighbour);
        return;
    }
    static constexpr struct {
        uint32_t bit;
        uint32_t kind;
        uint16_t change;
    } kRechecks[] = {{kPnPortErrPeerStation, 1, kPnPortChangePeerStation},
                     {kPnPortErrPeerPort, 2, kPnPortChangePeerPort},
                     {kPnPortErrMauType, 3, kPnPortChangeMauType},
                     {kPnPortErrCableDelay, 5, kPnPortChangeCableDelay},
                     {kPnPortErrLineDelay, 6, kPnPortChangeLineDelay},
                     {kPnPortErrMrpDomain, 4, kPnPortChangeMrpDomain},
                     {kPnPortErrRtClass3, 9, kPnPortChangeRtClass3}};
    for (const auto& c : kRechecks) {
        // With no neighbour in use each check answers 1, so an error bit is not cleared merely
        // because the peer has gone.
        if (!(bits & c.bit) || CheckNeighbour(c.kind) != 0) continue;
        bits &= ~c.bit;
        SetErrorBits(bits);
        if (report) MarkPortChange(c.change);
    }
}

// Answers 0 when at least one neighbour is in use and all those in use pass, else 1. One failing
// neighbour is enough to fail the port. Only the low byte of kind counts.
uint32_t CPnPort::CheckNeighbour(uint32_t kind)
{
    kind &= 0xFF;
    bool anyInUse = false;
    for (uint32_t i = 0; i < 4; ++i) {
        const PnPortNeighbour& n = m_aNeighbours[i];
        if (!n.InUse()) continue;
        anyInUse = true;
        const PnNeighbourTlvValues& tlv = m_aNeighbourTlvs[i];
        bool pass = true;
        switch (kind) {
            case 1:
                pass = PnPeerNameMatches(n, 1, m_pExpectedPeerStation, m_cbExpectedPeerStation);
                break;
            case 2:
                pass = PnPeerNameMatches(n, 2, m_pExpectedPeerPort, m_cbExpectedPeerPort);
                break;
            case 3:
                // Both in wire order.
                pass = m_wCheckMauType == n.U16(PnPortNeighbour::kMauType);
                break;
            case 4:
                pass = std::memcmp(tlv.abMrpDomainUuid, MrpDomainUuid(), 16) == 0;
                break;
            case 5:
                // The limit itself passes: with an own delay of 120, a peer value of 170 is
                // accepted and 171 is not.
                pass = AbsDiff(m_dwCableDelay, tlv.dwCableDelay) <= kCableDelayTolerance;
                break;
            case 6:
                // Looks at the port's own values only. A limit of 0 turns the check off; with a
                // limit set, a cable delay of 0 fails.
                pass = m_dwCheckLineDelay == 0 || (m_dwCheckLineDelay >= m_dwCableDelay && m_dwCableDelay != 0);
                break;
            case 7:
                // A different sync master matters only within the same subdomain, and even then
                // passes in device sync state 7 or 1.
                if (m_pStack && std::memcmp(tlv.abPtcpMaster, m_pStack->m_abSyncMasterMac, 6) != 0 &&
                    std::memcmp(tlv.abPtcpSubdomainUuid, m_pStack->m_abSubdomainUuid, 16) == 0)
                    pass = m_pStack->m_nDeviceSyncState == 7 || m_pStack->m_nDeviceSyncState == 1;
                break;
            case 9:
                pass = !(m_wRtClass3PortStatus == kRtClass3RunWire && tlv.wRtClass3Status == 0);
                break;
            default:
                break;
        }
        if (!pass) return 1;
    }
    return anyInUse ? 0 : 1;
}

// An exact match of both IDs wins. Unlike PnPeerNameMatches, it compares the whole port ID without
// splitting it at the dot. The result 0 can mean slot 0 or that nothing was found, so it does not
// prove that a neighbour exists.
void CPnPort::SelectNeighbour()
{
    m_nSelectedNeighbour = 0;
    int32_t firstWithIds = -1;
    for (uint16_t i = 0; i < 4; ++i) {
        const PnPortNeighbour& n = m_aNeighbours[i];
        const uint8_t* chassis = n.Pointer(PnPortNeighbour::kChassisId);
        const uint8_t* portId = n.Pointer(PnPortNeighbour::kPortId);
        const uint16_t cbChassis = n.U16(PnPortNeighbour::kChassisIdLength);
        const uint16_t cbPortId = n.U16(PnPortNeighbour::kPortIdLength);
        if (!chassis || !portId || !cbChassis || !cbPortId) continue;
        if (firstWithIds < 0) firstWithIds = i;
        if (m_pExpectedPeerStation && m_cbExpectedPeerStation && m_pExpectedPeerPort && m_cbExpectedPeerPort &&
            TextEquals(chassis, cbChassis, m_pExpectedPeerStation, m_cbExpectedPeerStation) &&
            TextEquals(portId, cbPortId, m_pExpectedPeerPort, m_cbExpectedPeerPort)) {
            m_nSelectedNeighbour = i;
            return;
        }
    }
    const bool expected =
        m_pExpectedPeerStation && m_cbExpectedPeerStation && m_pExpectedPeerPort && m_cbExpectedPeerPort;
    // If slots 1 and 3 carry IDs but neither matches, slot 1 is selected. Without a complete
    // expectation the selection stays at 0.
    if (expected && firstWithIds >= 0) m_nSelectedNeighbour = uint16_t(firstWithIds);
}
