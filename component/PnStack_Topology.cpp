// The controller's line of IRT devices: from the configured peers of the device ports
// (SetupTopology) or from the neighbours the devices report in their PDRealData (DiscoverNeighbours,
// AssignPeers). Both give every device its place in the line, its successor, its FrameIDs along the
// line and the expected peer of each of its ports.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnPortBlock.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "net/PnPortName.h"

namespace {

constexpr uint16_t kOperatingKindIrt = 2;
constexpr uint16_t kTopologyValueKept = 3;  // a check record's topology value the port submodule does not take
// The two counters start one apart and NumberFrames moves each on by 2, so consumers get even
// FrameIDs and providers odd ones, and the two series cannot meet.
constexpr uint16_t kFirstConsumerFrameId = 0x0100;
constexpr uint16_t kFirstProviderFrameId = 0x0101;
constexpr uint16_t kLineMauType = 16;  // 100BASE-TX full duplex on the controller's line port
// Values of a port submodule's m_bChainSide, seen from the device that owns the port: towards the
// station before it in the line, or towards the one after it.
constexpr uint8_t kTowardsPredecessor = 1;
constexpr uint8_t kTowardsSuccessor = 2;
// In microseconds, so 20 s; TickTimers lowers the countdown by the cycle time.
constexpr int32_t kDiscoveryDelayUs = 20000000;
// Only a discovery that read this record leads to AssignPeers.
constexpr uint16_t kDiscoveryRecord = 0xF841;
// The discovery's read of a device (the device start-up's read target): API 0, slot 0, subslot 1.
constexpr uint32_t kReadTargetSize = 20;
// Byte offsets into the 20-byte read target. The device's MAC address fills bytes 0 to 5, and what
// is not written stays 0 from the memset.
constexpr uint32_t kReadTargetApi = 10;
constexpr uint32_t kReadTargetSubslot = 16;
constexpr uint32_t kReadTargetIndex = 18;
constexpr uint16_t kReadSubslot = 1;
constexpr uint16_t kStartupIdentify = 1;  // the device start-up's states: identify by name,
constexpr uint16_t kStartupEndpoint = 8;  // and set up the read

// DiscoverNeighbours makes at most one of these steps per call. A state whose condition is not met
// is simply tried again at the next call, and in kDiscoveryIdle a call does nothing.
enum : uint16_t {
    kDiscoveryIdle = 0,
    kDiscoveryStart = 1,
    kDiscoveryWait = 2,
    kDiscoveryReady = 3,
    kDiscoveryRead = 4,
    kDiscoveryAnswers = 5,
    kDiscoveryDone = 10,
};

// Takes a null station, so callers can pass GetStation's result unchecked. The result is null too
// when the station has no CM list, an empty one or an empty first place.
CPnCm* FirstCm(CPnStation* s)
{
    return s && s->m_ppCm && s->m_nCm ? s->m_ppCm[0] : nullptr;
}

// Null for a null station, a missing list, an index past the end or an empty place; loops over
// m_nPortSubmodules therefore still test each result.
CPnPortSubmodule* PortSubmodule(CPnStation* s, uint32_t i)
{
    return s && s->m_ppPortSubmodules && i < s->m_nPortSubmodules ? s->m_ppPortSubmodules[i] : nullptr;
}

// The station a configured peer word names (high half the station index + 1, low half the port
// number, both non-zero); null for a word that names no station.
CPnStation* PeerStation(CPnStack& stack, uint32_t peer)
{
    // Example: 0x00030002 has high half 3 and low half 2, so it names station 2, port 2. With 4
    // stations a high half of 5 gives index 4, which is out of range, and the result is null.
    const uint32_t index = peer >> 16;
    if (index == 0 || (peer & 0xFFFF) == 0 || index - 1 >= stack.GetStationCount()) return nullptr;
    return stack.GetStation(index - 1);
}

// The station's first AR is in data exchange (device status 2 of the controller's status step).
bool IsConnected(CPnStation* s)
{
    CPnCm* cm = FirstCm(s);
    return cm && cm->m_pArs && cm->m_nArCount && cm->m_pArs[0].m_nARStatus == kArStatusDataExchange;
}

// A start-up (and so the discovery's read) is still under way on the station's first CM object.
bool IsReading(CPnStation* s)
{
    CPnCm* cm = FirstCm(s);
    return cm && cm->m_nStartupState != 0;
}

// FrameIDs along the line: the device's consumer IOCRs from one counter, its providers from the other.
void NumberFrames(CPnStation* device, uint16_t& consumer, uint16_t& provider)
{
    // The counters are references and carry on from device to device. They stay in host order and
    // only the stored FrameID is swapped. Example: a first device with two consumers and one
    // provider gets 0x0100, 0x0102 and 0x0101; the next device starts at 0x0104 and 0x0103. Empty
    // places in the lists use up no FrameID.
    for (uint16_t i = 0; device->m_ppConsumerIocrs && i < device->m_nConsumerIocrs; ++i)
        if (IocrEntry* cr = device->m_ppConsumerIocrs[i]) {
            cr->m_wFrameId = Swap16(consumer);
            consumer = uint16_t(consumer + 2);
        }
    for (uint16_t i = 0; device->m_ppProviderIocrs && i < device->m_nProviderIocrs; ++i)
        if (IocrEntry* cr = device->m_ppProviderIocrs[i]) {
            cr->m_wFrameId = Swap16(provider);
            provider = uint16_t(provider + 2);
        }
}

// Position 0 means "not yet in the line", and both line builders pick only candidates at 0.
// Without this reset, places from an earlier run would keep devices out of the new line. Successor
// 0 means none, as station 0 is the head and never follows another.
void ClearLine(CPnStack& stack)
{
    const uint32_t stations = stack.GetStationCount();
    for (uint32_t s = 0; s < stations; ++s)
        if (CPnStation* st = stack.GetStation(s)) {
            st->m_nChainPosition = 0;
            st->m_nNextStation = 0;
            st->m_nNextPortSubmodule = 0;
        }
}

}  // namespace

// Returns 1 without a station 0, or when station 0 carries kStationFlagDevCfg2 in the controller
// role; in both cases the start-up flag is not set here. Roles other than the controller skip the
// peers and the line and go straight to the port steps at the end.
QvResult CPnStack::SetupTopology(uint32_t setFlag)
{
    if (IsHardwareVariant()) RunUp();
    CPnStation* station0 = GetStation(0);
    if (!station0) return 1;
    const uint32_t stations = GetStationCount();
    for (uint32_t s = 0; s < stations; ++s)
        if (CPnStation* station = GetStation(s)) station->UpdateDcpNameMulticast();

    if (GetRole() == kPnRoleController) {
        m_nTopologyConfigured = 1;
        if (station0->m_wStationFlags & kStationFlagConflictLogged) station0->ApplyIpSuite();
        ClearLine(*this);
        const uint32_t ports = GetAdapterPortCount();
        // Devices are stations 1 to count - 2: station 0 is the controller and the last station is
        // left out. With 5 stations that is 1, 2 and 3. Written as s + 1 < stations because
        // stations - 1 would wrap at a count of 0.
        for (uint32_t s = 1; s + 1 < stations; ++s) {
            CPnStation* device = GetStation(s);
            if (!device) continue;
            for (uint16_t i = 0; i < device->m_nPortSubmodules; ++i) {
                CPnPortSubmodule* sub = PortSubmodule(device, i);
                if (!sub) continue;
                // Reset first, so that a repeated call leaves nothing of an earlier configuration;
                // BuildConfiguredLine sets the facing mark again for the one port it finds.
                sub->m_bFacesController = 0;
                sub->SetExpectedPeerStation(nullptr, 0);
                sub->SetExpectedPeerPort(nullptr, 0);
                // A peer word that names no station gives no expected peer.
                if (CPnStation* peer = PeerStation(*this, sub->m_dwConfiguredPeer)) {
                    char name[kPnPortNameCapacity];
                    const uint32_t cb = FormatPortName(name, sizeof name, sub->m_dwConfiguredPeer & 0xFFFF);
                    sub->SetExpectedPeerPort(reinterpret_cast<const uint8_t*>(name), cb);
                    const char* text = peer->m_Texts.szNameOfStation;
                    sub->SetExpectedPeerStation(reinterpret_cast<const uint8_t*>(text),
                                                uint32_t(strnlen(text, sizeof peer->m_Texts.szNameOfStation)));
                }
                if (device->HasOperatingKind5To7()) {
                    const uint8_t* block = sub->m_pSubmodule ? sub->m_pSubmodule->m_pPortBlock : nullptr;
                    if (block && block[portblock::kTopologyValue] != kTopologyValueKept)
                        sub->m_bTopologyValue = block[portblock::kTopologyValue];
                    // One such device with a port submodule is enough to set the flag on all
                    // adapter ports.
                    for (uint32_t p = 0; p < ports; ++p)
                        if (CPnPort* port = GetAdapterPort(p)) port->m_bOperatingKindFlag = 1;
                }
            }
        }
        // Leaves after the expected peers are set but before the line is built.
        if (station0->m_wStationFlags & kStationFlagDevCfg2) return 1;
        if (m_dwModeFlags & kPnModeHardwarePorts) BuildConfiguredLine();
    }
    if (m_dwModeFlags & kPnModePortSubmodules) ConfigurePortSubmoduleNeighbours();
    if (m_dwModeFlags & kPnModeHardwarePorts) StopPorts(0);
    if (setFlag) m_dwModeFlags |= kPnModeStartUpCompleted;
    return 0;
}

// Grows the line from station 0: each pass looks for the first unplaced device, in station order,
// with a port whose configured peer is the current end, and makes it the new end. It relies on the
// caller having run ClearLine. The line stops at the first device that is not of the IRT kind.
void CPnStack::BuildConfiguredLine()
{
    const uint32_t stations = GetStationCount();
    const uint32_t ports = GetAdapterPortCount();
    uint16_t consumer = kFirstConsumerFrameId, provider = kFirstProviderFrameId;
    CPnStation* current = GetStation(0);
    bool controllerPort = false;
    for (uint32_t position = 1; current && position + 1 < stations; ++position) {
        CPnStation* device = nullptr;
        uint16_t facing = 0;
        for (uint32_t s = 1; !device && s + 1 < stations; ++s) {
            CPnStation* candidate = GetStation(s);
            // A placed device is never taken again, so peers configured in a ring cannot make the
            // line loop.
            if (!candidate || candidate->m_nChainPosition != 0) continue;
            for (uint16_t i = 0; i < candidate->m_nPortSubmodules; ++i) {
                CPnPortSubmodule* sub = PortSubmodule(candidate, i);
                if (sub && PeerStation(*this, sub->m_dwConfiguredPeer) == current) {
                    device = candidate;
                    facing = i;
                    break;
                }
            }
        }
        // With the same end and the same unplaced devices, the remaining passes find nothing
        // either, and the loop just runs out.
        if (!device) continue;  // the current station stays
        // Tested before anything is written, so this device keeps position 0 and the current
        // station keeps successor 0.
        if (device->m_nOperatingKind != kOperatingKindIrt) break;
        current->m_nNextStation = device->m_nStationIndex;
        // This is an index into the successor's port submodules, not the current station's: the
        // port that looks back at the current station.
        current->m_nNextPortSubmodule = facing;
        device->m_nChainPosition = uint16_t(position);
        CPnPortSubmodule* found = PortSubmodule(device, facing);
        // Only the first device hangs on the controller itself. Its peer word gives the
        // controller's port counted from 1, so port 1 is adapter port 0; the subtraction cannot
        // wrap, as PeerStation refuses a port number of 0.
        if (current->m_nStationIndex == 0 && !controllerPort) {
            const uint32_t port = (found->m_dwConfiguredPeer & 0xFFFF) - 1;
            if (port < ports) {
                if (CPnPort* p = GetAdapterPort(port)) {
                    controllerPort = true;
                    m_nLinePort = uint16_t(port);
                    p->SetSyncReceived(1);
                    found->m_bFacesController = 1;
                }
            }
        }
        // Every port other than the facing one counts as leading to the successor, whether or not
        // a device follows there.
        for (uint16_t i = 0; i < device->m_nPortSubmodules; ++i)
            if (CPnPortSubmodule* sub = PortSubmodule(device, i))
                if (sub->m_pSubmodule) sub->m_bChainSide = i == facing ? kTowardsPredecessor : kTowardsSuccessor;
        NumberFrames(device, consumer, provider);
        current = device;
    }
    // Ports other than the line port are set to 0, which also undoes a line port chosen by an
    // earlier run. Without a line port all of them get 0.
    for (uint32_t p = 0; p < ports; ++p)
        if (CPnPort* port = GetAdapterPort(p))
            port->SetAdjustMauType(controllerPort && p == m_nLinePort ? kLineMauType : 0);
}

// Builds the line as BuildConfiguredLine does, but a device follows the current end when the first
// neighbour on one of its ports reports the end's MAC address as chassis. A device that is not of
// the IRT kind does not stop the line: it takes its place and only gets no FrameIDs.
void CPnStack::AssignPeers()
{
    const uint32_t stations = GetStationCount();
    ClearLine(*this);
    for (uint32_t s = 1; s + 1 < stations; ++s)
        if (CPnStation* device = GetStation(s))
            for (uint16_t i = 0; i < device->m_nPortSubmodules; ++i)
                if (CPnPortSubmodule* sub = PortSubmodule(device, i)) {
                    // Cleared for all devices up front, so a device the line does not reach is
                    // left without expected peers.
                    sub->SetExpectedPeerStation(nullptr, 0);
                    sub->SetExpectedPeerPort(nullptr, 0);
                }
    uint16_t consumer = kFirstConsumerFrameId, provider = kFirstProviderFrameId;
    CPnStation* current = GetStation(0);
    for (uint32_t position = 1; current && position + 1 < stations; ++position) {
        CPnStation* device = nullptr;
        uint16_t facing = 0;
        for (uint32_t s = 1; !device && s + 1 < stations; ++s) {
            CPnStation* candidate = GetStation(s);
            if (!candidate || candidate->m_nChainPosition != 0 || candidate == current) continue;
            for (uint16_t i = 0; i < candidate->m_nPortSubmodules; ++i) {
                CPnPortSubmodule* sub = PortSubmodule(candidate, i);
                const PnPortNeighbour* n = sub ? &sub->m_aNeighbours[0] : nullptr;
                if (n && n->HasId(PnPortNeighbour::kChassisId) && n->HasId(PnPortNeighbour::kPortId) &&
                    std::memcmp(n->Bytes() + PnPortNeighbour::kChassisMac, current->m_abMac, 6) == 0) {
                    device = candidate;
                    facing = i;
                    break;
                }
            }
        }
        if (!device) continue;
        current->m_nNextStation = device->m_nStationIndex;
        current->m_nNextPortSubmodule = facing;
        device->m_nChainPosition = uint16_t(position);
        PortSubmodule(device, facing)->m_bChainSide = kTowardsPredecessor;
        for (uint16_t i = 0; i < device->m_nPortSubmodules; ++i) {
            CPnPortSubmodule* sub = PortSubmodule(device, i);
            const PnPortNeighbour* n = sub ? &sub->m_aNeighbours[0] : nullptr;
            if (!n || !n->HasId(PnPortNeighbour::kChassisId) || !n->HasId(PnPortNeighbour::kPortId)) continue;
            // Set for each port with a full neighbour report, not just the facing one, so the
            // neighbours found now become the expected ones.
            sub->SetExpectedPeerPort(n->Pointer(PnPortNeighbour::kPortId), n->U16(PnPortNeighbour::kPortIdLength));
            sub->SetExpectedPeerStation(n->Pointer(PnPortNeighbour::kChassisId),
                                        n->U16(PnPortNeighbour::kChassisIdLength));
        }
        // The end's outward port can be marked only now, because it is recognised by the MAC
        // address of the successor just found.
        for (uint16_t i = 0; i < current->m_nPortSubmodules; ++i) {
            CPnPortSubmodule* sub = PortSubmodule(current, i);
            if (sub && std::memcmp(sub->m_aNeighbours[0].Bytes() + PnPortNeighbour::kChassisMac, device->m_abMac, 6) == 0)
                sub->m_bChainSide = kTowardsSuccessor;
        }
        if (device->m_nOperatingKind == kOperatingKindIrt) NumberFrames(device, consumer, provider);
        current = device;
    }
    m_dwModeFlags |= kPnModeIrtPlanning;
}

QvResult CPnStack::DiscoverNeighbours()
{
    const uint32_t stations = GetStationCount();
    switch (m_nDiscoveryState) {
        case kDiscoveryStart:
            m_nDiscoveryTimer = kDiscoveryDelayUs;
            m_nDiscoveryState = kDiscoveryWait;
            break;
        case kDiscoveryWait:
            if (m_nDiscoveryTimer <= 0) m_nDiscoveryState = kDiscoveryReady;
            break;
        case kDiscoveryReady:
            // Every device, connected or not: an IRT device connects only once the controller's line
            // port runs timed, which needs the plan this discovery enables.
            if (stations < 3) break;
            // The state moves on only when the loop gets to the last device, so a single start-up
            // under way holds it back. With 5 stations the last device is 3, where s + 2 equals 5.
            for (uint32_t s = 1; s + 1 < stations; ++s) {
                if (IsReading(GetStation(s))) break;
                if (s + 2 == stations) m_nDiscoveryState = kDiscoveryRead;
            }
            break;
        case kDiscoveryRead: {
            if (stations <= 2) break;
            // Count and flag are set up before any start-up is begun, because DiscoveryReadEnded
            // counts only while the flag is set.
            m_nDiscoveryPending = 0;
            m_bTopologyEvaluation = true;
            for (uint32_t s = 1; s + 1 < stations; ++s) {
                CPnStation* device = GetStation(s);
                CPnCm* cm = FirstCm(device);
                // Devices passed over here or for lack of memory are not counted, so
                // kDiscoveryAnswers does not wait for them. If all are passed over, the count is 0
                // and the next call goes on at once.
                if (!cm || cm->m_nStartupState != 0) continue;
                auto* target = static_cast<uint8_t*>(AllocMessage(kReadTargetSize));
                if (!target) continue;
                std::memset(target, 0, kReadTargetSize);
                std::memcpy(target, device->m_abMac, 6);
                StoreLe32(target + kReadTargetApi, 0);
                StoreLe16(target + kReadTargetSubslot, kReadSubslot);
                StoreLe16(target + kReadTargetIndex, m_wDiscoveryRecord);
                // The CM object holds one request at a time, so the old one is freed before its
                // pointer is overwritten.
                if (cm->m_pAccessRequest) FreeMessage(cm->m_pAccessRequest);
                cm->m_pAccessRequest = target;
                cm->m_cbAccessRequest = kReadTargetSize;
                // A connected device is read at the address it has; another is found by its name first.
                cm->m_nStartupState = IsConnected(device) ? kStartupEndpoint : kStartupIdentify;
                ++m_nDiscoveryPending;
            }
            m_nDiscoveryState = kDiscoveryAnswers;
            break;
        }
        case kDiscoveryAnswers:
            if (m_nDiscoveryPending != 0) break;
            // Reads that end from here on no longer touch the count.
            m_bTopologyEvaluation = false;
            if (m_wDiscoveryRecord == kDiscoveryRecord) AssignPeers();
            m_nDiscoveryState = kDiscoveryDone;
            break;
        case kDiscoveryDone:
            if (m_wDiscoveryRecord == kDiscoveryRecord) m_dwModeFlags |= kPnModeIrtPlanning;
            m_nDiscoveryState = kDiscoveryIdle;
            break;
        default:
            break;
    }
    return 0;
}

void CPnStack::DiscoveryReadEnded()
{
    // The test for 0 keeps the count from wrapping, which would leave kDiscoveryAnswers waiting
    // for reads that were never started.
    if (m_bTopologyEvaluation && m_nDiscoveryPending) --m_nDiscoveryPending;
}
