// Received LLDP frames: the neighbour record they belong to, what is kept of them, and the checks of
// the peer against PDPortDataCheck that turn into port error bits and change flags.
#include <climits>
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStackFrames.h"
#include "component/PnStation.h"
#include "net/PnLldpTlv.h"
#include "net/PnPort.h"

using namespace lldp;

namespace {

// Passed as the index when the caller does not know the record; ReceiveLldp then looks for it by
// the two IDs.
constexpr uint32_t kFindRecord = 255;
// Keeps the id of a first neighbour above 0 even at port 0 and uptime 0, as an id of 0 stands for
// a record that was not taken in.
constexpr uint32_t kIdBase = 10;
// The run state as the port holds it, 0x0400, so that it can be compared without swapping.
constexpr uint16_t kRtClass3RunWire = Swap16(0x0004);
constexpr uint32_t kCableDelayTolerance = 50;    // ns, device role
// Set and clear limits differ by one so that the bit does not flicker: 101 ns sets it, 99 ns
// clears it and exactly 100 ns leaves it as it was.
constexpr uint32_t kControllerDelaySet = 101;    // ns
constexpr uint32_t kControllerDelayClear = 100;  // ns
constexpr uint32_t kPeriodMin = 31250;           // ns
constexpr uint32_t kPeriodMax = 4000000;         // ns
constexpr uint16_t kMauChecksBoth = kPnCheckMauType | kPnCheckMauTypeDifference;
constexpr uint8_t kSyncStateSynchronised = 7;
constexpr uint32_t kMgmtRecords = 2;
// A plain "port-001" is 8 bytes and is not searched. "port-001.plc" is 12 bytes, and its dot is
// found at position 8.
constexpr uint32_t kPortIdDotFrom = 8;  // a dot is looked for only in port ids longer than this

// Subtracting the smaller from the larger keeps the unsigned result from wrapping.
uint32_t AbsDiff(uint32_t a, uint32_t b)
{
    return a > b ? a - b : b - a;
}

// The text TLVs a record compares and keeps, in the record's text order.
constexpr uint8_t kTextTypes[5] = {kTlvChassisId, kTlvPortId, kTlvPortDescription, kTlvSystemName,
                                   kTlvSystemDescription};

// The pointers lead into the received payload, so the struct must not outlive the frame.
struct FrameTexts {
    Tlv text[5];  // by kTextTypes; length 0 and null value when absent
    const uint8_t* chassisMac = nullptr;
};

bool IsIdType(uint8_t type)
{
    return type == kTlvChassisId || type == kTlvPortId;
}

// The bytes a record keeps of a text TLV: ID TLVs without their subtype.
bool KeptBytes(uint32_t which, const Tlv& tlv, const uint8_t** p, uint32_t* cb)
{
    // Gives false for a TLV that is absent and for an ID outside the allowed lengths. The callers
    // treat that as a mismatch or as nothing to store.
    if (!tlv.value) return false;
    if (IsIdType(kTextTypes[which])) {
        if (tlv.length < kIdMinLength || tlv.length > kIdMaxLength) return false;
        *p = tlv.value + 1;
        *cb = tlv.length - 1u;
        return true;
    }
    *p = tlv.value;
    *cb = tlv.length;
    return true;
}

// Collects the texts in one pass so that they can be compared with several records. If a type
// appears twice the first one counts, as it does when CompareLldpNeighbour stores the texts.
FrameTexts ReadFrameTexts(const uint8_t* payload, uint32_t length)
{
    FrameTexts f;
    CTlvReader r(payload, length);
    Tlv tlv;
    while (r.Next(tlv)) {
        for (uint32_t k = 0; k < 5; ++k)
            if (tlv.type == kTextTypes[k] && !f.text[k].value) f.text[k] = tlv;
        // The MAC address lies behind the 4 bytes of OUI and subtype.
        if (tlv.Is(kOuiProfinet, kPnChassisMac, kPnChassisMacLength) && !f.chassisMac) f.chassisMac = tlv.value + 4;
    }
    return f;
}

}  // namespace

// Null stands for no stack, nothing to copy or no memory. The copy outlives the received frame,
// and the caller has to put it into a record.
uint8_t* CPnPort::CopyToStack(const uint8_t* p, uint32_t cb)
{
    if (!m_pStack || cb == 0) return nullptr;
    auto* copy = static_cast<uint8_t*>(m_pStack->AllocMessage(cb));
    if (copy) std::memcpy(copy, p, cb);
    return copy;
}

// Finds or makes the neighbour record for a frame, fills it, and then runs the checks on it
// through ReceiveLldp. The frame pointer has to lead into a whole Ethernet frame, because the
// source address is read from the header in front of the payload.
void CPnPort::CompareLldpNeighbour(const uint8_t* frame, uint32_t length)
{
    if (!frame || !m_pStack) return;
    // The payload lies behind the frame's Ethernet header.
    const uint8_t* source = frame - pnframe::kEthHeader + pnframe::kEthSrc;
    const FrameTexts seen = ReadFrameTexts(frame, length);

    // 1. The record: an unchanged one, else one of the same peer (replaced), else a free one.
    int32_t unchanged = -1, samePeerChanged = -1, free = -1;
    bool recognised = false;
    for (int32_t i = 0; i < 4; ++i) {
        const PnPortNeighbour& n = m_aNeighbours[i];
        if (!n.InUse()) {
            if (free < 0) free = i;
            continue;
        }
        // A text counts against a record only when both sides have it, so a field that could not
        // be stored for lack of memory does not make the peer look changed.
        bool equal = true;
        uint32_t compared = 0;
        for (uint32_t k = 0; k < 5; ++k) {
            const PnPortNeighbour::Text& t = PnPortNeighbour::kTexts[k];
            const uint8_t* stored = n.Pointer(t.pointer);
            const uint16_t cbStored = n.U16(t.length);
            if (!stored || cbStored == 0 || !seen.text[k].value) continue;
            ++compared;
            const uint8_t* p = nullptr;
            uint32_t cb = 0;
            if (!KeptBytes(k, seen.text[k], &p, &cb) || cb != cbStored || std::memcmp(p, stored, cb) != 0)
                equal = false;
        }
        // The chassis MAC decides if the peer sends one; the Ethernet source address stands in for
        // it otherwise.
        const bool samePeer = seen.chassisMac
                                  ? std::memcmp(seen.chassisMac, n.Bytes() + PnPortNeighbour::kChassisMac, 6) == 0
                                  : std::memcmp(source, n.Bytes() + PnPortNeighbour::kSourceMac, 6) == 0;
        // A record with nothing to compare is only the peer's when the MACs say so.
        if (equal && (compared || samePeer)) {
            unchanged = i;
            recognised = samePeer;
            break;
        }
        // The search goes on after a changed record, since a later one may still match unchanged
        // and takes precedence.
        if (samePeer && samePeerChanged < 0) samePeerChanged = i;
    }
    int32_t index = unchanged;
    if (index < 0 && samePeerChanged >= 0) {
        index = samePeerChanged;
        recognised = true;
        // The old record has to be emptied first: the loop below stores a text only into an empty
        // field and would otherwise keep the old ones.
        RemoveNeighbour(uint16_t(index), 0);
    }
    if (index < 0) index = free;
    // Four other neighbours hold the records, so the frame is dropped and counted and no one is
    // pushed out.
    if (index < 0) {
        ++m_pStack->m_nLldpDrops;
        return;
    }
    PnPortNeighbour& n = m_aNeighbours[index];
    const uint8_t slotBit = uint8_t(1u << index);
    // A new frame takes back an earlier goodbye. If this one carries a time to live of 0, the bit
    // is set again below.
    m_byLldpGoodbye &= uint8_t(~slotBit);
    NoteNeighbourWritten(uint16_t(index), m_anNeighbourTtl[index]);  // the TTL TLV below sets its time
    // Has to be asked before the TLVs fill the record, as step 3 depends on the state in which it
    // was found.
    const bool wasFree = !n.InUse();
    // The first management record as it was before this frame, for the comparison in step 5.
    uint8_t firstMgmtBefore[PnPortNeighbour::kMgmtSize];
    std::memcpy(firstMgmtBefore, n.Bytes() + PnPortNeighbour::kManagement, sizeof firstMgmtBefore);

    // 2. What the record keeps.
    std::memcpy(n.Bytes() + PnPortNeighbour::kSourceMac, source, 6);
    CTlvReader r(frame, length);
    Tlv tlv;
    uint32_t mgmt = 0;
    bool firstMgmtSeen = false;
    while (r.Next(tlv)) {
        switch (tlv.type) {
            case kTlvChassisId:
            case kTlvPortId:
            case kTlvPortDescription:
            case kTlvSystemName:
            case kTlvSystemDescription: {
                // Maps the TLV type to the record's text order. Types 1 and 2 become 0 and 1,
                // while 4, 5 and 6 become 2, 3 and 4, because type 3 is the time to live and no
                // text.
                const uint32_t k = tlv.type == kTlvChassisId ? 0 : tlv.type == kTlvPortId ? 1 : tlv.type - 2u;
                const PnPortNeighbour::Text& t = PnPortNeighbour::kTexts[k];
                const uint8_t* p = nullptr;
                uint32_t cb = 0;
                // A field that already holds a text is left alone. For an unchanged neighbour this
                // saves a new copy with each frame, and it keeps the first pointer from being lost
                // when a TLV appears twice.
                if (n.Pointer(t.pointer) || !KeptBytes(k, tlv, &p, &cb) || cb == 0) break;
                uint8_t* copy = CopyToStack(p, cb);
                if (!copy) break;  // the field stays empty
                n.SetPointer(t.pointer, copy);
                n.SetU16(t.length, uint16_t(cb));
                if (tlv.type == kTlvChassisId) n.Bytes()[PnPortNeighbour::kChassisSubtype] = tlv.value[0];
                if (tlv.type == kTlvPortId) {
                    n.Bytes()[PnPortNeighbour::kPortSubtype] = tlv.value[0];
                    // The search runs over the copy, which has no subtype byte, so the position
                    // counts from the start of the name. A position of 0 stands for no dot.
                    const void* dot = cb > kPortIdDotFrom ? std::memchr(copy, '.', cb) : nullptr;
                    n.SetU16(PnPortNeighbour::kDotPosition,
                             dot ? uint16_t(static_cast<const uint8_t*>(dot) - copy) : 0);
                }
                break;
            }
            case kTlvTtl:
                if (tlv.length >= 2) {
                    // 802.1AB allows 65,535 s; the countdown holds at most INT32_MAX µs.
                    const int64_t us = int64_t(LoadBe16(tlv.value)) * 1000000;
                    // 20 s become 20,000,000 µs. The limit is reached from 2148 s on, since 2147 s
                    // still fit into the 32-bit countdown.
                    m_anNeighbourTtl[index] = us > INT32_MAX ? INT32_MAX : int32_t(us);
                    if (us == 0) m_byLldpGoodbye |= slotBit;  // a shutdown: its delete is no ageout
                }
                break;
            case kTlvCapabilities:
                if (tlv.length >= 4) {
                    n.SetU16(PnPortNeighbour::kCapabilities, LoadBe16(tlv.value));
                    n.SetU16(PnPortNeighbour::kEnabledCapabilities, LoadBe16(tlv.value + 2));
                }
                break;
            case kTlvManagement:
                // The counter moves on only when an address was stored, so a malformed TLV does
                // not use up one of the two places.
                if (mgmt < kMgmtRecords && StoreManagementAddress(n, mgmt, tlv)) {
                    if (mgmt == 0) firstMgmtSeen = true;
                    ++mgmt;
                }
                break;
            case kTlvOrganisation:
                if (tlv.Is(kOuiProfinet, kPnChassisMac, kPnChassisMacLength)) {
                    std::memcpy(n.Bytes() + PnPortNeighbour::kChassisMac, tlv.value + 4, 6);
                } else if (tlv.Is(kOuiIeee8023, k8023MacPhy, k8023MacPhyLength)) {
                    n.Bytes()[PnPortNeighbour::kAutoneg] = tlv.value[4];
                    std::memcpy(n.Bytes() + PnPortNeighbour::kAdvertisedCap, tlv.value + 5, 2);  // wire order
                    std::memcpy(n.Bytes() + PnPortNeighbour::kMauType, tlv.value + 7, 2);
                }
                break;
            default:
                break;
        }
    }

    // 3. A new record joins the station's sorted neighbour table.
    if (wasFree) {
        // The slot number counts from 1, the index from 0.
        n.SetU16(PnPortNeighbour::kSlot, uint16_t(index + 1));
        // With port 1 at an uptime of 500 the id is 1 + 500 + 10 = 511. It has to be set before
        // InsertSortedId gets its address.
        n.dwId = uint32_t(m_nPortIndex) + m_pStack->m_nUptime10ms + kIdBase;
        n.SetU16(PnPortNeighbour::kPortIndex, m_nPortIndex);
        if (m_pStation) m_pStation->InsertSortedId(&n.dwId);
        ++m_pStack->m_nLldpInserts;
        m_pStack->m_dwLldpLastChange = m_pStack->m_nUptime10ms;
    }

    // 4. The checks.
    ReceiveLldp(frame, length, uint32_t(index));

    // 5. Terminals learn a new peer or a new management address.
    const bool mgmtChanged = !firstMgmtSeen || std::memcmp(firstMgmtBefore, n.Bytes() + PnPortNeighbour::kManagement,
                                                           sizeof firstMgmtBefore) != 0;
    // A frame without a usable management address counts as a change too. An unchanged record is
    // unrecognised when its texts match but the MAC address does not.
    if ((m_pStack->m_dwModeFlags & kPnModeDeviceMode4) && (mgmtChanged || !recognised))
        m_pStack->PushTerminalPortSettings(m_nPortIndex);
}

bool CPnPort::StoreManagementAddress(PnPortNeighbour& n, uint32_t which, const Tlv& tlv)
{
    // Address string length (subtype + address), subtype, address, interface subtype, interface
    // number, OID length, OID: each bounded by the TLV and by its field.
    CBoundedReader r(tlv.value, tlv.length);
    uint8_t cbString = 0, subtype = 0, ifSubtype = 0, cbOid = 0;
    // The string length includes the subtype byte: an IPv4 address has 5, which leaves 4 address
    // bytes. Less than 2 would mean no address at all.
    if (!r.U8(cbString) || cbString < 2 || cbString - 1u > PnPortNeighbour::kMgmtAddressMax) return false;
    const uint32_t cbAddress = cbString - 1u;
    r.U8(subtype);
    const uint8_t* address = r.Take(cbAddress);
    r.U8(ifSubtype);
    const uint8_t* ifNumber = r.Take(4);
    r.U8(cbOid);
    if (cbOid > PnPortNeighbour::kMgmtOidMax) return false;
    const uint8_t* oid = r.Take(cbOid);
    // The fields are read and checked completely before the first write, so a TLV that is cut
    // short leaves the stored record untouched.
    if (r.Failed()) return false;

    uint8_t* m = n.Bytes() + PnPortNeighbour::kManagement + which * PnPortNeighbour::kMgmtSize;
    // With a new length the field is cleared first, so that a shorter address leaves no tail of
    // the old one. The comparison in CompareLldpNeighbour covers the whole record and would see
    // it.
    if (m[PnPortNeighbour::kMgmtAddressLength] != cbAddress) {
        std::memset(m + PnPortNeighbour::kMgmtAddress, 0, PnPortNeighbour::kMgmtAddressMax);
        m[PnPortNeighbour::kMgmtAddressLength] = uint8_t(cbAddress);
    }
    m[PnPortNeighbour::kMgmtSubtype] = subtype;
    std::memcpy(m + PnPortNeighbour::kMgmtAddress, address, cbAddress);
    m[PnPortNeighbour::kMgmtIfSubtype] = ifSubtype;
    std::memcpy(m + PnPortNeighbour::kMgmtIfNumber, ifNumber, 4);
    m[PnPortNeighbour::kMgmtOidLength] = cbOid;
    // Cleared on each call for the same reason, as the length of the OID may differ from the last
    // one.
    std::memset(m + PnPortNeighbour::kMgmtOid, 0, PnPortNeighbour::kMgmtOidMax + 1);
    if (cbOid) std::memcpy(m + PnPortNeighbour::kMgmtOid, oid, cbOid);
    return true;
}

// Brings one error bit to the result of a check and acts only when the bit changes, so a fault
// that stays is reported to the ARs once and not with each frame. With mayClear false a check can
// still raise its bit but not take it back.
void CPnPort::ApplyPeerCheck(uint32_t bit, uint16_t change, bool fail, bool mayClear)
{
    const bool device = IsDeviceRole();
    // The device reports through the port submodule's diagnosis record while its owner lets it.
    if (device && (!m_pDiagnosisRecord || !(m_dwOwnerWord == 0 || m_pStack->IsPortUnassigned(m_nPortIndex)))) return;
    const uint32_t bits = GetErrorBits();
    if (fail == ((bits & bit) != 0) || (!fail && !mayClear)) return;
    SetErrorBits(fail ? bits | bit : bits & ~bit);
    if (device) MarkPortChange(change);
}

// Used for frames that come without a known record. Both the chassis ID and the port ID have to
// match, and an ID missing on either side counts as no match; -1 means that no record fits.
int32_t CPnPort::FindNeighbourByIds(const uint8_t* payload, uint32_t length)
{
    const FrameTexts seen = ReadFrameTexts(payload, length);
    for (int32_t i = 0; i < 4; ++i) {
        const PnPortNeighbour& n = m_aNeighbours[i];
        if (!n.InUse()) continue;
        bool match = true;
        for (uint32_t k = 0; k < 2 && match; ++k) {
            const PnPortNeighbour::Text& t = PnPortNeighbour::kTexts[k];
            const uint8_t* p = nullptr;
            uint32_t cb = 0;
            const uint8_t* stored = n.Pointer(t.pointer);
            match = KeptBytes(k, seen.text[k], &p, &cb) && stored && cb == n.U16(t.length) &&
                    std::memcmp(p, stored, cb) == 0;
        }
        if (match) return i;
    }
    return -1;
}

// Checks one frame against the port's expectations and stores the peer's values beside its record.
// It gives 0 once the checks have run and 1 when the frame could not be assigned. The two receive
// counters go up in both cases.
QvResult CPnPort::ReceiveLldp(const uint8_t* payload, uint32_t length, uint32_t index)
{
    ++m_Statistics.dwLldpReceived;
    ++m_nLldpReceived;
    if (!payload || !m_pStack) return 1;
    if (index == kFindRecord) {
        // The search by IDs is made only where the hardware does LLDP. Elsewhere the unknown index
        // leads straight to a counted drop.
        const int32_t found = (m_wPortFlags & kPnPortFlagHardwareLldp) ? FindNeighbourByIds(payload, length) : -1;
        if (found < 0) {
            ++m_pStack->m_nLldpDrops;
            return 1;
        }
        index = uint32_t(found);
    }
    if (index >= 4) return 1;
    const bool device = IsDeviceRole();
    PnPortNeighbour& n = m_aNeighbours[index];
    PnNeighbourTlvValues& v = m_aNeighbourTlvs[index];
    // A frame from a known record proves that there is a neighbour, so this bit is cleared before
    // the names are looked at.
    ApplyPeerCheck(kPnPortErrNoNeighbour, kPnPortChangeNoNeighbour, false, true);

    // Turns false with the first name that does not fit and stays so for the rest of the frame.
    // From then on later checks may set their bits but not clear them, because the values come
    // from the wrong peer.
    bool namesPassed = true;
    auto nameCheck = [&](uint32_t kind, uint32_t bit, uint16_t change) {
        const bool fail = CheckNeighbour(kind) != 0;
        // Uses the result of the names before this one: with a wrong station and a right port, a
        // port bit that is already set stays set.
        ApplyPeerCheck(bit, change, fail, namesPassed);
        if (fail) namesPassed = false;
    };
    const uint8_t* portId = n.Pointer(PnPortNeighbour::kPortId);
    const uint16_t cbPortId = n.U16(PnPortNeighbour::kPortIdLength);
    const uint8_t* chassis = n.Pointer(PnPortNeighbour::kChassisId);
    const uint16_t cbChassis = n.U16(PnPortNeighbour::kChassisIdLength);
    const bool dot = n.U16(PnPortNeighbour::kDotPosition) != 0;
    const bool ownRun = m_wRtClass3PortStatus == kRtClass3RunWire;
    bool seenDelay = false, seenPortStatus = false, seenMrp = false, seenPtcp = false, seenMau = false;

    CTlvReader r(payload, length);
    Tlv tlv;
    while (r.Next(tlv)) {
        if (tlv.type == kTlvChassisId) {
            // With a dot in the port ID the station name is part of that ID, so the station check
            // waits for the port ID TLV.
            if (chassis && !dot && m_cbExpectedPeerStation)
                nameCheck(1, kPnPortErrPeerStation, kPnPortChangePeerStation);
        } else if (tlv.type == kTlvPortId) {
            if (!dot) {
                if (m_cbExpectedPeerPort) nameCheck(2, kPnPortErrPeerPort, kPnPortChangePeerPort);
            } else {
                // The station is checked before the port, so a wrong station already keeps the
                // port bit from being cleared.
                if (m_cbExpectedPeerStation) nameCheck(1, kPnPortErrPeerStation, kPnPortChangePeerStation);
                if (m_cbExpectedPeerPort) nameCheck(2, kPnPortErrPeerPort, kPnPortChangePeerPort);
            }
            // Built once for a record and then kept. If there was no memory it stays null, and the
            // next frame tries again.
            if (!v.pAlias && portId && cbPortId) {
                // The alias names the peer port as "port.station".
                if (dot) {
                    v.pAlias = CopyToStack(portId, cbPortId);
                    if (v.pAlias) v.wAliasLength = cbPortId;
                } else if (chassis && cbChassis) {
                    // "port-001" and a chassis ID of "plc-7" give 8 + 1 + 5 = 14 bytes. The text
                    // has no terminating zero, so wAliasLength has to go with it.
                    const uint32_t cb = uint32_t(cbPortId) + 1 + cbChassis;
                    if (auto* alias = static_cast<uint8_t*>(m_pStack->AllocMessage(cb))) {
                        std::memcpy(alias, portId, cbPortId);
                        alias[cbPortId] = '.';
                        std::memcpy(alias + cbPortId + 1, chassis, cbChassis);
                        v.pAlias = alias;
                        v.wAliasLength = uint16_t(cb);
                    }
                }
            }
        } else if (tlv.Is(kOuiProfinet, kPnDelay, kPnDelayLength)) {
            seenDelay = true;
            // Skips OUI and subtype. The layout is the one BuildLldpFrame writes, with the
            // sender's own delays at +0 and +8 and the cable delay at +16.
            const uint8_t* d = tlv.value + 4;
            v.dwRxDelay = LoadBe32(d);
            v.dwTxDelay = LoadBe32(d + 8);
            v.dwCableDelay = LoadBe32(d + 16);
            // The peer's local delays are this port's remote ones.
            if (m_pLldpFrame && m_nLldpDelayAt && uint32_t(m_nLldpDelayAt) + 20 <= m_cbLldpFrame) {
                std::memcpy(m_pLldpFrame + m_nLldpDelayAt + 4, d, 4);
                std::memcpy(m_pLldpFrame + m_nLldpDelayAt + 12, d + 8, 4);
            }
            const uint32_t diff = AbsDiff(v.dwCableDelay, m_dwCableDelay);
            if (device) {
                // A difference of exactly 50 ns changes nothing; 51 ns sets the bit and 49 ns may
                // clear it.
                if ((m_wCheckFlags & kPnCheckSyncCableDelay) && diff != kCableDelayTolerance)
                    ApplyPeerCheck(kPnPortErrCableDelay, kPnPortChangeCableDelay, diff > kCableDelayTolerance,
                                   namesPassed);
            } else if (diff >= kControllerDelaySet || diff < kControllerDelayClear) {
                ApplyPeerCheck(kPnPortErrCableDelay, kPnPortChangeCableDelay, diff >= kControllerDelaySet, namesPassed);
            }
        } else if (tlv.Is(kOuiProfinet, kPnPortStatus, kPnPortStatusLength)) {
            seenPortStatus = true;
            // The two status words stay as received. The test for 0 below gives the same answer in
            // either byte order.
            std::memcpy(&v.wRtClass2Status, tlv.value + 4, 2);  // wire order
            std::memcpy(&v.wRtClass3Status, tlv.value + 6, 2);
            if (ownRun && v.wRtClass3Status == 0) {
                if (!device || m_pStack->m_dwRtClass3Check)
                    ApplyPeerCheck(kPnPortErrRtClass3, kPnPortChangeRtClass3, true, namesPassed);
            } else if (!ownRun && v.wRtClass3Status != 0) {
                ApplyPeerCheck(kPnPortErrRtClass3, kPnPortChangeRtClass3, false, namesPassed);
            }
        } else if (tlv.Is(kOuiProfinet, kPnMrp, kPnMrpLength)) {
            seenMrp = true;
            std::memcpy(v.abMrpDomainUuid, tlv.value + 4, 16);
            if (m_pStack->m_dwMrpCheck)
                ApplyPeerCheck(kPnPortErrMrpDomain, kPnPortChangeMrpDomain,
                               std::memcmp(v.abMrpDomainUuid, m_abMrpDomainUuid, 16) != 0, namesPassed);
        } else if (tlv.Is(kOuiProfinet, kPnPtcp, kPnPtcpLength)) {
            seenPtcp = true;
            StorePtcpStatus(v, tlv.value + 4);
            if (!device || (m_wCheckFlags & kPnCheckSyncMaster)) {
                const bool sameMaster = std::memcmp(v.abPtcpMaster, m_pStack->m_abSyncMasterMac, 6) == 0;
                const bool sameDomain = std::memcmp(v.abPtcpSubdomainUuid, m_pStack->m_abSubdomainUuid, 16) == 0;
                // A device counts as active with a nonzero status, a controller only in the run
                // state.
                const bool ownActive = device ? m_wRtClass3PortStatus != 0 : ownRun;
                if (m_wRtClass3PortStatus == 0) {
                    if (sameMaster && sameDomain) ApplyPeerCheck(kPnPortErrPtcp, kPnPortChangePtcp, false, namesPassed);
                } else if (ownActive && !sameMaster && sameDomain &&
                           m_pStack->m_nDeviceSyncState != kSyncStateSynchronised) {
                    ApplyPeerCheck(kPnPortErrPtcp, kPnPortChangePtcp, true, namesPassed);
                }
            }
        } else if (tlv.Is(kOuiIeee8023, k8023MacPhy, k8023MacPhyLength)) {
            seenMau = true;
            // An expected type of 0 means that there is nothing to compare. A device also needs
            // both MAU check flags, a controller just the type.
            if (m_wCheckMauType && (!device || (m_wCheckFlags & kMauChecksBoth) == kMauChecksBoth))
                ApplyPeerCheck(kPnPortErrMauType, kPnPortChangeMauType,
                               m_wCheckMauType != n.U16(PnPortNeighbour::kMauType), namesPassed);
        }
    }

    // A configured check whose TLV the peer left out fails.
    if (device) {
        // The last argument has no effect here, since it only limits clearing and these calls set
        // the bit. A controller does not fail a check for a missing TLV.
        if (m_pStack->m_dwMrpCheck && !seenMrp)
            ApplyPeerCheck(kPnPortErrMrpDomain, kPnPortChangeMrpDomain, true, false);
        if ((m_wCheckFlags & kPnCheckMauTypeDifference) && !seenMau)
            ApplyPeerCheck(kPnPortErrMauType, kPnPortChangeMauType, true, false);
        if ((m_wCheckFlags & kPnCheckSyncCableDelay) && !seenDelay)
            ApplyPeerCheck(kPnPortErrCableDelay, kPnPortChangeCableDelay, true, false);
        if (m_pStack->m_dwRtClass3Check && !seenPortStatus)
            ApplyPeerCheck(kPnPortErrRtClass3, kPnPortChangeRtClass3, true, false);
        if ((m_wCheckFlags & kPnCheckSyncMaster) && !seenPtcp)
            ApplyPeerCheck(kPnPortErrPtcp, kPnPortChangePtcp, true, false);
    }
    // Comes last, when the stored values and the error bits already reflect this frame.
    SelectNeighbour();
    return 0;
}

// Expects p behind the OUI and subtype, with 54 bytes to read: 6 for the master, 16 for each of
// the two UUIDs and four 32-bit words. This is the order in which BuildLldpFrame writes them.
void CPnPort::StorePtcpStatus(PnNeighbourTlvValues& v, const uint8_t* p)
{
    std::memcpy(v.abPtcpMaster, p, 6);
    std::memcpy(v.abPtcpSubdomainUuid, p + 6, 16);
    std::memcpy(v.abIrDataUuid, p + 22, 16);
    v.dwLengthOfPeriod = LoadBe32(p + 38);
    v.bLengthOfPeriodValid = v.dwLengthOfPeriod >= kPeriodMin && v.dwLengthOfPeriod <= kPeriodMax;
    v.dwRedPeriodBegin = LoadBe32(p + 42);
    v.bRedPeriodValid = v.dwRedPeriodBegin < kPeriodMax;
    v.dwOrangePeriodBegin = LoadBe32(p + 46);
    v.bOrangePeriodValid = v.dwOrangePeriodBegin < kPeriodMax;
    v.dwGreenPeriodBegin = LoadBe32(p + 50);
    v.bGreenPeriodValid = v.dwGreenPeriodBegin < kPeriodMax;
}
