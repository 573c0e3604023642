// Frames and port settings exchanged with PROFINET terminals on an EtherCAT bus: the terminal port
// table, frames to a terminal by mailbox or ZEM write, frames a terminal hands up, and the settings
// record of a port.
#include <algorithm>
#include <cstring>
#include "component/PnMakerCodes.h"
#include "component/PnStack.h"
#include "component/PnStackFrames.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "component/PnTerminalMailbox.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"

namespace {

using namespace pnframe;

constexpr uint32_t kTerminalFrameGroup = 0xF603;
constexpr uint32_t kTerminalSettingsGroup = 0xF604;
constexpr uint32_t kInvokeTerminalSettings = 0x12550000;
constexpr uint32_t kInvokeTerminalFrame = 0x12560000;
constexpr uint16_t kAllPorts = 0xFFFF;
// The two area constants also index the sizes and maps in InitTerminalPortTable and are the area
// numbers passed to the image calls.
constexpr uint32_t kAreaOutput = 0;  // stack to terminal
constexpr uint32_t kAreaInput = 1;
constexpr uint32_t kIpv4Source = kEthHeader + kIpSource;
constexpr uint32_t kArpSender = kEthHeader + kArpSenderIp;
constexpr uint32_t kIpv4AddressSize = 4;

// Byte 0 of the address block is the length and the content starts at byte 2, so a name can fill
// at most the block size less two. Byte 1 is not compared.
bool HoldsName(const TerminalPortEntry& e, const uint8_t* name, uint32_t nameLength)
{
    return name && nameLength <= kPnTerminalAddressBlockSize - 2 && e.abAddressBlock[0] == nameLength &&
           std::memcmp(e.abAddressBlock + 2, name, nameLength) == 0;
}

// Length and type are tested before the four address bytes, so a name that happens to begin with
// the same bytes is not taken for an address. The caller must supply four readable bytes.
bool HoldsIpv4(const TerminalPortEntry& e, const uint8_t* address)
{
    return e.abAddressBlock[0] == kPnTerminalAddressLengthIpv4 && e.abAddressBlock[1] == kPnTerminalAddressTypeIpv4 &&
           std::memcmp(e.abAddressBlock + 2, address, kIpv4AddressSize) == 0;
}

}  // namespace

void CPnStack::ReleaseTerminalTables()
{
    // The queues are owned by the areas and freed here. The input and output pointers only point
    // into the maps, so they are cleared before the maps below are released.
    for (TerminalImageArea& a : m_aTerminalAreas) {
        QvMemFree(a.pQueue, this, __LINE__);
        a.pQueue = nullptr;
        a.pInput = a.pOutput = nullptr;
        a.cbInput = a.cbOutput = 0;
        a.cbPending.store(0);
    }
    for (void*& p : m_apTerminalMaps) {
        if (p) UnmapImageArea(p);
        p = nullptr;
    }
    m_nTerminalAreas = 0;
    m_nTerminalPorts = 0;
    m_bTerminalReads = 0;
}

void CPnStack::InitTerminalPortTable(const HuxAddr& address)
{
    uint32_t sizes[2] = {};
    void* maps[2] = {};
    // A map stays null when its size cannot be read or is zero, which the check below treats as a
    // missing area.
    for (uint32_t i = 0; i < 2; ++i)
        if (GetImageAreaSize(i, &sizes[i]) == 0 && sizes[i] != 0) MapImageArea(sizes[i], 0, i, &maps[i]);
    // Both directions are required. If only one was mapped, it is given back and the existing
    // tables stay as they were.
    if (!maps[kAreaOutput] || !maps[kAreaInput]) {
        for (void* p : maps)
            if (p) UnmapImageArea(p);
        return;
    }
    // The old tables go only once both new maps are held. From here the members own the maps, and
    // ReleaseTerminalTables unmaps them.
    ReleaseTerminalTables();
    m_apTerminalMaps[0] = maps[0];
    m_apTerminalMaps[1] = maps[1];

    for (uint32_t i = 0; i < kPnTerminalPortCapacity; ++i) {
        TerminalPortEntry& e = m_aTerminalPorts[i];
        e = {};
        e.Address = address;
        // Each port gets its own MAC from the three OUI bytes, 01, 02 and the index plus 3: port 0
        // ends in 03, port 1 in 04.
        std::memcpy(e.abMac, kPnMakerOui, 3);
        e.abMac[3] = 0x01;
        e.abMac[4] = 0x02;
        e.abMac[5] = uint8_t(i + 3);
        e.wPortNumber = uint16_t(i);
        // No stack port is known yet. SendFrameToTerminal fills this in when it sends a frame that
        // is not a broadcast to this entry, and SendHostFrame reads it for the way back.
        e.wStackPort = kAllPorts;
    }
    m_nTerminalPorts = kPnTerminalPortCapacity;

    // One pair of mailboxes: the first record carries it. A second record over the same pair would
    // hand every message of the terminal up twice and mix two send sequences in one mailbox.
    for (uint32_t k = 0; k < kPnTerminalAreaCapacity; ++k) {
        TerminalImageArea& a = m_aTerminalAreas[k];
        a.wAreaId = uint16_t(k);
        a.cbOutput = sizes[kAreaOutput];
        a.cbInput = sizes[kAreaInput];
        a.wSendSequence.store(kPnMailboxNoSequence);
        a.wReceiveSequence = 0;
        a.wAcknowledged.store(0);
        a.cbPending.store(0);
        if (k != 0) continue;
        a.pOutput = static_cast<uint8_t*>(maps[kAreaOutput]);
        a.pInput = static_cast<uint8_t*>(maps[kAreaInput]);
        // The queue is as large as the output area.
        if (!a.pQueue) a.pQueue = static_cast<uint8_t*>(QvMemAllocate(a.cbOutput, this, __LINE__));
    }
    m_nTerminalAreas = kPnTerminalAreaCapacity;
}

// Zero means the frame was taken. The low bit of the first destination byte selects broadcast: 01
// sets it, 00 does not. No name is passed, so outside terminal mode only the MAC can match.
QvResult CPnStack::OfferToTerminal(const uint8_t* frame, uint32_t length, uint32_t port)
{
    if (!HasTerminalTable() || length < kEthHeader) return 1;
    // A group address goes to every terminal. The mailbox serves whenever a mapped one exists.
    bool mailbox = false;
    for (uint32_t k = 0; k < m_nTerminalAreas && !mailbox; ++k) mailbox = m_aTerminalAreas[k].pOutput != nullptr;
    return SendFrameToTerminal(frame, length, port, (frame[kEthDst] & 1) != 0, nullptr, 0, mailbox);
}

// Folds a terminal port onto an adapter port: with two adapter ports, 0 and 1 stay as they are,
// while 2 and 3 become 0. The all-ports value passes through unchanged.
uint16_t CPnStack::TerminalStackPort(uint32_t terminalPort)
{
    if (terminalPort == kAllPorts) return kAllPorts;
    return terminalPort < GetAdapterPortCount() ? uint16_t(terminalPort) : 0;
}

// A single send returns the result of the first matching entry, or 1 when none matches. A
// broadcast returns 0 if at least one send succeeded, else the last failure.
QvResult CPnStack::SendFrameToTerminal(const uint8_t* frame, uint32_t length, uint32_t portKey, uint32_t broadcast,
                                       const uint8_t* name, uint32_t nameLength, uint32_t mailbox)
{
    if (!frame || length < kEthHeader) return 1;
    const bool terminalMode = (m_dwModeFlags & kPnModeDeviceMode4) != 0;
    QvResult result = 1;
    bool sent = false;
    const uint32_t count = std::min<uint32_t>(m_nTerminalPorts, kPnTerminalPortCapacity);
    // Terminal mode: of the terminal ports that share the receiving stack port, the one the frame is
    // addressed to; else the one of the stack port's own number.
    bool addressed = false;
    // This pass must finish before the send loop, because its outcome selects the matching rule
    // for all entries there. Otherwise an entry matching by port number could win over a later one
    // that holds the destination MAC.
    for (uint32_t i = 0; terminalMode && !broadcast && i < count && !addressed; ++i) {
        const TerminalPortEntry& e = m_aTerminalPorts[i];
        addressed = !pnframe::PnIsZeroMac(e.abMac) && TerminalStackPort(e.wPortNumber) == portKey &&
                    std::memcmp(e.abMac, frame + kEthDst, 6) == 0;
    }
    // A broadcast visits entries 0, 2, 4 and so on, and each send carries the all-ports word
    // instead of the entry's number. Four usable entries therefore give two sends.
    for (uint32_t i = 0; i < count; i += broadcast ? 2 : 1) {
        TerminalPortEntry& e = m_aTerminalPorts[i];
        if (pnframe::PnIsZeroMac(e.abMac)) continue;
        if (!broadcast) {
            // Example for terminal mode with two adapter ports and portKey 0: terminal ports 0 and
            // 2 both fold to 0. A frame to the MAC of port 2 skips entry 0 and goes to entry 2; a
            // frame to an unknown MAC goes to entry 0, whose number equals the key.
            const bool match = !terminalMode ? std::memcmp(e.abMac, frame + kEthDst, 6) == 0 ||
                                                   HoldsName(e, name, nameLength)
                               : addressed ? TerminalStackPort(e.wPortNumber) == portKey &&
                                                 std::memcmp(e.abMac, frame + kEthDst, 6) == 0
                                           : e.wPortNumber == portKey;
            if (!match) continue;
            e.wStackPort = uint16_t(portKey);
        }
        const uint16_t portWord = broadcast ? kAllPorts : e.wPortNumber;
        QvResult r = 1;
        if (mailbox) {
            for (uint32_t k = 0; k < m_nTerminalAreas; ++k) {
                TerminalImageArea& a = m_aTerminalAreas[k];
                if (a.wAreaId != e.wAreaId) continue;
                const PnMailboxPost p = PnPostToMailbox(a, portWord, frame, length);
                // A queued frame counts as sent, just like one already written to the mailbox.
                r = p == PnMailboxPost::kWritten || p == PnMailboxPost::kQueued ? 0 : 1;
                break;
            }
        } else {
            // In terminal mode the station index is one above the port key, so port 0 uses station
            // 1. PushTerminalPortSettings follows the same numbering.
            CPnStation* station = GetStation(terminalMode ? portKey + 1 : 0);
            if (station) {
                // The upper half tells a frame from a settings request and the lower half is a
                // running number: counter 5 gives 0x12560005.
                const uint32_t invoke = kInvokeTerminalFrame | m_wTerminalInvoke++;
                r = station->ZemWriteReq(e.Address, invoke, kTerminalFrameGroup, portWord, length, frame);
            }
        }
        if (!broadcast) return r;
        if (r == 0) sent = true;
        else result = r;
    }
    return sent ? 0 : result;
}

QvResult CPnStack::SendHostFrame(const uint8_t* frame, uint32_t length, uint32_t port, const HuxAddr* caller)
{
    if (!frame || length < kEthHeader) return qv::QV_E_INVALIDPARM;
    if (m_dwModeFlags & kPnModeDeviceMode4) {
        // The table is built on first use, from the address of whoever sent the frame. Frames from
        // the input mailbox come without a caller and cannot trigger this.
        if (!HasTerminalTable() && caller) InitTerminalPortTable(*caller);
        SendFrame(frame, length, TerminalStackPort(port));
        return 0;
    }
    // The sender: its IPv4 or ARP sender address against the address blocks, else its MAC.
    const uint16_t type = LoadBe16(frame + kEthType);
    const uint8_t* address = nullptr;
    // The length is checked before the address is used, so a short frame leaves the pointer null
    // and is refused below instead of falling back to the MAC comparison.
    if (type == kEtherTypeIpv4 && length >= kIpv4Source + kIpv4AddressSize) address = frame + kIpv4Source;
    if (type == kEtherTypeArp && length >= kArpSender + kIpv4AddressSize) address = frame + kArpSender;
    if ((type == kEtherTypeIpv4 || type == kEtherTypeArp) && !address) return qv::QV_E_INVALIDPARM;
    const uint32_t count = std::min<uint32_t>(m_nTerminalPorts, kPnTerminalPortCapacity);
    for (uint32_t i = 0; i < count; ++i) {
        const TerminalPortEntry& e = m_aTerminalPorts[i];
        if (port != kAllPorts && e.wPortNumber != port) continue;
        const bool match = address ? HoldsIpv4(e, address) : std::memcmp(e.abMac, frame + kEthSrc, 6) == 0;
        if (!match) continue;
        // A frame for one port leaves by the stack port last recorded for that entry, which is
        // still all ports if no frame was sent to it singly.
        SendFrame(frame, length, port == kAllPorts ? kAllPorts : e.wStackPort);
        return 0;
    }
    return qv::QV_E_INVALIDPARM;
}

// False means only that the adapter port does not exist. Without a usable neighbour the result is
// true with an all-zero record, so a push still overwrites earlier settings.
bool CPnStack::BuildTerminalPortSettings(uint32_t portIndex, uint8_t* pOut40)
{
    CPnPort* port = GetAdapterPort(portIndex);
    if (!port) return false;
    std::memset(pOut40, 0, kPnTerminalSettingsSize);
    const uint16_t selected = port->m_nSelectedNeighbour;
    // The range test must come first, as the selected index may lie outside the four neighbour
    // slots.
    if (selected >= 4 || !port->m_aNeighbours[selected].InUse()) return true;
    const PnPortNeighbour& n = port->m_aNeighbours[selected];
    // The MAC takes bytes 0 to 5 and the management address 2 + 31 bytes from byte 6, ending at
    // byte 38. What follows stays zero from the memset.
    std::memcpy(pOut40, n.Bytes() + PnPortNeighbour::kChassisMac, 6);
    // Length, subtype and the 31 address bytes of the first management address.
    std::memcpy(pOut40 + 6, n.Bytes() + PnPortNeighbour::kManagement, 2 + PnPortNeighbour::kMgmtAddressMax);
    return true;
}

void CPnStack::MirrorTerminalNeighbours(uint32_t stackPort)
{
    CPnStation* station0 = GetStation(0);
    CPnPort* port = GetAdapterPort(stackPort);
    if (!station0 || !station0->m_ppPortSubmodules || !port) return;
    const uint32_t own = GetAdapterPortCount();
    const uint32_t count = std::min<uint32_t>(m_nTerminalPorts, kPnTerminalPortCapacity);
    const uint16_t selected = port->m_nSelectedNeighbour;
    const PnPortNeighbour* from =
        selected < 4 && port->m_aNeighbours[selected].InUse() ? &port->m_aNeighbours[selected] : nullptr;
    // Station 0 lists its own adapter ports first and the terminal ports after them: with two
    // adapter ports, entry 0 belongs to submodule 2 and entry 1 to submodule 3.
    for (uint32_t i = 0; i < count && own + i < station0->m_nPortSubmodules; ++i) {
        CPnPortSubmodule* sub = station0->m_ppPortSubmodules[own + i];
        if (!sub || sub->m_pPort || TerminalStackPort(m_aTerminalPorts[i].wPortNumber) != stackPort) continue;
        // A null neighbour is passed on as well, when the port has none in use.
        sub->TakeNeighbour(from);
    }
}

void CPnStack::PushTerminalPortSettings(uint32_t portIndex)
{
    if (!(m_dwModeFlags & kPnModeDeviceMode4)) return;
    // Done before the station check, so the submodules of station 0 are updated even when no
    // record can be sent.
    MirrorTerminalNeighbours(portIndex);
    CPnStation* station = GetStation(portIndex + 1);
    uint8_t record[kPnTerminalSettingsSize];
    if (!station || !BuildTerminalPortSettings(portIndex, record)) return;
    const uint32_t count = std::min<uint32_t>(m_nTerminalPorts, kPnTerminalPortCapacity);
    for (uint32_t i = 0; i < count; ++i) {
        const TerminalPortEntry& e = m_aTerminalPorts[i];
        if (e.wPortNumber != portIndex) continue;
        const uint32_t invoke = kInvokeTerminalSettings | m_wTerminalInvoke++;
        // The upper half holds the count of port submodules and the lower half the port: four
        // submodules and port 1 give 0x00040001.
        const uint32_t offset = uint32_t(station->m_nPortSubmodules) << 16 | (portIndex & 0xFFFF);
        station->ZemWriteReq(e.Address, invoke, kTerminalSettingsGroup, offset, sizeof record, record);
        return;
    }
}

void CPnStack::RequestTerminalSettings(CPnStation* pStation, uint32_t entry)
{
    if (!pStation || entry >= m_nTerminalPorts || entry >= kPnTerminalPortCapacity) return;
    const TerminalPortEntry& e = m_aTerminalPorts[entry];
    // Outstanding before it is sent: a terminal on the local router answers within the request.
    const uint8_t bit = uint8_t(1u << entry);
    m_bTerminalReads |= bit;
    // The invoke number carries the entry index instead of the running counter. If the request is
    // refused, the mark is taken back so that no answer is expected.
    if (pStation->ZemReadReq(e.Address, kInvokeTerminalSettings | entry, kTerminalSettingsGroup, e.wPortNumber,
                             kPnTerminalSettingsSize) != 0)
        m_bTerminalReads &= uint8_t(~bit);
}

TerminalPortEntry* CPnStack::TakeTerminalSettingsRead(const HuxAddr& source, uint32_t entry)
{
    if (entry >= m_nTerminalPorts || entry >= kPnTerminalPortCapacity || !(m_bTerminalReads & (1u << entry)))
        return nullptr;
    TerminalPortEntry& e = m_aTerminalPorts[entry];
    // An answer from another address is turned down with the bit left set, so the right terminal
    // can still answer.
    if (std::memcmp(&e.Address, &source, sizeof source) != 0) return nullptr;
    // Clearing the bit makes each request good for one answer; a repeated one gets null.
    m_bTerminalReads &= uint8_t(~(1u << entry));
    return &e;
}

void CPnStack::ServiceTerminalOutputMailboxes()
{
    for (uint32_t k = 0; k < m_nTerminalAreas; ++k) PnServiceOutputMailbox(m_aTerminalAreas[k]);
}

void CPnStack::TakeTerminalInputMailboxes()
{
    for (uint32_t k = 0; k < m_nTerminalAreas; ++k) {
        uint8_t message[kPnMailboxMessageMax];
        uint16_t port = 0;
        // At most one message is taken from each area per call, and a length of zero means there
        // is nothing to pass on.
        const uint32_t length = PnTakeInputMailbox(m_aTerminalAreas[k], message, &port);
        if (length) SendHostFrame(message, length, port);
    }
}
