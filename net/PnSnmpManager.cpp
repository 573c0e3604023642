// The SNMP manager of a controller's device station: a ZEM write of 0xF82D-0xF82F starts an ARP probe,
// then GetNext walks and Gets of the device's agent, whose answers fill the station's port submodules.
// Answers are taken only from the queried device's address and port 161, every item within its bounds;
// both OID lists go back to the allocator on every path that ends a query.
#include <cstring>
#include "component/PnMakerCodes.h"
#include "component/PnStack.h"
#include "component/PnStackFrames.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "net/PnSnmpMib.h"

using namespace snmp;
using namespace pnframe;

namespace {

constexpr uint32_t kUdpAt = kEthHeader + kIpHeader;
constexpr uint32_t kPayloadAt = kUdpAt + 8;
constexpr uint32_t kFrameBuffer = 1536;
constexpr uint16_t kManagerPort = 1239;
constexpr int32_t kAnswerTimeoutUs = 2000000;
constexpr int32_t kArpTimeoutUs = 2000000;
constexpr int32_t kResultsKeptUs = 5000000;
constexpr uint8_t kMaxRepetitions = 2;

// States.
constexpr uint8_t kIdle = 0, kArp = 1, kArpWait = 2, kArpDone = 3, kBuild = 5, kSendGet = 6, kSendNext = 7,
                  kSendBulk = 8, kNextStep = 11;

// Walk and Get OIDs of the request codes.
constexpr uint32_t kRemoteTable[] = {1, 0, 8802, 1, 1, 2, 1, 4, 1, 1};
constexpr uint32_t kLocPortNum[] = {1, 0, 8802, 1, 1, 2, 1, 3, 7, 1, 1};
constexpr uint32_t kLocPortId[] = {1, 0, 8802, 1, 1, 2, 1, 3, 7, 1, 3};
constexpr uint32_t kLocPortDesc[] = {1, 0, 8802, 1, 1, 2, 1, 3, 7, 1, 4};
constexpr uint32_t kIfDescr[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2};
constexpr uint32_t kIfEntry[] = {1, 3, 6, 1, 2, 1, 2, 2, 1};
constexpr uint32_t kSystem[] = {1, 3, 6, 1, 2, 1, 1};
constexpr uint32_t kLocPortEntry[] = {1, 0, 8802, 1, 1, 2, 1, 3, 7, 1};
constexpr uint32_t kReceiveColumns[] = {10, 11, 13, 14, 15};
constexpr uint32_t kSendColumns[] = {5, 6, 8, 16, 17, 19, 20};

template <size_t N> Oid MakeFrom(const uint32_t (&sub)[N])
{
    Oid o;
    o.Append(sub, N);
    return o;
}

// Peer-port record offset and size of an ifEntry column (0 size: not in the record).
struct RecordField {
    uint32_t column, offset, size;
};
constexpr RecordField kRecordFields[] = {{5, 0, 4},   {6, 4, 6},   {8, 10, 1},  {10, 12, 4}, {11, 16, 4}, {14, 20, 4},
                                         {13, 24, 4}, {15, 28, 4}, {16, 32, 4}, {17, 36, 4}, {20, 40, 4}, {19, 44, 4}};

uint32_t UnsignedValue(const Tlv& v)
{
    CBoundedReader r = v.content;
    uint32_t x = 0;
    const size_t n = r.Remaining();
    if (n == 0 || n > 5 || (n == 5 && r.Current()[0] != 0)) return 0;
    for (size_t i = 0; i < n; ++i) x = (x << 8) | r.Current()[i];
    return x;
}

// Replaces a heap text (host allocator) when its value changed; a failed allocation leaves none.
void KeepText(CPnStack* stack, uint8_t** pp, uint16_t* pcb, const Tlv& v)
{
    const uint8_t* p = v.content.Current();
    uint32_t cb = uint32_t(v.content.Remaining());
    if (cb > 0xFFFF) cb = 0xFFFF;
    if (*pp && *pcb == cb && std::memcmp(*pp, p, cb) == 0) return;
    if (*pp) stack->FreeMessage(*pp);
    *pp = nullptr;
    *pcb = 0;
    if (cb == 0) return;
    if (uint8_t* copy = static_cast<uint8_t*>(stack->AllocMessage(cb))) {
        std::memcpy(copy, p, cb);
        *pp = copy;
        *pcb = uint16_t(cb);
    }
}

}  // namespace

uint8_t* CPnStation::SnmpOidEntry(uint8_t* list, uint32_t index) { return list + index * kSnmpOidEntrySize; }

void CPnStation::FollowServedColumn(uint8_t* first, const Oid& answered)
{
    // Agents serve no not-accessible index column (lldpLocPortNum): the first answer of a walk begun
    // at one lies in a later column of the same entry, and the walk goes on through that column.
    Oid start;
    if (!DecodeOid(first + 1, first[0], &start) || start.n == 0 || answered.n < start.n ||
        answered.StartsWith(start.sub, start.n))
        return;
    Oid column;
    column.Append(answered.sub, start.n);
    const uint32_t cb = EncodeOid(column, first + 1, kSnmpOidEntrySize - 1);
    if (cb != 0) first[0] = uint8_t(cb);
}

bool CPnStation::SetSnmpOidList(const Oid* oids, uint32_t count)
{
    FreeSnmpOidLists();
    if (count == 0 || count > kSnmpOidEntries) return false;
    m_pPortReadBufferA = static_cast<uint8_t*>(m_pStack->AllocMessage(kSnmpOidEntries * kSnmpOidEntrySize));
    m_pPortReadBufferB = static_cast<uint8_t*>(m_pStack->AllocMessage(kSnmpOidEntries * kSnmpOidEntrySize));
    if (!m_pPortReadBufferA || !m_pPortReadBufferB) {
        FreeSnmpOidLists();
        return false;
    }
    std::memset(m_pPortReadBufferA, 0, kSnmpOidEntries * kSnmpOidEntrySize);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* e = SnmpOidEntry(m_pPortReadBufferA, i);
        e[0] = uint8_t(EncodeOid(oids[i], e + 1, kSnmpOidEntrySize - 1));
    }
    std::memcpy(m_pPortReadBufferB, m_pPortReadBufferA, kSnmpOidEntries * kSnmpOidEntrySize);
    m_nSnmpOids = uint8_t(count);
    return true;
}

void CPnStation::FreeSnmpOidLists()
{
    if (m_pPortReadBufferA) m_pStack->FreeMessage(m_pPortReadBufferA);
    if (m_pPortReadBufferB) m_pStack->FreeMessage(m_pPortReadBufferB);
    m_pPortReadBufferA = m_pPortReadBufferB = nullptr;
    m_nSnmpOids = 0;
}

uint32_t CPnStation::BuildSnmpRequest(uint8_t pduType, uint16_t port)
{
    CPnStack* stack = m_pStack;
    CPnStation* station0 = stack ? stack->GetStation(0) : nullptr;
    if (!station0 || !m_pPortReadBufferA || m_nSnmpOids == 0) return 1;
    uint8_t frame[kFrameBuffer] = {};
    CBerWriter w(frame + kPayloadAt, kFrameBuffer - kPayloadAt);
    const uint32_t outer = w.Open(kTagSequence);
    // SNMPv2c for the maker's own devices, v1 for any other.
    w.Integer(std::memcmp(m_abMac, kPnMakerOui, 3) == 0 ? 1 : 0);
    const char* community = station0->m_szSnmpCommunityRO;
    w.Item(kTagOctetString, community, uint32_t(strnlen(community, sizeof station0->m_szSnmpCommunityRO - 1)));
    const uint32_t pdu = w.Open(pduType);
    const uint8_t requestId[2] = {uint8_t(m_wSnmpRequestId >> 8), uint8_t(m_wSnmpRequestId)};
    w.Item(kTagInteger, requestId, 2);
    w.Integer(0);
    w.Integer(pduType == kPduGetBulkRequest ? kMaxRepetitions : 0);
    const uint32_t list = w.Open(kTagSequence);
    for (uint32_t i = 0; i < m_nSnmpOids; ++i) {
        const uint8_t* e = SnmpOidEntry(m_pPortReadBufferA, i);
        const uint32_t binding = w.Open(kTagSequence);
        w.Item(kTagOid, e + 1, e[0]);
        w.Null();
        w.Close(binding);
    }
    w.Close(list);
    w.Close(pdu);
    w.Close(outer);
    if (w.Failed()) return 1;
    std::memcpy(frame + kEthDst, m_abMac, 6);
    std::memcpy(frame + kEthHeader + kIpDestination, m_IpSuite + 4, 4);
    StoreBe16(frame + kUdpAt + kUdpSourcePort, kManagerPort);
    StoreBe16(frame + kUdpAt + kUdpDestinationPort, kUdpPortSnmp);
    const uint32_t result = BuildSnmpIpUdpHeader(frame, w.Offset(), port);
    ++m_adwSnmpCounters[pduType == kPduGetRequest ? kOutGetRequests : kOutGetNexts];
    m_nSnmpCountdown = kAnswerTimeoutUs;
    m_bSnmpAnswered = 0;
    m_bySnmpLastPdu = pduType;
    m_byPortReadState = kSnmpManagerWaiting;
    return result;
}

uint32_t CPnStation::HandleSnmpResponse(const uint8_t* frame, uint32_t length, uint16_t port)
{
    CPnStack* stack = m_pStack;
    CPnStation* station0 = stack ? stack->GetStation(0) : nullptr;
    if (!station0 || !frame || length < kPayloadAt || m_nSnmpOids == 0 || !m_pPortReadBufferA) return 0;
    // Only the queried device's agent may answer.
    if (std::memcmp(frame + kEthHeader + kIpSource, m_IpSuite + 4, 4) != 0 ||
        LoadBe16(frame + kUdpAt + kUdpSourcePort) != kUdpPortSnmp ||
        LoadBe16(frame + kUdpAt + kUdpDestinationPort) != kManagerPort) {
        ++m_nSnmpForeignAnswers;
        return 1;
    }
    const uint32_t udpLength = LoadBe16(frame + kUdpAt + kUdpLength);
    if (udpLength < 8 || kUdpAt + udpLength > length) return 1;
    uint32_t* c = m_adwSnmpCounters;
    ++c[kInPkts];
    CBoundedReader datagram(frame + kPayloadAt, udpLength - 8);
    Tlv message, community, pdu, list;
    int32_t version = 0, requestId = 0, status = 0, index = 0;
    if (!ReadTlv(datagram, &message) || message.tag != kTagSequence || !ReadInteger(message.content, &version) ||
        !ReadTlv(message.content, &community) || community.tag != kTagOctetString ||
        !ReadTlv(message.content, &pdu) || pdu.tag != kPduGetResponse) {
        ++c[kInASNParseErrs];
        return 1;
    }
    const uint8_t* name = community.content.Current();
    const uint32_t cbName = uint32_t(community.content.Remaining());
    auto same = [&](const char* field, uint32_t cbField) {
        return strnlen(field, cbField) == cbName && std::memcmp(field, name, cbName) == 0;
    };
    if (!same(station0->m_szSnmpCommunityRO, sizeof station0->m_szSnmpCommunityRO) &&
        !same(station0->m_szSnmpCommunityRW, sizeof station0->m_szSnmpCommunityRW)) {
        ++c[kInBadCommunityNames];
        ++stack->m_RxCounters.nSnmpUnhandled;
        return 1;
    }
    if (!ReadInteger(pdu.content, &requestId) || !ReadInteger(pdu.content, &status) ||
        !ReadInteger(pdu.content, &index) || !ReadTlv(pdu.content, &list) || list.tag != kTagSequence) {
        ++c[kInASNParseErrs];
        return 1;
    }
    if (uint32_t(requestId) != m_wSnmpRequestId) {
        ++m_nSnmpIdMismatches;
        return 1;
    }
    ++m_wSnmpRequestId;

    if (status != 0 || index != 0) {
        if (status == kErrNoSuchName) ++c[kInNoSuchNames];
        else if (status == kErrBadValue) ++c[kInBadValues];
        else if (status == 4 || status == kErrNotWritable) ++c[kInReadOnlys];
        else if (status == kErrGenErr) ++c[kInGenErrs];
        if (m_bySnmpLastPdu != kPduGetRequest) m_bSnmpWalkEnded = 1;  // the agent's walk ends here
        if (m_nSnmpOids > 1 && index >= 1 && index <= int32_t(m_nSnmpOids) && index <= 10) {
            // The refused binding's column, left out of the step's next Get.
            Oid refused;
            const uint8_t* e = SnmpOidEntry(m_pPortReadBufferA, uint32_t(index - 1));
            const bool known = DecodeOid(e + 1, e[0], &refused) && refused.n >= 2;
            const uint8_t column = known ? uint8_t(refused.sub[refused.n - 2]) : 0;
            bool marked = false;
            for (uint8_t& mark : m_abSnmpSkip)
                if (!marked && mark == 0) {
                    mark = column;
                    marked = true;
                }
            m_bSnmpRefused = 1;
        }
        m_bSnmpAnswered = 1;
        return 1;
    }

    CBoundedReader r = list.content;
    for (uint32_t k = 0; r.Remaining() != 0; ++k) {
        Tlv binding, oidItem, value;
        Oid oid;
        if (!ReadTlv(r, &binding) || binding.tag != kTagSequence || !ReadTlv(binding.content, &oidItem) ||
            oidItem.tag != kTagOid || !ReadTlv(binding.content, &value) ||
            !DecodeOid(oidItem.content.Current(), uint32_t(oidItem.content.Remaining()), &oid)) {
            ++c[kInASNParseErrs];
            break;
        }
        // An SNMPv2 exception holds no value: past the end of the agent's MIB the walk ends; an object
        // a Get finds missing is not stored.
        if (value.tag == kTagNoSuchObject || value.tag == kTagNoSuchInstance || value.tag == kTagEndOfMibView) {
            if (m_bySnmpLastPdu != kPduGetRequest) m_bSnmpWalkEnded = 1;
            continue;
        }
        uint8_t* entry = SnmpOidEntry(m_pPortReadBufferA, k % m_nSnmpOids);
        uint8_t* first = SnmpOidEntry(m_pPortReadBufferB, k % m_nSnmpOids);
        const uint32_t cbOid = uint32_t(oidItem.content.Remaining());
        // The answered OID continues the walk; one longer than an entry holds ends it.
        if (cbOid > kSnmpOidEntrySize - 1) {
            m_bSnmpWalkEnded = 1;
            continue;
        }
        // Stored only below the table the entry was first asked for (its OID less the last byte).
        const bool inColumn = first[0] >= 1 && cbOid >= first[0] - 1u &&
                              std::memcmp(oidItem.content.Current(), first + 1, first[0] - 1u) == 0;
        if (inColumn && m_bySnmpLastPdu != kPduGetRequest && std::memcmp(entry, first, kSnmpOidEntrySize) == 0)
            FollowServedColumn(first, oid);
        entry[0] = uint8_t(cbOid);
        std::memcpy(entry + 1, oidItem.content.Current(), cbOid);
        if (!inColumn) continue;
        ++c[kInTotalReqVars];
        if (oid.StartsWith(kSystem, 7) && oid.n == 9)
            SetSnmpObject(1, oid.sub[7], value, oid.sub[8], false, 0);
        else if (oid.StartsWith(kIfEntry, 9) && oid.n == 11)
            SetSnmpObject(2, 0, value, oid.sub[10], false, oid.sub[9]);
        else if (oid.StartsWith(kLocPortEntry, 10) && oid.n == 12)
            SetSnmpObject(6, 0, value, oid.sub[11], false, oid.sub[10]);
        else if (oid.StartsWith(kRemoteTable, 10) && oid.n == 14)
            SetSnmpObject(7, oid.sub[12], value, oid.sub[11], false, oid.sub[10]);
    }
    ++c[kInGetResponses];
    if (m_nSnmpOids > 1) std::memset(m_abSnmpSkip, 0, sizeof m_abSnmpSkip);
    m_bSnmpAnswered = 1;
    return 1;
}

uint32_t CPnStation::StoreSnmpAnswer(uint32_t group, uint32_t leaf, const Tlv& value, uint32_t row, uint32_t column)
{
    CPnStack* stack = m_pStack;
    auto portSubmodule = [&](uint32_t number) -> CPnPortSubmodule* {
        // Ports of the device are numbered from 1; any other number is passed over.
        if (number == 0 || !m_ppPortSubmodules || number > m_nPortSubmodules) return nullptr;
        return m_ppPortSubmodules[number - 1];
    };
    switch (group) {
        case 1: {
            char* fields[3] = {m_Texts.szSysContact, m_Texts.szSysName, m_Texts.szSysLocation};
            if (leaf < 4 || leaf > 6 || row != 0 || value.tag != kTagOctetString) return kErrNoSuchName;
            char* field = fields[leaf - 4];
            uint32_t cb = uint32_t(value.content.Remaining());
            if (cb > sizeof m_Texts.szSysName - 1) cb = sizeof m_Texts.szSysName - 1;
            std::memset(field, 0, sizeof m_Texts.szSysName);
            std::memcpy(field, value.content.Current(), cb);
            return 0;
        }
        case 2: {
            if (column == 2) {
                // ifDescr names the port: the port submodule whose port description (or port id) it is
                // takes the row as ifIndex.
                auto same = [&](const uint8_t* text, uint16_t cb) {
                    return text && cb == value.content.Remaining() && std::memcmp(text, value.content.Current(), cb) == 0;
                };
                for (uint16_t p = 0; m_ppPortSubmodules && p < m_nPortSubmodules; ++p) {
                    CPnPortSubmodule* s = m_ppPortSubmodules[p];
                    if (s && (same(s->m_pSnmpPortDescription, s->m_cbSnmpPortDescription) ||
                              same(s->m_pSnmpPortId, s->m_cbSnmpPortId)))
                        s->m_dwSnmpIfIndex = row;
                }
                return 0;
            }
            for (const RecordField& f : kRecordFields) {
                if (f.column != column) continue;
                for (uint16_t p = 0; m_ppPortSubmodules && p < m_nPortSubmodules; ++p) {
                    CPnPortSubmodule* s = m_ppPortSubmodules[p];
                    if (!s || s->m_dwSnmpIfIndex == 0 || s->m_dwSnmpIfIndex != row) continue;
                    uint8_t* at = s->m_abPeerPortRecord + f.offset;
                    if (f.size == 6) {
                        std::memset(at, 0, 6);
                        const uint32_t cb = uint32_t(value.content.Remaining());
                        std::memcpy(at, value.content.Current(), cb < 6 ? cb : 6);
                    } else if (f.size == 1) {
                        *at = uint8_t(UnsignedValue(value));
                    } else {
                        StoreLe32(at, UnsignedValue(value));
                    }
                }
            }
            return 0;
        }
        case 6: {
            CPnPortSubmodule* s = portSubmodule(row);
            if (!s) return 0;
            s->m_bSnmpSeen = 1;
            // The row is the port number (lldpLocPortNum is an index no agent answers for itself).
            s->m_wSnmpPortNumber = uint16_t(row);
            if (column == 2) s->m_bSnmpPortSubtype = uint8_t(UnsignedValue(value));
            else if (column == 3) KeepText(stack, &s->m_pSnmpPortId, &s->m_cbSnmpPortId, value);
            else if (column == 4) KeepText(stack, &s->m_pSnmpPortDescription, &s->m_cbSnmpPortDescription, value);
            return 0;
        }
        case 7: {
            // leaf: the device's local port; row: the time mark.
            CPnPortSubmodule* s = portSubmodule(leaf);
            if (!s || column < 1 || column > 12) return 0;
            PnPortNeighbour* n = nullptr;
            uint16_t slot = 0;
            for (uint16_t i = 0; i < 4 && !n; ++i)
                if (s->m_aNeighbours[i].InUse() && s->m_aNeighbours[i].dwId == row) n = &s->m_aNeighbours[i], slot = i;
            for (uint16_t i = 0; i < 4 && !n; ++i)
                if (!s->m_aNeighbours[i].InUse()) n = &s->m_aNeighbours[i], slot = i;
            if (!n) return 0;  // a fifth neighbour of the port
            n->SetU16(PnPortNeighbour::kSlot, uint16_t(slot + 1));
            n->dwId = row;
            n->SetU16(PnPortNeighbour::kPortIndex, uint16_t(leaf - 1));
            if (column >= 5 && column <= 10 && column != 6) {
                static constexpr uint32_t kTextOf[11] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
                const uint32_t which = column == 5 ? 0 : kTextOf[column];
                const PnPortNeighbour::Text& t = PnPortNeighbour::kTexts[which];
                uint8_t* p = n->Pointer(t.pointer);
                uint16_t cb = p ? n->U16(t.length) : 0;
                KeepText(stack, &p, &cb, value);
                n->SetPointer(t.pointer, p);
                n->SetU16(t.length, cb);
            } else if (column == 4) {
                n->Bytes()[PnPortNeighbour::kChassisSubtype] = uint8_t(UnsignedValue(value));
            } else if (column == 6) {
                n->Bytes()[PnPortNeighbour::kPortSubtype] = uint8_t(UnsignedValue(value));
            } else if (column == 11 || column == 12) {
                // BITS as the MIB has it; an INTEGER from an agent that sends the TLV's word.
                const uint16_t caps = value.tag == kTagOctetString
                                          ? BitsToCapabilities(value.content.Current(), uint32_t(value.content.Remaining()))
                                          : uint16_t(UnsignedValue(value));
                n->SetU16(column == 11 ? PnPortNeighbour::kCapabilities : PnPortNeighbour::kEnabledCapabilities, caps);
            }
            return 0;
        }
        default:
            return 0;  // other answers (ifNumber, PROFINET local data) are passed over
    }
}

void CPnStation::RunSnmpNeighbourQuery(const uint8_t* sourceMac, uint16_t port)
{
    CPnStack* stack = m_pStack;
    if (!stack) return;
    auto end = [&](uint8_t state, int32_t countdown) {
        FreeSnmpOidLists();
        m_nSnmpCountdown = countdown;
        m_byPortReadState = state;
    };
    switch (m_byPortReadState) {
        case kArp:
            // The probe state cleared: a reply from the MAC of an earlier query counts again.
            m_bArpProbePending = 0;
            m_nArpChanges = 0;
            std::memset(m_abArpLastMac, 0, sizeof m_abArpLastMac);
            SendArpRequest(sourceMac, GetIpAddress());
            m_nSnmpCountdown = kArpTimeoutUs;
            m_byPortReadState = kArpWait;
            return;
        case kArpWait:
            if (m_nSnmpCountdown <= 0) {
                m_bArpProbePending = 0;
                m_byPortReadState = kIdle;
            } else if (m_nArpChanges != 0) {
                m_byPortReadState = kArpDone;
            }
            return;
        case kArpDone:
            if (m_nSnmpCountdown > 0) return;
            m_bArpProbePending = 0;
            if (m_nArpChanges != 1) {
                m_byPortReadState = kIdle;
                return;
            }
            if (std::memcmp(m_abMac, m_abArpLastMac, 6) != 0) {
                std::memcpy(m_abMac, m_abArpLastMac, 6);
                if (m_pStack) m_pStack->StationAddressChanged();
            }
            m_byPortReadState = kBuild;
            return;
        case kBuild: {
            m_wSnmpStep = 0;
            std::memset(m_abSnmpSkip, 0, sizeof m_abSnmpSkip);
            m_bSnmpWalkEnded = 0;
            m_bSnmpRefused = 0;
            Oid start;
            if (m_wPortReadCode == 0xF82D) {
                start = MakeFrom(kRemoteTable);
                for (uint16_t p = 0; m_ppPortSubmodules && p < m_nPortSubmodules; ++p)
                    if (m_ppPortSubmodules[p])
                        for (uint16_t i = 0; i < 4; ++i) m_ppPortSubmodules[p]->ClearNeighbour(i);
            } else if (m_wPortReadCode == 0xF82E || m_wPortReadCode == 0xF82F) {
                start = m_wPortReadCode == 0xF82E ? MakeFrom(kLocPortNum) : MakeFrom(kLocPortId);
                for (uint16_t p = 0; m_ppPortSubmodules && p < m_nPortSubmodules; ++p)
                    if (m_ppPortSubmodules[p]) m_ppPortSubmodules[p]->m_bSnmpSeen = 0;
            } else {
                return end(kIdle, 0);
            }
            // The port descriptions beside the port ids: an agent's ifDescr names a port by its
            // description (as LLDP's port description is the ifDescr), so step 1 finds the ifIndex by it.
            const Oid withDescription[2] = {start, MakeFrom(kLocPortDesc)};
            const uint32_t count = m_wPortReadCode == 0xF82F ? 2 : 1;
            if (!SetSnmpOidList(count == 2 ? withDescription : &start, count)) return end(kIdle, 0);
            m_byPortReadState = kSendNext;
            return;
        }
        case kSendGet:
            BuildSnmpRequest(kPduGetRequest, port);
            return;
        case kSendNext:
            BuildSnmpRequest(kPduGetNextRequest, port);
            return;
        case kSendBulk:
            BuildSnmpRequest(kPduGetBulkRequest, port);
            return;
        case kSnmpManagerWaiting: {
            if (!m_bSnmpAnswered) {
                if (m_nSnmpCountdown <= 0) end(kIdle, 0);
                return;
            }
            if (m_bySnmpLastPdu == kPduGetRequest) {
                if (m_wPortReadCode != 0xF82F) return end(kSnmpManagerResults, kResultsKeptUs);
                if (!m_bSnmpRefused || m_nSnmpOids == 1) ++m_wSnmpStep;
                m_bSnmpRefused = 0;
                m_byPortReadState = kNextStep;
                return;
            }
            // A walk goes on while every answered OID stays under its starting OID.
            bool ended = m_bSnmpWalkEnded != 0;
            for (uint32_t i = 0; i < m_nSnmpOids && !ended; ++i) {
                const uint8_t* now = SnmpOidEntry(m_pPortReadBufferA, i);
                const uint8_t* start = SnmpOidEntry(m_pPortReadBufferB, i);
                ended = now[0] < start[0] || std::memcmp(now + 1, start + 1, start[0]) != 0;
            }
            m_bSnmpWalkEnded = 0;
            m_bSnmpRefused = 0;
            if (ended) {
                ++m_wSnmpStep;
                m_byPortReadState = kNextStep;
            } else {
                m_byPortReadState = m_bySnmpLastPdu == kPduGetBulkRequest ? kSendBulk : kSendNext;
            }
            return;
        }
        case kNextStep: {
            FreeSnmpOidLists();
            if (m_wPortReadCode != 0xF82F) return end(kSnmpManagerResults, kResultsKeptUs);
            CPnPortSubmodule* cursor =
                m_ppPortSubmodules && m_nPortReadIndex < m_nPortSubmodules ? m_ppPortSubmodules[m_nPortReadIndex] : nullptr;
            if (m_wSnmpStep == 1) {
                // A port the device did not list gives up what was stored for it.
                for (uint16_t p = 0; m_ppPortSubmodules && p < m_nPortSubmodules; ++p) {
                    CPnPortSubmodule* s = m_ppPortSubmodules[p];
                    if (!s || s->m_bSnmpSeen) continue;
                    const Tlv empty;
                    KeepText(stack, &s->m_pSnmpPortId, &s->m_cbSnmpPortId, empty);
                    KeepText(stack, &s->m_pSnmpPortDescription, &s->m_cbSnmpPortDescription, empty);
                    s->m_wSnmpPortNumber = 0;
                    s->m_bSnmpPortSubtype = 0;
                    s->m_dwSnmpIfIndex = 0;
                }
                const Oid start = MakeFrom(kIfDescr);
                if (!SetSnmpOidList(&start, 1)) return end(kIdle, 0);
                m_byPortReadState = kSendNext;
                return;
            }
            if ((m_wSnmpStep == 2 || m_wSnmpStep == 3) && cursor && cursor->m_dwSnmpIfIndex != 0) {
                const uint32_t* columns = m_wSnmpStep == 2 ? kReceiveColumns : kSendColumns;
                const uint32_t n = m_wSnmpStep == 2 ? 5 : 7;
                Oid oids[kSnmpOidEntries];
                uint32_t count = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    bool skip = false;
                    for (uint8_t mark : m_abSnmpSkip) skip = skip || (mark != 0 && mark == columns[i]);
                    if (skip) continue;
                    oids[count] = MakeFrom(kIfEntry);
                    oids[count].Push(columns[i]);
                    oids[count].Push(cursor->m_dwSnmpIfIndex);
                    ++count;
                }
                if (count == 0) {
                    ++m_wSnmpStep;
                    return;
                }
                if (!SetSnmpOidList(oids, count)) return end(kIdle, 0);
                m_byPortReadState = kSendGet;
                return;
            }
            if (m_wSnmpStep == 2) {
                ++m_wSnmpStep;
                return;
            }
            return end(kSnmpManagerResults, kResultsKeptUs);
        }
        case kSnmpManagerResults:
            if (m_nSnmpCountdown <= 0) end(kIdle, 0);
            return;
        default:
            return;
    }
}
