/*
 * Sends a station's DCP Get, Identify and Set requests and collects the answers in a table of
 * response entries. A request starts in BeginRequest, which draws a new Xid from the stack and
 * resets the response count, and ends in Finish, which completes the length, pads and transmits;
 * if the writer ran out of room, nothing is sent. The response handlers accept only the last Xid,
 * so a new request makes late answers to the previous one invalid. Identify and Get answers are
 * decoded by StoreBlock, Set answers are searched for errors. Scan records are kept separately in
 * the station and survive a new request.
 */
#include "net/PnDcpController.h"
#include <cstdio>
#include <cstring>
#include "cm/CmConfig.h"
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "net/PnDcpFrame.h"

namespace {

const uint8_t kIdentifyMulticast[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
constexpr uint16_t kAllPorts = 0xFFFF;
constexpr uint32_t kFrameSize = 1536;
// Items of the host's terminal name service.
constexpr uint32_t kTerminalItemAll = 1;
constexpr uint32_t kTerminalItemName = 2;
// The item's text starts behind 16 leading bytes, so its used length is 16 plus the text length.
constexpr uint32_t kTerminalItemValue = 16;
constexpr uint32_t kTerminalItemText = 240;
// Offsets of a scan record.
constexpr uint32_t kScanIp = 4;
constexpr uint32_t kScanMac = 16;
constexpr uint32_t kScanIds = 22;
constexpr uint32_t kScanName = 26;
// A host IO object's state record; bit 0x4000 of its flag word lets Identify by name use the name
// multicast address.
constexpr uint32_t kIoStateRecordSize = 48;
constexpr uint32_t kIoStateNameMulticast = 0x4000;

// A request block: option, suboption, length, data, padded to even length.
bool WriteRequestBlock(CBoundedWriter& w, uint8_t option, uint8_t suboption, const void* data, uint32_t cb)
{
    // The length field has 16 bits and does not include the pad byte: a name of 5 bytes is written
    // with length 5 but takes 4 + 5 + 1 = 10 bytes. The chain stops at the first write that fails.
    if (cb > 0xFFFF) return false;
    return w.U8(option) && w.U8(suboption) && w.Be16(uint16_t(cb)) && w.Bytes(data, cb) && (!(cb & 1) || w.U8(0));
}

}  // namespace

// Finds the station that owns the MAC and its send port. An unknown MAC or a port number beyond
// the adapter ports gives all ports. The owner is reported even then, because callers use it to
// choose whose counters to raise.
uint16_t CPnDcpController::PortFor(const uint8_t* mac, CPnStation** ppOwner) const
{
    CPnStack* stack = m_pStation->m_pStack;
    CPnStation* owner = mac ? stack->FindStationByMac(mac) : nullptr;
    if (ppOwner) *ppOwner = owner;
    if (!owner) return kAllPorts;
    return owner->m_nSendPort < stack->GetAdapterPortCount() ? owner->m_nSendPort : kAllPorts;
}

uint32_t CPnDcpController::BeginRequest(CBoundedWriter& w, const uint8_t* destination, const uint8_t* source,
                                        uint16_t frameId, uint8_t serviceId, uint16_t delay)
{
    CPnStack* stack = m_pStation->m_pStack;
    // The counter belongs to the stack, so stations sharing it draw different Xids. The handlers
    // read a last Xid of 0 as no request sent.
    m_dwLastXid = ++stack->m_dwDcpXid;
    // Only the count is reset; the entries keep old bytes until a response claims and clears them.
    m_nResponses = 0;
    w.Bytes(destination, 6);
    w.Bytes(source, 6);
    w.Be16(kPnEtherTypeVlan);
    w.Be16(0);
    w.Be16(kPnEtherTypeDcp);
    w.Be16(frameId);
    w.U8(serviceId);
    w.U8(kPnDcpTypeRequest);
    w.Be32(m_dwLastXid);
    w.Be16(delay);
    // Placeholder for the data length, which Finish fills in once the blocks are written.
    w.Be16(0);
    return m_dwLastXid;
}

// The buffer behind the frame must hold at least kPnDcpMinFrame bytes, because short frames are
// padded in place.
void CPnDcpController::Finish(uint8_t* frame, uint32_t cb, uint16_t port, const uint8_t* countMac)
{
    (void)countMac;
    // Must come before the padding, or the pad bytes would be counted as block data.
    PnDcpSetDataLength(frame, cb);
    if (cb < kPnDcpMinFrame) {
        // The callers' arrays are not initialised, so without this the padding would carry stale
        // stack content.
        std::memset(frame + cb, 0, kPnDcpMinFrame - cb);
        cb = kPnDcpMinFrame;
    }
    CPnStack* stack = m_pStation->m_pStack;
    stack->SendFrame(frame, cb, port);
    stack->CountPortFrame(port);
}

// Asks the station at m_abTargetMac for the chosen options. A Get lists bare option and suboption
// pairs, without the lengths that Identify filters carry.
void CPnDcpController::SendGet(const uint8_t* sourceMac, uint32_t optionFlags)
{
    CPnStack* stack = m_pStation ? m_pStation->m_pStack : nullptr;
    if (!stack || !sourceMac) return;
    uint8_t frame[kFrameSize];
    CBoundedWriter w(frame, sizeof frame);
    BeginRequest(w, m_abTargetMac, sourceMac, kPnDcpFrameIdGetSet, kPnDcpServiceGet, 0);
    // The table fixes the order of the pairs in the frame, whatever the flag values are: name and
    // IP together give 2, 2, 1, 2.
    static const struct {
        uint32_t flag;
        uint8_t option, suboption;
    } kOrder[] = {{kDcpFlagName, 2, 2},  {kDcpFlagIp, 1, 2},       {kDcpFlagDeviceId, 2, 3},
                  {kDcpFlagInstance, 2, 7}, {kDcpFlagOemId, 2, 8}, {kDcpFlagRsi, 2, 10},
                  {kDcpFlagInitiative, 2, 11}, {kDcpFlagRole, 2, 4}, {kDcpFlagTerminal75, 7, 5}};
    // Compared for equality, not tested as a bit: the full set is replaced by one pair that asks
    // for everything.
    if (optionFlags == kDcpFlagAll) {
        w.U8(kPnDcpOptAll);
        w.U8(kPnDcpOptAll);
    } else {
        for (const auto& o : kOrder)
            if (optionFlags & o.flag) w.U8(o.option), w.U8(o.suboption);
    }
    CPnStation* owner = nullptr;
    // Called only for the owner, whose counter is raised; the frame leaves on this station's own
    // send port.
    PortFor(m_abTargetMac, &owner);
    const uint16_t port = m_pStation->m_nSendPort < stack->GetAdapterPortCount() ? m_pStation->m_nSendPort : kAllPorts;
    ++(owner ? owner : m_pStation)->m_DcpCtl.m_Counters.nGetSent;
    if (!w.Failed()) Finish(frame, uint32_t(w.Offset()), port, nullptr);
}

// Adds the alias of the port that the current port submodule expects as its peer, such as
// "port-003." followed by the peer's station name. Returning true without a block is normal and
// leaves the request without this filter.
bool CPnDcpController::WriteAliasFilter(CBoundedWriter& w)
{
    CPnStation& s = *m_pStation;
    CPnStack* stack = s.m_pStack;
    if (!s.m_ppPortSubmodules || s.m_nTopologyCursor >= s.m_nPortSubmodules) return true;
    CPnPortSubmodule* ps = s.m_ppPortSubmodules[s.m_nTopologyCursor];
    const uint32_t peer = ps ? ps->m_dwConfiguredPeer : 0;
    // The high word holds the station index plus 1 and the low word the port: 0x00020003 means
    // station 1, port 3. A high word of 0 names no station and becomes 0xFFFF to fail the range
    // check.
    const uint32_t stationIndex = (peer >> 16) ? (peer >> 16) - 1 : 0xFFFF;
    CPnStation* named = stationIndex < stack->GetStationCount() ? stack->GetStation(stationIndex) : nullptr;
    if (!named) return true;  // a peer word that names no station gives no filter
    // The longest prefix, "port-65535.", has 11 characters, so 16 plus the longest name is enough.
    char text[16 + kDcpNameMax + 2];
    const uint32_t portNumber = peer & 0xFFFF;
    int n = std::snprintf(text, sizeof text, portNumber < 1000 ? "port-%03u." : "port-%u.", portNumber);
    if (n < 0) return true;
    const uint32_t cbName = uint32_t(strnlen(named->m_Texts.szNameOfStation, kDcpNameMax));
    std::memcpy(text + n, named->m_Texts.szNameOfStation, cbName);
    return WriteRequestBlock(w, kPnDcpOptDevice, kPnDcpSubAlias, text, uint32_t(n) + cbName);
}

// Without the terminal name service no block is written and the result is still true. Suboptions
// other than 1 go out empty; suboption 1 carries the host's own name item.
bool CPnDcpController::WriteTerminalFilter(CBoundedWriter& w, uint8_t suboption)
{
    CPnStack* stack = m_pStation->m_pStack;
    if (!stack->HasTerminalNameService()) return true;
    if (suboption != 1) return WriteRequestBlock(w, kPnDcpOptTerminal, suboption, nullptr, 0);
    // The service is told one byte less than the array holds, so a zero remains behind the text.
    // If it writes nothing, the zeroed item yields an empty text and a block of 16 bytes.
    uint8_t item[kTerminalItemValue + kTerminalItemText + 1] = {};
    stack->TerminalNameOp8(item, sizeof item - 1, 0, kTerminalItemName, 0, 0, 0);
    const uint32_t text = uint32_t(strnlen(reinterpret_cast<const char*>(item) + kTerminalItemValue, kTerminalItemText));
    return WriteRequestBlock(w, kPnDcpOptTerminal, 1, item, kTerminalItemValue + text);
}

// True only in the device mode tested first and when the host allows it for the first terminal
// submodule found; later ones are not consulted.
bool CPnDcpController::NameMulticastAllowed() const
{
    const CPnStation& s = *m_pStation;
    CPnStack* stack = s.m_pStack;
    if (!(stack->m_dwModeFlags & kPnModeDeviceMode4)) return false;
    for (uint16_t c = 0; s.m_ppCm && c < s.m_nCm; ++c) {
        const CPnCm* cm = s.m_ppCm[c];
        for (uint16_t i = 0; cm && cm->m_pSubmodules && i < cm->m_nSubmoduleCount; ++i) {
            const SubmoduleEntry& e = cm->m_pSubmodules[i];
            if (!(e.m_wKind & kSubmoduleKindTerminal)) continue;
            // The first terminal submodule decides, by the flag word of its host IO object's state record.
            uint8_t record[kIoStateRecordSize] = {};
            void* p = record;
            uint32_t cb = sizeof record;
            // The host may answer with a pointer of its own or with fewer bytes. Only a record
            // written into the local array and long enough for the flag word is used.
            if (stack->ReadHostRecord(kPnHostRecordIoState, &p, &cb, e.m_nPortIndex) != 0 || p != record ||
                cb < sizeof(uint32_t))
                return false;
            return (LoadLe32(record) & kIoStateNameMulticast) != 0;
        }
    }
    return false;
}

// Searches by multicast, or asks one device when a target MAC is given. Several filter flags may
// be combined, and each adds its own block.
void CPnDcpController::SendIdentify(const uint8_t* sourceMac, const uint8_t* targetMac, uint32_t optionFlags,
                                    uint16_t responseDelay)
{
    CPnStation& s = *m_pStation;
    CPnStack* stack = m_pStation ? s.m_pStack : nullptr;
    if (!stack || !sourceMac) return;
    uint8_t frame[kFrameSize];
    CBoundedWriter w(frame, sizeof frame);
    uint8_t nameMulticast[6];
    // The name multicast suits only a search by name alone: with a target MAC or a further filter
    // the request uses the other addresses.
    m_bNameMulticast = !targetMac && optionFlags == kDcpFlagName && NameMulticastAllowed();
    if (m_bNameMulticast) {
        s.m_Dcp.ComputeNameMulticast(nameMulticast);
        s.m_wStateFlags |= kStationStateNameMulticast;
    }
    // An explicit target comes first, then the name multicast, then the general Identify address.
    const uint8_t* destination = targetMac ? targetMac : m_bNameMulticast ? nameMulticast : kIdentifyMulticast;
    BeginRequest(w, destination, sourceMac, kPnDcpFrameIdIdentify, kPnDcpServiceIdentify, responseDelay);
    if (optionFlags == kDcpFlagAll) {
        WriteRequestBlock(w, kPnDcpOptAll, kPnDcpOptAll, nullptr, 0);
    } else {
        if (optionFlags & kDcpFlagName) {
            const uint32_t cb = uint32_t(strnlen(s.m_Texts.szNameOfStation, kDcpNameMax));
            WriteRequestBlock(w, kPnDcpOptDevice, kPnDcpSubName, s.m_Texts.szNameOfStation, cb);
        }
        if (optionFlags & kDcpFlagRole) {
            // The first byte is 2 for a controller and 1 otherwise; the second stays 0.
            const uint8_t role[2] = {uint8_t(s.IsController() ? 2 : 1), 0};
            WriteRequestBlock(w, kPnDcpOptDevice, kPnDcpSubRole, role, 2);
        }
        if (optionFlags & kDcpFlagTerminal71) WriteTerminalFilter(w, 1);
        if (optionFlags & kDcpFlagTerminal72) WriteTerminalFilter(w, 2);
        if (optionFlags & kDcpFlagTerminal74) WriteTerminalFilter(w, 4);
        if (optionFlags & kDcpFlagAlias) WriteAliasFilter(w);
    }
    CPnStation* owner = nullptr;
    // A request to a known device leaves on that station's port; a multicast goes to the stack's
    // ARP probe port.
    const uint16_t port = targetMac ? PortFor(targetMac, &owner) : stack->GetArpProbePort();
    if (m_bNameMulticast)
        ++m_Counters.nIdentifyNameMulticastSent;
    else
        ++(owner ? owner : m_pStation)->m_DcpCtl.m_Counters.nIdentifySent;
    if (!w.Failed()) Finish(frame, uint32_t(w.Offset()), port, targetMac);
}

// Writes one setting per frame. If several flags are set, the first in the order IP, name, reset,
// signal wins. With a target MAC the values come from the pending request, without one from the
// station's own configuration.
void CPnDcpController::SendSet(const uint8_t* sourceMac, const uint8_t* targetMac, uint32_t optionFlags,
                               uint32_t permanent)
{
    CPnStation& s = *m_pStation;
    CPnStack* stack = m_pStation ? s.m_pStack : nullptr;
    if (!stack || !sourceMac) return;
    uint8_t frame[kFrameSize];
    CBoundedWriter w(frame, sizeof frame);
    const uint8_t* destination = targetMac ? targetMac : s.m_abMac;
    BeginRequest(w, destination, sourceMac, kPnDcpFrameIdGetSet, kPnDcpServiceSet, 0);
    // Only the value 1 asks for permanent storage; other values are sent as temporary.
    const uint16_t qualifier = permanent == 1 ? 1 : 0;
    if (optionFlags & kDcpFlagIp) {
        // The 12 bytes sent begin at offset 4 of the suite; the first four are not part of the
        // block.
        const uint8_t* suite = targetMac ? s.m_PendingIpSuite : s.m_IpSuite;
        PnDcpWriteBlock(w, kPnDcpOptIp, kPnDcpSubIp, qualifier, suite + 4, 12);
    } else if (optionFlags & kDcpFlagName) {
        if (!targetMac) {
            const uint32_t cb = uint32_t(strnlen(s.m_Texts.szNameOfStation, kDcpNameMax));
            PnDcpWriteBlock(w, kPnDcpOptDevice, kPnDcpSubName, qualifier, s.m_Texts.szNameOfStation, cb);
        } else {
            // The stored length counts only when there is data and it fits a station name;
            // otherwise the block is written with length 0.
            const uint32_t cb = s.m_pDcpRequestData && s.m_cbDcpRequestData <= kDcpNameMax ? s.m_cbDcpRequestData : 0;
            PnDcpWriteBlock(w, kPnDcpOptDevice, kPnDcpSubName, qualifier, s.m_pDcpRequestData, cb);
            // Freed only after the block has copied it. Clearing pointer and length keeps a later
            // Set from sending or freeing the message again.
            if (s.m_pDcpRequestData) stack->FreeMessage(s.m_pDcpRequestData);
            s.m_pDcpRequestData = nullptr;
            s.m_cbDcpRequestData = 0;
        }
    } else if (optionFlags & kDcpFlagReset) {
        PnDcpWriteBlock(w, kPnDcpOptControl, kPnDcpSubFactoryReset, 0, nullptr, 0);
    } else if (optionFlags & kDcpFlagSignal) {
        const uint8_t value[2] = {0x01, 0x00};
        PnDcpWriteBlock(w, kPnDcpOptControl, kPnDcpSubSignal, 0, value, 2);
    }
    // Follows the chosen setting as the last block of the request.
    PnDcpWriteBlock(w, kPnDcpOptControl, kPnDcpSubStop, 0, nullptr, 0);
    CPnStation* owner = nullptr;
    uint16_t port = kAllPorts;
    if (targetMac) {
        port = PortFor(targetMac, &owner);
    } else {
        port = s.m_nSendPort < stack->GetAdapterPortCount() ? s.m_nSendPort : kAllPorts;
    }
    ++(owner ? owner : m_pStation)->m_DcpCtl.m_Counters.nSetSent;
    if (!w.Failed()) Finish(frame, uint32_t(w.Offset()), port, destination);
}

// Unlike the reset in BeginRequest this also wipes the entries. The station's scan records are not
// touched.
void CPnDcpController::ClearResponses()
{
    m_nResponses = 0;
    std::memset(m_aEntries, 0, sizeof m_aEntries);
}

bool CPnDcpController::Known(const uint8_t* mac) const
{
    // The limit keeps the search inside the array even if the count were too high.
    const uint32_t n = m_nResponses < kDcpResponseCapacity ? m_nResponses : kDcpResponseCapacity;
    for (uint32_t i = 0; i < n; ++i)
        if (std::memcmp(m_aEntries[i].abMac, mac, 6) == 0) return true;
    return false;
}

// Returns a zeroed record, or null when the list is full or memory runs out; the caller then goes
// on without one.
uint8_t* CPnDcpController::AppendScanRecord()
{
    CPnStation& s = *m_pStation;
    CPnStack* stack = s.m_pStack;
    if (s.m_nDcpResults >= kDcpResponseCapacity) return nullptr;
    if (!s.m_pDcpResults) {
        // Allocated once at full capacity, so records already handed out do not move as the list
        // grows.
        s.m_pDcpResults = static_cast<uint8_t*>(stack->AllocMessage(kDcpResponseCapacity * kDcpScanRecordSize));
        s.m_nDcpResults = 0;
        if (!s.m_pDcpResults) return nullptr;
    }
    uint8_t* r = s.m_pDcpResults + uint32_t(s.m_nDcpResults) * kDcpScanRecordSize;
    std::memset(r, 0, kDcpScanRecordSize);
    ++s.m_nDcpResults;
    return r;
}

// One block of a response into the entry (and the scan record). Blocks shorter than what is taken
// from them are skipped. Block data begins with the two BlockInfo bytes.
void CPnDcpController::StoreBlock(DcpResponseEntry& e, uint8_t* pScan, uint8_t option, uint8_t suboption,
                                  const uint8_t* data, uint16_t cb, bool* pCounts)
{
    CPnStation& s = *m_pStation;
    // Option and suboption form one key: option 2 with suboption 3 is 0x0203.
    const uint16_t key = uint16_t(option << 8 | suboption);
    switch (key) {
        case 0x0101:
            // The minimum of 8 is two BlockInfo bytes plus the 6 of the MAC. This replaces the
            // source address that the Identify handler put in the record.
            if (cb >= 8 && pScan) std::memcpy(pScan + kScanMac, data + 2, 6);
            break;
        case 0x0102:
            if (cb < 14) break;
            std::memcpy(e.abIp, data + 2, 12);
            if (pScan) std::memcpy(pScan + kScanIp, data + 2, 12);
            break;
        case 0x0202: {
            if (cb < 2) break;
            uint32_t n = cb - 2u;
            // Limits the copy so that the terminator below still has its place.
            if (n > kDcpNameMax) n = kDcpNameMax;
            std::memcpy(e.szName, data + 2, n);
            e.szName[n] = 0;
            // A name that fills the scan field is cut there without a terminator; a shorter one is
            // ended by the record's zeros.
            if (pScan) std::memcpy(pScan + kScanName, data + 2, n < kDcpScanNameSize ? n : kDcpScanNameSize);
            break;
        }
        case 0x0203:
            if (cb < 6) break;
            std::memcpy(e.abVendorDevice, data + 2, 4);
            e.dwPresence |= kDcpPresenceDeviceId;
            if (pScan) std::memcpy(pScan + kScanIds, data + 2, 4);
            // Remembered only in an alias round, and only when no scan record is being filled.
            if (!pScan && (s.m_wStationFlags & kStationFlagAliasRound)) {
                m_wAliasVendorId = LoadBe16(data + 2);
                m_wAliasDeviceId = LoadBe16(data + 4);
            }
            break;
        case 0x0204:
            if (cb < 3) break;
            e.bRole = data[2];
            e.dwPresence |= kDcpPresenceRole;
            break;
        case 0x0207:
            if (cb < 4) break;
            std::memcpy(e.abInstance, data + 2, 2);
            e.dwPresence |= kDcpPresenceInstance;
            break;
        case 0x020A:
            if (cb < 4) break;
            std::memcpy(e.abRsi, data + 2, 2);
            e.dwPresence |= kDcpPresenceRsi;
            break;
        case 0x020B:
            if (cb < 4) break;
            e.wInitiative = LoadBe16(data + 2);
            e.dwPresence |= kDcpPresenceInitiative;
            break;
        case 0x0702:
            if (cb >= 4) e.wTerminal72 = LoadBe16(data + 2);
            break;
        case 0x0705:
            if (cb < 8) break;
            std::memcpy(e.abTerminal75, data + 2, 6);
            e.dwPresence |= kDcpPresenceTerminal75;
            // Besides the entry's raw bytes the station gets three 16-bit values, read from data
            // offsets 2, 4 and 6.
            for (uint32_t i = 0; i < 3; ++i) s.m_Dcp.m_awTerminalValues[i] = LoadBe16(data + 2 + 2 * i);
            break;
        case 0x0701:
            // A terminal name answer counts only if it repeats the host's own item exactly. With a
            // text of 5 bytes the item is 21 long, so the block must have 23 with its BlockInfo.
            // Get passes no pCounts and skips this.
            if (pCounts && s.m_wDcpRequestCode == kDcpRequestTerminalName && s.m_pStack->HasTerminalNameService()) {
                uint8_t item[kTerminalItemValue + kTerminalItemText + 1] = {};
                s.m_pStack->TerminalNameOp8(item, sizeof item - 1, 0, kTerminalItemName, 0, 0, 0);
                const uint32_t text =
                    uint32_t(strnlen(reinterpret_cast<const char*>(item) + kTerminalItemValue, kTerminalItemText));
                const uint32_t want = kTerminalItemValue + text;
                *pCounts = cb >= 2 && cb - 2u == want && std::memcmp(data + 2, item, want) == 0;
            }
            break;
        default:
            break;
    }
}

// Returns 1 for an answer to the last request and 0 for a foreign frame or a MAC already in the
// table.
uint32_t CPnDcpController::HandleIdentifyResponse(const uint8_t* frame, uint32_t length, uint16_t port)
{
    PnDcpRequest r;
    if (!PnDcpParseRequest(frame, length, &r) || m_dwLastXid == 0 || LoadBe32(r.abXid) != m_dwLastXid) return 0;
    if (Known(r.pSource)) return 0;
    CPnStation& s = *m_pStation;
    CPnStation* owner = s.m_pStack->FindStationByMac(r.pSource);
    ++(owner ? owner : m_pStation)->m_DcpCtl.m_Counters.nResponses;
    // A full table still consumes the answer, and the counter above has already recorded it.
    if (m_nResponses >= kDcpResponseCapacity) return 1;

    DcpResponseEntry& e = m_aEntries[m_nResponses];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.abMac, r.pSource, 6);
    e.wPort = port;
    // Only station 0 builds the scan list, and only while its request is a scan.
    const bool scan = s.m_wDcpRequestCode == kDcpRequestScan && s.m_nStationIndex == 0;
    uint8_t* record = scan ? AppendScanRecord() : nullptr;
    if (record) std::memcpy(record + kScanMac, r.pSource, 6);
    // For a terminal name request this starts as false, and only a matching block in StoreBlock
    // turns it true.
    bool counts = s.m_wDcpRequestCode != kDcpRequestTerminalName || !s.m_pStack->HasTerminalNameService();
    CPnDcpBlockWalk walk(r.pBlocks, r.cbBlocks);
    PnDcpBlock b;
    while (walk.Next(&b)) StoreBlock(e, record, b.bOption, b.bSuboption, b.pData, b.cbData, &counts);

    const uint16_t code = s.m_wDcpRequestCode;
    if (s.m_pStack->HasTerminalNameService() && (code == kDcpRequestTerminalName || code == kDcpRequestTerminalAll)) {
        // Done after the block walk, so the stack's own instance replaces one taken from the
        // response before the host service sees the entry.
        StoreLe16(e.abInstance, s.m_pStack->m_wTerminalInstance);
        s.m_pStack->TerminalNameOp8(&e, sizeof e, 1, code == kDcpRequestTerminalName ? kTerminalItemName : kTerminalItemAll,
                                    port, 0, 0);
    }
    // An entry that does not count stays outside the table: the next response reuses its slot, and
    // Known will not find its MAC.
    if (counts) ++m_nResponses;
    return 1;
}

// Checks shared by Get and Set answers: Get/Set frame id, last Xid, expected sender. A null result
// with *pTaken at 1 means the frame was ours but gives no new entry. The returned slot is not yet
// counted; the caller raises m_nResponses when it has filled it.
DcpResponseEntry* CPnDcpController::TakeUnicastResponse(const uint8_t* frame, uint32_t length, const uint8_t* expected,
                                                        PnDcpRequest* pOut, uint32_t* pTaken)
{
    PnDcpRequest& r = *pOut;
    *pTaken = 0;
    if (!PnDcpParseRequest(frame, length, &r) || r.wFrameId != kPnDcpFrameIdGetSet || m_dwLastXid == 0 ||
        LoadBe32(r.abXid) != m_dwLastXid || std::memcmp(r.pSource, expected, 6) != 0)
        return nullptr;
    *pTaken = 1;
    ++m_Counters.nResponses;
    // One answer per MAC counts: a duplicated frame must not look like a second device.
    if (Known(r.pSource) || m_nResponses >= kDcpResponseCapacity) return nullptr;
    DcpResponseEntry& e = m_aEntries[m_nResponses];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.abMac, r.pSource, 6);
    return &e;
}

// Decodes without a scan record and without the name comparison, so each new answer accepted here
// counts.
uint32_t CPnDcpController::HandleGetResponse(const uint8_t* frame, uint32_t length)
{
    PnDcpRequest r;
    uint32_t taken = 0;
    DcpResponseEntry* entry = TakeUnicastResponse(frame, length, m_abTargetMac, &r, &taken);
    if (!entry) return taken;
    DcpResponseEntry& e = *entry;
    CPnDcpBlockWalk walk(r.pBlocks, r.cbBlocks);
    PnDcpBlock b;
    while (walk.Next(&b))
        if (!(b.bOption == kPnDcpOptIp && b.bSuboption == kPnDcpSubMac))
            StoreBlock(e, nullptr, b.bOption, b.bSuboption, b.pData, b.cbData, nullptr);
    ++m_nResponses;
    return 1;
}

uint32_t CPnDcpController::HandleSetResponse(const uint8_t* frame, uint32_t length)
{
    PnDcpRequest r;
    uint32_t taken = 0;
    // Station 0 expects the answer from the target MAC, other stations from their own configured
    // MAC.
    const uint8_t* expected = m_pStation->m_nStationIndex != 0 ? m_pStation->m_abMac : m_abTargetMac;
    DcpResponseEntry* entry = TakeUnicastResponse(frame, length, expected, &r, &taken);
    if (!entry) return taken;
    DcpResponseEntry& e = *entry;
    CPnDcpBlockWalk walk(r.pBlocks, r.cbBlocks);
    PnDcpBlock b;
    while (walk.Next(&b)) {
        // The three bytes needed are the option and suboption being answered and the error code.
        if (b.bOption != kPnDcpOptControl || b.bSuboption != kPnDcpSubResponse || b.cbData < 3) continue;
        const uint8_t option = b.pData[0], suboption = b.pData[1], error = b.pData[2];
        if (option == kPnDcpOptControl && suboption == kPnDcpSubSignal) {
            // A signal confirmation sets its own mark and leaves at once, so the entry is not
            // counted as a response.
            m_bSignalConfirmed = 1;
            return 1;
        }
        // Only the first error is kept: error 3 for option 2, suboption 2 gives the word 0x0202
        // and the block error 3.
        if (error != 0 && e.wErrorWord == 0) {
            e.wErrorWord = uint16_t(option << 8 | suboption);
            e.bBlockError = error;
        }
    }
    // An answer that reports an error counts too, so success has to be judged by the entry's error
    // fields, not by the count.
    ++m_nResponses;
    return 1;
}
