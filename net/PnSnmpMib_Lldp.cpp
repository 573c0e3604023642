// The LLDP MIB groups of the agent: configuration, statistics, local system data, the remote tables
// (rows in the order of the station's sorted neighbour ids) and the PROFINET and IEEE 802.3 extensions.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnLldpTlv.h"
#include "net/PnPort.h"
#include "net/PnSnmpMib.h"

namespace snmp {
namespace {

// Answers requests on groups 4 to 9 by offering the OID of each object to the search and making a
// value only when the offer is kept. WalkLldpGroup picks the walker; a walker takes its tables
// column by column with the rows inside, which is ascending OID order, and closes each column with
// EndColumn so that a GetNext stops at the first column holding an answer. The remote tables share
// the row list that CollectRemotes builds afresh from the station's neighbour records. Values come
// straight from the station, its stack and its ports, and no walker keeps state of its own between
// calls.
constexpr uint32_t kChassisSubtypeMac = 4;
constexpr uint32_t kSubtypeLocal = 7;
constexpr char kLocSysDesc[] = "Norwende Orbalix PROFINET IO Protocol";
constexpr uint32_t kTrue = 1;
constexpr uint32_t kFalse = 2;
// Multiplied by the send clock factor to give the period in nanoseconds: a factor of 32 gives 32 *
// 31250 = 1000000 ns, which is 1 ms.
constexpr uint32_t kSendClockUnitNs = 31250;
constexpr uint32_t kMgmtAddressSubtypeIpv4 = 1;
// The management address tables' index: subtype, length and the four bytes of the IPv4 address.
constexpr uint32_t kMgmtIndex = 6;

// An SNMP truth value is 1 or 2, never 0, so a bool cannot be sent as it is.
uint32_t Truth(bool b) { return b ? kTrue : kFalse; }

// Bounded by the field, so a text that fills it without a terminator is not read past its end. The
// callers pass the size less one and so never count the last byte.
size_t TextLength(const char* field, size_t cbField) { return strnlen(field, cbField); }

// Get counts ports from 0 while the OIDs count them from 1, hence the p - 1 in the walkers. They
// also check the returned pointer for null and answer zero or empty then, so the row stays in the
// table.
struct Ports {
    CPnStack* stack;
    uint32_t n;
    CPnPort* Get(uint32_t i) const { return stack->GetAdapterPort(i); }
};

// A remote row: the neighbour and the TLV values kept beside it.
struct Remote {
    // Both pointers refer to the live records rather than to copies, so a row is only good while
    // those records stay in place.
    const PnPortNeighbour* n;
    const PnNeighbourTlvValues* tlv;
    // Taken from the record's id. Together with the local port and index it forms the three-part
    // row index of the remote tables.
    uint32_t timeMark;
    uint32_t localPort;
    uint32_t index;
};

// As large as the sorted list itself, so an array of this size holds every row CollectRemotes can
// produce.
constexpr uint32_t kMaxRemotes = kSortedIdCapacity;

// Fills out, which must have room for kMaxRemotes rows, and returns how many are used. The rows
// keep the order of the sorted list.
uint32_t CollectRemotes(CPnStation* st, Remote* out)
{
    // Static because rows still point at it after the return. A record that lies in no port's
    // array gets these zeros as its TLV values.
    static const PnNeighbourTlvValues kNoTlv = {};
    uint32_t count = 0;
    const uint32_t ports = st->m_pStack->GetAdapterPortCount();
    // Empty slots are skipped rather than taken as the end, so rows behind a gap are still found.
    for (uint32_t i = 0; i < kSortedIdCapacity && count < kMaxRemotes; ++i) {
        const uint32_t* holder = st->m_apSortedIds[i];
        if (!holder || *holder == 0) continue;
        // The id is the record's first field.
        const auto* n = reinterpret_cast<const PnPortNeighbour*>(holder);
        const PnNeighbourTlvValues* tlv = &kNoTlv;
        // The local port is the port that holds the record (a record the host wrote may say otherwise).
        uint32_t local = uint32_t(n->U16(PnPortNeighbour::kPortIndex)) + 1u;
        // A port's TLV array runs parallel to its four neighbour records, so the record's position
        // picks the TLV entry. A record at position 2 of the second port (p = 1) gets TLV entry 2
        // and local port 2.
        for (uint32_t p = 0; p < ports; ++p) {
            const CPnPort* port = st->m_pStack->GetAdapterPort(p);
            if (port && n >= port->m_aNeighbours && n < port->m_aNeighbours + 4) {
                tlv = &port->m_aNeighbourTlvs[n - port->m_aNeighbours];
                local = p + 1;
            }
        }
        out[count++] = {n, tlv, *holder, local, n->U16(PnPortNeighbour::kSlot)};
    }
    return count;
}

// Here which selects an entry of kTexts, and that entry tells where the record keeps the text's
// pointer and length. The value points at the text without copying it; a null pointer gives an
// empty string.
void Text(Value& v, const PnPortNeighbour& n, uint32_t which)
{
    const PnPortNeighbour::Text& t = PnPortNeighbour::kTexts[which];
    const uint8_t* p = n.Pointer(t.pointer);
    v.Bytes(p, p ? n.U16(t.length) : 0);
}

void WalkConfiguration(CPnStation* st, const Ports& ports, CMibSearch& s)
{
    static constexpr uint32_t kScalars[5] = {5, 4, 2, 1, 5};
    for (uint32_t leaf = 1; leaf <= 5; ++leaf)
        if (s.Offer(MakeOid(4, {leaf, 0}))) s.value.Number(kTagInteger, kScalars[leaf - 1]);
    // Closing the scalars lets a GetNext answered by one of them skip the tables, whose OIDs are
    // all larger.
    s.EndColumn();
    // Column 1 (the port number) is the row's index, not accessible.
    for (uint32_t column = 2; column <= 4 && !s.Done(); ++column) {
        // The row loop does not test Done: once a row is kept, the search turns down the later
        // ports itself.
        for (uint32_t p = 1; p <= ports.n; ++p) {
            if (!s.Offer(MakeOid(4, {6, 1, column, p}))) continue;
            // BITS portDesc(0), sysName(1), sysDesc(2): what every frame carries (no capabilities TLV).
            static constexpr uint8_t kTlvsTxEnable = 0xE0;
            if (column == 4)
                s.value.Copy(&kTlvsTxEnable, 1);
            else
                s.value.Number(kTagInteger, column == 2 ? 3 : 1);
        }
        s.EndColumn();
    }
    if (s.Done()) return;
    uint8_t a[4];
    const uint32_t ip = st->GetIpAddress();
    // The bytes are taken in memory order without a swap, so the index shows the address just as
    // GetIpAddress lays it out.
    std::memcpy(a, &ip, 4);
    // The index length has to be passed here. With the default of 1 only the last address byte
    // would be cut off, and a Get with a different address would not count as having matched the
    // type.
    if (s.Offer(MakeOid(4, {7, 1, 1, kMgmtAddressSubtypeIpv4, 4, a[0], a[1], a[2], a[3]}), kMgmtIndex)) {
        uint8_t bits = 0;
        // Port 1 is the highest bit of the octet: two ports give 0x80 | 0x40 = 0xC0.
        for (uint32_t p = 0; p < ports.n && p < 8; ++p) bits |= uint8_t(0x80 >> p);
        s.value.Copy(&bits, 1);
    }
    s.EndColumn();
}

void WalkStatistics(CPnStation* st, const Ports& ports, CMibSearch& s)
{
    CPnStack* stack = st->m_pStack;
    if (s.Offer(MakeOid(5, {1, 0}))) s.value.Number(kTagTimeTicks, stack->m_dwLldpLastChange);
    if (s.Offer(MakeOid(5, {2, 0}))) s.value.Number(kTagGauge32, stack->m_nLldpInserts);
    if (s.Offer(MakeOid(5, {3, 0}))) s.value.Number(kTagGauge32, stack->m_nLldpDeletes);
    if (s.Offer(MakeOid(5, {4, 0}))) s.value.Number(kTagGauge32, stack->m_nLldpDrops);
    if (s.Offer(MakeOid(5, {5, 0}))) s.value.Number(kTagGauge32, stack->m_nLldpAgeouts);
    s.EndColumn();
    // Both tables' column 1 (the port number) is the row's index, not accessible. The frame counts are
    // the ports' whole 32-bit counts: a Counter32 that wrapped at 16 bits would read to a manager as
    // four billion frames in one poll.
    for (uint32_t p = 1; p <= ports.n && !s.Done(); ++p) {
        if (!s.Offer(MakeOid(5, {6, 1, 2, p}))) continue;
        const CPnPort* port = ports.Get(p - 1);
        s.value.Number(kTagCounter32, port ? port->m_Statistics.dwLldpSent : 0);
    }
    s.EndColumn();
    for (uint32_t column = 2; column <= 7 && !s.Done(); ++column) {
        for (uint32_t p = 1; p <= ports.n; ++p) {
            if (!s.Offer(MakeOid(5, {7, 1, column, p}))) continue;
            const CPnPort* port = ports.Get(p - 1);
            // Only columns 4 and 7 have a port count behind them; columns 2, 3, 5 and 6 answer 0
            // for each port.
            if (column == 4)
                s.value.Number(kTagCounter32, port ? port->m_Statistics.dwLldpReceived : 0);
            else if (column == 7)
                s.value.Number(kTagGauge32, port ? port->m_nLldpAgeouts : 0);
            else
                s.value.Number(column == 7 ? kTagGauge32 : kTagCounter32, 0);
        }
        s.EndColumn();
    }
}

void WalkLocal(CPnStation* st, const Ports& ports, CMibSearch& s)
{
    const PnIdentityTexts& t = st->m_Texts;
    // Decides the form of the chassis id below and of the port id in column 3 of the port table.
    const bool alias = PnLldpNameOfDeviceMode(st->m_pStack);
    const size_t cbName = TextLength(t.szNameOfStation, sizeof t.szNameOfStation - 1);
    if (s.Offer(MakeOid(6, {1, 0}))) s.value.Number(kTagInteger, cbName ? kSubtypeLocal : kChassisSubtypeMac);
    if (s.Offer(MakeOid(6, {2, 0}))) {
        if (alias) {
            PnIdentityRecord record;
            st->FillIdentityRecord(&record);
            // The record lives only in this block, so its text has to be copied; a value pointing
            // at it would dangle by the time the answer is encoded.
            s.value.Copy(record.szText, sizeof record.szText);
        } else if (cbName) {
            s.value.Bytes(t.szNameOfStation, uint32_t(cbName));
        } else {
            s.value.Copy(st->m_abMac, 6);
        }
    }
    if (s.Offer(MakeOid(6, {3, 0}))) {
        const char* name = nullptr;
        size_t cb = 0;
        PnLldpSystemName(*st, &name, &cb);
        // Only the pointer is stored, so the name has to outlive the walk until the answer is
        // encoded. If name stays null, the value is an empty string.
        s.value.Bytes(name, uint32_t(cb));
    }
    // The size less one keeps the terminating zero out of the answer.
    if (s.Offer(MakeOid(6, {4, 0}))) s.value.Bytes(kLocSysDesc, sizeof kLocSysDesc - 1);
    static constexpr uint8_t kNoCapabilities = 0;
    // No capability is claimed, yet one zero octet is sent rather than an empty string, matching
    // the shortest form CapabilitiesToBits produces.
    if (s.Offer(MakeOid(6, {5, 0}))) s.value.Copy(&kNoCapabilities, 1);
    if (s.Offer(MakeOid(6, {6, 0}))) s.value.Copy(&kNoCapabilities, 1);
    s.EndColumn();
    // Column 1 (the port number) is the row's index, not accessible.
    for (uint32_t column = 2; column <= 4 && !s.Done(); ++column) {
        for (uint32_t p = 1; p <= ports.n; ++p) {
            if (!s.Offer(MakeOid(6, {7, 1, column, p}))) continue;
            const CPnPort* port = ports.Get(p - 1);
            Value& v = s.value;
            if (column == 2) {
                v.Number(kTagInteger, kSubtypeLocal);
            } else if (column == 4) {
                v.Bytes(port ? port->m_pPortDescription : nullptr, port ? port->m_cbPortDescription : 0);
            } else if (!alias) {
                v.Bytes(port ? port->m_pPortName : nullptr, port ? port->m_cbPortName : 0);
            } else {
                // port-001.name: assembled in the value's own buffer, cut to it.
                char b[sizeof v.buffer];
                const uint32_t cbPort = port && port->m_pPortName ? port->m_cbPortName : 0;
                // The precisions limit how much of each text is read, so the port name needs no
                // terminator.
                const int n = std::snprintf(b, sizeof b, "%.*s.%.*s", int(cbPort),
                                            port ? reinterpret_cast<const char*>(port->m_pPortName) : "", int(cbName),
                                            t.szNameOfStation);
                // snprintf returns the length the whole text would have had. An 8-byte port name
                // with a 200-byte station name returns 209, of which the 95 bytes that fit are
                // sent; a negative result gives an empty string.
                v.Copy(b, n < 0 ? 0 : uint32_t(n) < sizeof b ? uint32_t(n) : uint32_t(sizeof b - 1));
            }
        }
        s.EndColumn();
    }
    uint8_t a[4];
    const uint32_t ip = st->GetIpAddress();
    std::memcpy(a, &ip, 4);
    // Columns 1 and 2 (subtype, address) are the row's index, not accessible.
    for (uint32_t column = 3; column <= 6 && !s.Done(); ++column) {
        if (s.Offer(MakeOid(6, {8, 1, column, kMgmtAddressSubtypeIpv4, 4, a[0], a[1], a[2], a[3]}), kMgmtIndex)) {
            // Indexed by column - 1, so columns 3 and 4 answer 5 and 2, and column 5 the interface
            // index. The first two entries and the last are never read, since the loop starts at 3
            // and column 6 is an OID.
            static constexpr uint32_t kValues[6] = {1, 0, 5, 2, lldp::kMgmtIfIndex, 0};
            static constexpr uint32_t kMgmtOid[7] = {1, 3, 6, 1, 4, 1, 24686};
            if (column == 6)
                s.value.OidValue(kMgmtOid, 7);
            else
                s.value.Number(kTagInteger, kValues[column - 1]);
        }
        s.EndColumn();
    }
}

// Makes the value of one remote row for columns 4 to 12. The texts point into the neighbour's
// data, while the MAC address and the capabilities are copied into the value.
void RemoteValue(const Remote& r, uint32_t column, Value& v)
{
    const PnPortNeighbour& n = *r.n;
    switch (column) {
        case 4:
            return v.Number(kTagInteger, n.Bytes()[PnPortNeighbour::kChassisSubtype]);
        case 5:
            // A neighbour without a chassis id text is identified by its MAC address, given here
            // as six raw bytes and not as text.
            if (n.HasId(PnPortNeighbour::kChassisId)) return Text(v, n, 0);
            return v.Copy(n.Bytes() + PnPortNeighbour::kChassisMac, 6);
        case 6:
            return v.Number(kTagInteger, n.Bytes()[PnPortNeighbour::kPortSubtype]);
        case 7:
            return Text(v, n, 1);
        case 8:
            return Text(v, n, 2);
        case 9:
            return Text(v, n, 3);
        case 10:
            return Text(v, n, 4);
        default: {
            uint8_t bits[2];
            const uint16_t caps = n.U16(column == 11 ? PnPortNeighbour::kCapabilities : PnPortNeighbour::kEnabledCapabilities);
            // The argument call fills bits before Copy starts reading them, and its result is the
            // number of octets to send. Being a local array, bits must be copied.
            return v.Copy(bits, CapabilitiesToBits(caps, bits));
        }
    }
}

void WalkRemote(CPnStation* st, CMibSearch& s)
{
    Remote rows[kMaxRemotes];
    const uint32_t count = CollectRemotes(st, rows);
    // Columns 1-3 (time mark, local port, index) are the row's index, not accessible.
    for (uint32_t column = 4; column <= 12 && !s.Done(); ++column) {
        // Declared before the rows so that a Get on a column without neighbours is still told
        // apart from one on an unknown object.
        s.Type(MakeOid(7, {1, 1, column}));
        // All rows are offered even after a hit: a GetNext keeps the least OID, so the answer does
        // not depend on the rows being sorted by their full index.
        for (uint32_t i = 0; i < count; ++i)
            if (s.Offer(MakeOid(7, {1, 1, column, rows[i].timeMark, rows[i].localPort, rows[i].index})))
                RemoteValue(rows[i], column, s.value);
        s.EndColumn();
    }
    // Management addresses: two per neighbour, indexed by subtype and the address as a counted string
    // (columns 1 and 2, which are that index, are not accessible).
    for (uint32_t column = 3; column <= 5 && !s.Done(); ++column) {
        s.Type(MakeOid(7, {2, 1, column}));
        for (uint32_t i = 0; i < count; ++i) {
            for (uint32_t which = 0; which < 2; ++which) {
                // The record holds two management entries of fixed size one after the other; m
                // points at the start of the one being offered.
                const uint8_t* m = rows[i].n->Bytes() + PnPortNeighbour::kManagement + which * PnPortNeighbour::kMgmtSize;
                const uint32_t cb = m[PnPortNeighbour::kMgmtAddressLength];
                // A length of 0 marks an entry without an address. One above the field's maximum
                // is skipped too, as the loop below would read beyond the field.
                if (cb == 0 || cb > PnPortNeighbour::kMgmtAddressMax) continue;
                Oid o = MakeOid(7, {2, 1, column, rows[i].timeMark, rows[i].localPort, rows[i].index,
                                    m[PnPortNeighbour::kMgmtSubtype], cb});
                // The address follows its own length in the index, one sub-identifier per byte, so
                // a 4-byte address adds the subtype, the 4 and four more numbers.
                for (uint32_t k = 0; k < cb; ++k) o.Push(m[PnPortNeighbour::kMgmtAddress + k]);
                // The index length varies but need not be passed, because the Type call above has
                // already marked the column for a Get.
                if (!s.Offer(o)) continue;
                Value& v = s.value;
                if (column == 3) {
                    v.Number(kTagInteger, m[PnPortNeighbour::kMgmtIfSubtype]);
                } else if (column == 4) {
                    v.Number(kTagInteger, LoadBe32(m + PnPortNeighbour::kMgmtIfNumber));
                } else {
                    // The OID as it came (BER content), bounded by its field.
                    uint32_t cbOid = m[PnPortNeighbour::kMgmtOidLength];
                    if (cbOid > PnPortNeighbour::kMgmtOidMax) cbOid = PnPortNeighbour::kMgmtOidMax;
                    Oid parsed;
                    if (cbOid && DecodeOid(m + PnPortNeighbour::kMgmtOid, cbOid, &parsed)) {
                        v.OidValue(parsed.sub, parsed.n);
                    } else {
                        // An OID value needs at least two sub-identifiers, so an entry whose OID
                        // is absent or cannot be decoded answers 0.0.
                        static constexpr uint32_t kNullOid[2] = {0, 0};
                        v.OidValue(kNullOid, 2);
                    }
                }
            }
        }
        s.EndColumn();
    }
}

// Six pairs of hex digits and five separators make 17 characters; b has one more for the
// terminator, which is not sent. The local table uses colons and the remote table hyphens.
void MacText(Value& v, const uint8_t* mac, char separator)
{
    char b[18];
    std::snprintf(b, sizeof b, "%.2x%c%.2x%c%.2x%c%.2x%c%.2x%c%.2x", mac[0], separator, mac[1], separator, mac[2],
                  separator, mac[3], separator, mac[4], separator, mac[5]);
    v.Copy(b, 17);
}

// Makes the value of one local port row for columns 1 to 25. Some columns describe the port and
// others the station or stack, which repeat the same value in each row; a null port gives zero,
// false or an empty string in the port columns.
void PnLocalValue(CPnStation* st, const CPnPort* port, uint32_t column, Value& v)
{
    CPnStack* stack = st->m_pStack;
    const uint32_t period = stack->m_wSendClockFactor * kSendClockUnitNs;
    switch (column) {
        case 1:
            return v.Number(kTagGauge32, port ? port->m_dwCableDelay : 0);
        case 2:
            return v.Number(kTagGauge32, port ? port->m_dwTxDelayLocal : 0);
        case 3:
            return v.Number(kTagGauge32, port ? port->m_dwRxDelayLocal : 0);
        case 5:
            // The status is held with its bytes swapped, so a stored 0x0100 is reported as 1. The
            // remote table swaps its status fields in the same way.
            return v.Number(kTagInteger, port ? Swap16(port->m_wRtClass3PortStatus) : 0);
        case 6: {
            const PnIdentityTexts& t = st->m_Texts;
            const size_t cb = TextLength(t.szNameOfStation, sizeof t.szNameOfStation - 1);
            if (cb) return v.Bytes(t.szNameOfStation, uint32_t(cb));
            return MacText(v, st->m_abMac, ':');
        }
        case 7:
            // Without a port the length is 0 as well, so the answer is an empty string and not
            // sixteen zero bytes.
            return v.Copy(port ? port->MrpDomainUuid() : nullptr, port ? 16 : 0);
        case 9:
            return v.Copy(stack->m_abSyncMasterMac, 6);
        case 10:
            return v.Copy(stack->m_abSubdomainUuid, 16);
        case 11:
            return v.Copy(stack->m_abIrDataUuid, 16);
        case 13:
            return v.Number(kTagGauge32, period);
        case 14:
            // The period counts as valid exactly when the send clock factor gives a product other
            // than 0.
            return v.Number(kTagInteger, Truth(period != 0));
        // The red-orange, orange and green period begins that IRT planning gives the port, with their
        // validity bits: 0 and false while no IRT is planned.
        case 15:
        case 17:
        case 19:
            // Columns 15, 17 and 19 map to array entries 0, 1 and 2.
            return v.Number(kTagGauge32, port ? port->m_adwIrPeriodBegin[(column - 15) / 2] : 0);
        case 16:
        case 18:
        case 20:
            // Columns 16, 18 and 20 map to flag bits 0, 1 and 2, so column 18 tests the mask 0x02
            // and vouches for the begin in column 17.
            return v.Number(kTagInteger, Truth(port && (port->m_bIrPeriodFlags & (1u << ((column - 16) / 2)))));
        case 4:
        case 8:
        case 12:
            return v.Number(kTagInteger, 0);
        // Reached by columns 21 to 25, which answer false for each port.
        default:
            return v.Number(kTagInteger, kFalse);
    }
}

// The remote counterpart of PnLocalValue, for columns 1 to 22. Except for the name in column 6,
// values come from the row's TLV entry, so a neighbour that no port holds reads as zeros with its
// validity columns false.
void PnRemoteValue(const Remote& r, uint32_t column, Value& v)
{
    const PnNeighbourTlvValues& t = *r.tlv;
    switch (column) {
        case 1:
            return v.Number(kTagGauge32, t.dwCableDelay);
        case 2:
            return v.Number(kTagGauge32, t.dwTxDelay);
        case 3:
            return v.Number(kTagGauge32, t.dwRxDelay);
        case 4:
            return v.Number(kTagInteger, Swap16(t.wRtClass2Status));
        case 5:
            return v.Number(kTagInteger, Swap16(t.wRtClass3Status));
        case 6:
            // The same choice as for the chassis id in RemoteValue, but the fallback is written
            // out as text here because this column is a name.
            if (r.n->HasId(PnPortNeighbour::kChassisId)) return Text(v, *r.n, 0);
            return MacText(v, r.n->Bytes() + PnPortNeighbour::kChassisMac, '-');
        case 7:
            return v.Copy(t.abMrpDomainUuid, 16);
        case 9:
            return v.Copy(t.abPtcpMaster, 6);
        case 10:
            return v.Copy(t.abPtcpSubdomainUuid, 16);
        case 11:
            return v.Copy(t.abIrDataUuid, 16);
        case 13:
            return v.Number(kTagGauge32, t.dwLengthOfPeriod);
        case 14:
            return v.Number(kTagInteger, Truth(t.bLengthOfPeriodValid != 0));
        case 15:
            return v.Number(kTagGauge32, t.dwRedPeriodBegin);
        case 16:
            return v.Number(kTagInteger, Truth(t.bRedPeriodValid != 0));
        case 17:
            return v.Number(kTagGauge32, t.dwOrangePeriodBegin);
        case 18:
            return v.Number(kTagInteger, Truth(t.bOrangePeriodValid != 0));
        case 19:
            return v.Number(kTagGauge32, t.dwGreenPeriodBegin);
        case 20:
            return v.Number(kTagInteger, Truth(t.bGreenPeriodValid != 0));
        case 8:
        case 12:
            return v.Number(kTagInteger, 0);
        default:
            return v.Number(kTagInteger, kFalse);
    }
}

void WalkProfinet(CPnStation* st, const Ports& ports, CMibSearch& s)
{
    for (uint32_t column = 1; column <= 5 && !s.Done(); ++column) {
        for (uint32_t p = 1; p <= ports.n; ++p) {
            if (!s.Offer(MakeOid(8, {1, 1, 1, column, p}))) continue;
            const CPnPort* port = ports.Get(p - 1);
            // Column n tests bit n - 1 of the port's set: column 3 tests the mask 0x04. A null
            // port answers false.
            s.value.Number(kTagInteger, Truth(port && (port->m_wLldpTlvSet & (1u << (column - 1)))));
        }
        s.EndColumn();
    }
    for (uint32_t column = 1; column <= 25 && !s.Done(); ++column) {
        for (uint32_t p = 1; p <= ports.n; ++p)
            if (s.Offer(MakeOid(8, {1, 2, 1, column, p}))) PnLocalValue(st, ports.Get(p - 1), column, s.value);
        s.EndColumn();
    }
    // A search already answered by the port tables does not need the neighbour rows gathered.
    if (s.Done()) return;
    Remote rows[kMaxRemotes];
    const uint32_t count = CollectRemotes(st, rows);
    for (uint32_t column = 1; column <= 22 && !s.Done(); ++column) {
        s.Type(MakeOid(8, {1, 3, 1, column}));
        for (uint32_t i = 0; i < count; ++i)
            if (s.Offer(MakeOid(8, {1, 3, 1, column, rows[i].timeMark, rows[i].localPort, rows[i].index})))
                PnRemoteValue(rows[i], column, s.value);
        s.EndColumn();
    }
}

// Shared by the local and remote tables, so both 16-bit arguments must arrive as plain numbers in
// the CPU's byte order. An autoneg of 0x01 gives true in column 1 and false in column 2.
void Dot3Value(uint32_t column, uint8_t autoneg, uint16_t advertised, uint16_t mau, Value& v)
{
    if (column == 1) return v.Number(kTagInteger, Truth(autoneg & 0x01));
    if (column == 2) return v.Number(kTagInteger, Truth(autoneg & 0x02));
    if (column == 4) return v.Number(kTagInteger, mau);
    // Column 3 is sent as two octets, high byte first whatever the CPU's byte order: 0x6C01
    // becomes 0x6C, 0x01.
    const uint8_t b[2] = {uint8_t(advertised >> 8), uint8_t(advertised)};
    v.Copy(b, 2);
}

void WalkDot3(CPnStation* st, const Ports& ports, CMibSearch& s)
{
    for (uint32_t column = 1; column <= 4 && !s.Done(); ++column) {
        for (uint32_t p = 1; p <= ports.n; ++p) {
            if (!s.Offer(MakeOid(9, {1, 2, 1, 1, column, p}))) continue;
            const CPnPort* port = ports.Get(p - 1);
            Dot3Value(column, port ? port->m_bAutonegStatus : 0, port ? port->m_wAutonegAdvertisedCap : 0,
                      port ? port->m_wOperationalMauType : 0, s.value);
        }
        s.EndColumn();
    }
    if (s.Done()) return;
    Remote rows[kMaxRemotes];
    const uint32_t count = CollectRemotes(st, rows);
    for (uint32_t column = 1; column <= 4 && !s.Done(); ++column) {
        s.Type(MakeOid(9, {1, 3, 1, 1, column}));
        for (uint32_t i = 0; i < count; ++i) {
            if (!s.Offer(MakeOid(9, {1, 3, 1, 1, column, rows[i].timeMark, rows[i].localPort, rows[i].index})))
                continue;
            const PnPortNeighbour& n = *rows[i].n;
            // A neighbour's record holds these words byte-swapped while the port's own fields are
            // already plain numbers, so only the remote side swaps before the shared function.
            Dot3Value(column, n.Bytes()[PnPortNeighbour::kAutoneg], Swap16(n.U16(PnPortNeighbour::kAdvertisedCap)),
                      Swap16(n.U16(PnPortNeighbour::kMauType)), s.value);
        }
        s.EndColumn();
    }
}

}  // namespace

// WalkGroup passes groups 4 to 9 only, so the default case is group 9. The port count is read once
// here, which gives the port tables of one walk the same number of rows. The station must have its
// stack, which is used without a check.
void WalkLldpGroup(CPnStation* pStation, uint32_t group, CMibSearch& s)
{
    const Ports ports{pStation->m_pStack, pStation->m_pStack->GetAdapterPortCount()};
    switch (group) {
        case 4:
            return WalkConfiguration(pStation, ports, s);
        case 5:
            return WalkStatistics(pStation, ports, s);
        case 6:
            return WalkLocal(pStation, ports, s);
        case 7:
            return WalkRemote(pStation, s);
        case 8:
            return WalkProfinet(pStation, ports, s);
        default:
            return WalkDot3(pStation, ports, s);
    }
}

}  // namespace snmp
