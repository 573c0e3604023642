// The SNMP agent of a station with two ports: requests built and answers decoded by the test's own BER
// (tests/net/SnmpWire.h), the community rules of each mode, the counters, Get and GetNext from anywhere
// with the v1 and v2c answers where there is no object, the walk's OID order with no state between
// requests, GetBulk with non-repeaters against the answer buffer, Set with persistence and its
// refusals, and hostile datagrams.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include "net/PnSnmpMib.h"
#include "tests/net/DcpTestFixture.h"
#include "tests/net/SnmpWire.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_snmp_agent_test {

namespace {

using namespace snmpwire;
using dcptest::DcpFixture;

constexpr uint8_t kGet = 0xA0, kNext = 0xA1, kSet = 0xA3, kBulk = 0xA5;
const std::string kRo = "dorvan";
const std::string kRw = "welkast";
const std::string kSys = "1.3.6.1.2.1.1";
const std::string kIf = "1.3.6.1.2.1.2";
const std::string kSnmp = "1.3.6.1.2.1.11";

class SnmpAgent : public DcpFixture {
protected:
    void SetUp() override
    {
        DcpFixture::SetUp();
        stationtest::StationFields f;
        f.ip[0] = 10, f.ip[1] = 0, f.ip[2] = 0, f.ip[3] = 5;
        f.gateway[0] = 0, f.gateway[1] = 0, f.gateway[2] = 0, f.gateway[3] = 0;
        s = Device(f, 2);
        stack->m_wSnmpMode = 2;
        for (CPnPort* p : host.ports) {
            p->m_pStation = s;
            p->BuildPortTexts();
            p->m_adwLinkBitRate[0] = 100000000;
            p->m_awIfOperStatus[0] = 1;
        }
        host.ports[1]->m_IfCounters.dwInOctets = 1000;
        host.ports[0]->m_IfCounters.dwInOctets = 234;
    }
    // Sends a request on port 0; the answer, when one was sent.
    Answer Ask(const Bytes& message, uint32_t* pTaken = nullptr)
    {
        const size_t before = Sent(0).size();
        Bytes f = Frame(s->m_abMac, kIp, message);
        const uint32_t taken = stack->HandleSnmpFrame(s, f.data(), uint32_t(f.size()), 0, 0);
        if (pTaken) *pTaken = taken;
        if (Sent(0).size() == before) return Answer();
        captured.push_back(Sent(0).back());
        Answer a = Decode(Sent(0).back());
        EXPECT_TRUE(a.ok) << "answer does not decode";
        return a;
    }
    Answer Get(uint8_t pdu, const std::string& oid, const std::string& community = kRo, int version = 0)
    {
        return Ask(Message(version, community, pdu, {{oid}}));
    }
    uint32_t Counter(snmp::Counter c) const { return s->m_adwSnmpCounters[c]; }

    static constexpr uint8_t kIp[4] = {10, 0, 0, 5};
    CPnStation* s = nullptr;
    std::vector<Bytes> captured;
};

// Get and GetNext from anywhere, in both versions: an object answers alike; where there is none, v2c
// names the exception in the binding and v1 answers noSuchName for the request.
TEST_F(SnmpAgent, GetAndGetNextTable)
{
    const std::string lldp = "1.0.8802.1.1.2.1";
    struct Case {
        uint8_t pdu;
        std::string oid;
        std::string answered;  // empty: the exception
        uint8_t tag;           // the value's tag, or the v2c exception
        uint64_t number;       // for number types (0: not compared)
    } cases[] = {
        {kGet, kSys + ".3.0", kSys + ".3.0", 0x43, 0},
        {kGet, kSys + ".7.0", kSys + ".7.0", 0x02, 78},
        {kGet, kSys + ".8.0", "", kNoSuchObject, 0},
        {kGet, kSys + ".7", "", kNoSuchInstance, 0},
        {kGet, kSys + ".1.0.1", "", kNoSuchInstance, 0},
        {kGet, kSys, "", kNoSuchObject, 0},
        {kNext, kSys + ".7.0", kIf + ".1.0", 0x02, 3},
        {kNext, kSnmp + ".6.0", kSnmp + ".8.0", 0x41, 0},
        {kNext, kSnmp + ".22.0", kSnmp + ".24.0", 0x41, 0},
        {kGet, kSnmp + ".30.0", kSnmp + ".30.0", 0x02, 2},
        {kGet, kSnmp + ".7.0", "", kNoSuchObject, 0},
        {kGet, kIf + ".2.1.3.3", kIf + ".2.1.3.3", 0x02, 1},
        {kGet, kIf + ".2.1.5.3", kIf + ".2.1.5.3", 0x42, 0},
        {kGet, kIf + ".2.1.5.2", kIf + ".2.1.5.2", 0x42, 100000000},
        {kGet, kIf + ".2.1.10.3", kIf + ".2.1.10.3", 0x41, 1234},
        {kGet, kIf + ".2.1.3.4", "", kNoSuchInstance, 0},
        {kNext, kIf + ".2.1.1.3", kIf + ".2.1.2.1", 0x04, 0},
        {kNext, kIf + ".2.1.22.3", kSnmp + ".1.0", 0x41, 0},
        {kGet, "1.3.6.1.4.1.1", "", kNoSuchObject, 0},
        // From anywhere: before everything, between and inside the groups, past the end.
        {kNext, "0", lldp + ".1.1.0", 0x02, 5},
        {kNext, "1.2", kSys + ".1.0", 0x04, 0},
        {kNext, "1.3.6.1", kSys + ".1.0", 0x04, 0},
        {kNext, kSys, kSys + ".1.0", 0x04, 0},
        {kNext, "1.3.6.1.2.1.3", kSnmp + ".1.0", 0x41, 0},
        {kNext, "1.3.6.1.2.1.4", kSnmp + ".1.0", 0x41, 0},
        {kNext, lldp + ".5.4623.1.3", kSys + ".1.0", 0x04, 0},
        {kNext, kSnmp + ".30.0", "", kEndOfMibView, 0},
        {kNext, "1.3.6.1.4.1", "", kEndOfMibView, 0},
        {kNext, "2.999.1", "", kEndOfMibView, 0},
        // The LLDP MIB's not-accessible index columns are neither walked nor read.
        {kNext, lldp + ".3.7.1.1", lldp + ".3.7.1.2.1", 0x02, 7},
        {kGet, lldp + ".3.7.1.1.1", "", kNoSuchObject, 0},
        {kNext, lldp + ".1.6.1", lldp + ".1.6.1.2.1", 0x02, 3},
        {kNext, lldp + ".2.6.1.1.2", lldp + ".2.6.1.2.1", 0x41, 0},
        {kNext, lldp + ".2.7.1", lldp + ".2.7.1.2.1", 0x41, 0},
        // A remote column without rows still names an object type.
        {kGet, lldp + ".4.1.1.5.1.1.1", "", kNoSuchInstance, 0},
    };
    for (const Case& c : cases) {
        for (int version : {0, 1}) {
            const Answer a = Get(c.pdu, c.oid, kRo, version);
            ASSERT_TRUE(a.ok) << c.oid;
            EXPECT_EQ(a.pdu, 0xA2);
            EXPECT_EQ(a.requestId, 0x1234);
            ASSERT_EQ(a.binds.size(), 1u) << c.oid;
            if (c.answered.empty() && version == 0) {
                EXPECT_EQ(a.status, 2) << c.oid;
                EXPECT_EQ(a.index, 1) << c.oid;
                EXPECT_EQ(a.binds[0].first, c.oid);  // the request's binding
                EXPECT_EQ(a.binds[0].second.tag, 0x05) << c.oid;
                continue;
            }
            EXPECT_EQ(a.status, 0) << c.oid << " v" << version;
            EXPECT_EQ(a.index, 0) << c.oid;
            EXPECT_EQ(a.binds[0].first, c.answered.empty() ? c.oid : c.answered) << c.oid;
            EXPECT_EQ(a.binds[0].second.tag, c.tag) << c.oid;
            if (c.answered.empty()) {
                EXPECT_TRUE(a.binds[0].second.raw.empty()) << c.oid;
            }
            if (c.number) {
                EXPECT_EQ(a.binds[0].second.Number(), c.number) << c.oid;
            }
        }
    }
    EXPECT_EQ(Counter(snmp::kOutGenErrs), 0u);
    // A multi-object Get in v2c answers every object it has, the others as exceptions in place.
    const Answer a = Ask(Message(1, kRo, kGet, {{kSys + ".5.0"}, {kSys + ".9.0"}, {kIf + ".2.1.1.9"}, {kIf + ".1.0"}}));
    ASSERT_EQ(a.binds.size(), 4u);
    EXPECT_EQ(a.status, 0);
    const uint8_t tags[4] = {0x04, kNoSuchObject, kNoSuchInstance, 0x02};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(a.binds[i].second.tag, tags[i]) << i;
}

TEST_F(SnmpAgent, SystemAndInterfaceValues)
{
    std::memcpy(s->m_Texts.szSysName, "plc-1", 6);
    Answer a = Ask(Message(0, kRo, kGet, {{kSys + ".1.0"}, {kSys + ".2.0"}, {kSys + ".5.0"}, {kIf + ".2.1.2.3"},
                                          {kIf + ".2.1.6.3"}, {kIf + ".2.1.22.1"}}));
    ASSERT_EQ(a.binds.size(), 6u);
    EXPECT_EQ(a.binds[0].second.raw.size(), 80u);
    EXPECT_EQ(a.binds[1].second.tag, 0x06);
    EXPECT_EQ(OidText(a.binds[1].second.raw, 0, a.binds[1].second.raw.size()), "1.3.6.1.4.1.20055");
    EXPECT_EQ(a.binds[2].second.Text(), "plc-1");
    EXPECT_EQ(a.binds[3].second.Text(), "PN Orbalix, Slot 0 InterfaceSubmodule");
    EXPECT_EQ(a.binds[4].second.raw, Bytes(s->m_abMac, s->m_abMac + 6));
    EXPECT_EQ(OidText(a.binds[5].second.raw, 0, a.binds[5].second.raw.size()), "0.0");
    EXPECT_EQ(Counter(snmp::kInTotalReqVars), 6u);
    EXPECT_EQ(Counter(snmp::kInGetRequests), 6u);
    EXPECT_EQ(Counter(snmp::kOutPkts), 1u);
}

// The whole MIB from 0: every OID after the one before (the LLDP MIB, then mib-2), each group's
// objects, and the end: noSuchName in v1, endOfMibView in v2c. Two walks taking turns, one of them
// from a group's root, get what each gets alone: an answer depends on its request only.
TEST_F(SnmpAgent, WalksAreInOidOrderAndStateless)
{
    auto walk = [&](const std::string& from, int version, std::vector<std::string>* out, const Answer** last) {
        static Answer end;
        std::string at = from;
        for (int i = 0; i < 2000; ++i) {
            end = Get(kNext, at, kRo, version);
            if (!end.ok || end.status != 0 || end.binds.size() != 1 || end.binds[0].second.tag >= 0x80) break;
            at = end.binds[0].first;
            out->push_back(at);
        }
        *last = &end;
    };
    std::vector<std::string> all[2];
    for (int version : {0, 1}) {
        const Answer* end = nullptr;
        walk("0", version, &all[version], &end);
        if (version == 0) {
            EXPECT_EQ(end->status, 2);
            EXPECT_EQ(end->index, 1);
        } else {
            EXPECT_EQ(end->status, 0);
            ASSERT_EQ(end->binds.size(), 1u);
            EXPECT_EQ(end->binds[0].first, kSnmp + ".30.0");
            EXPECT_EQ(end->binds[0].second.tag, kEndOfMibView);
        }
        const std::vector<std::string>& oids = all[version];
        for (size_t i = 1; i < oids.size(); ++i) {
            EXPECT_LT(Parse(oids[i - 1]), Parse(oids[i])) << oids[i - 1] << " then " << oids[i];
        }
        auto under = [&](const std::string& root) {
            return std::count_if(oids.begin(), oids.end(),
                                 [&](const std::string& o) { return o.rfind(root + ".", 0) == 0; });
        };
        EXPECT_EQ(oids.front(), "1.0.8802.1.1.2.1.1.1.0");
        EXPECT_EQ(under(kSys), 7);
        EXPECT_EQ(under(kIf), 1 + 22 * 3);
        EXPECT_EQ(under(kSnmp), 28);
        EXPECT_EQ(oids.back(), kSnmp + ".30.0");
    }
    EXPECT_EQ(all[0], all[1]);
    // Taking turns: a walk of the system group from its root beside one of the whole MIB.
    std::vector<std::string> system, whole;
    std::string a = kSys, b = "1.3.6.1";
    for (int i = 0; i < 400 && (!a.empty() || !b.empty()); ++i) {
        for (std::string* at : {&a, &b}) {
            if (at->empty()) continue;
            const Answer r = Get(kNext, *at, kRo, 1);
            const bool ended = r.binds.size() != 1 || r.binds[0].second.tag >= 0x80 ||
                               (at == &a && r.binds[0].first.rfind(kSys + ".", 0) != 0);
            if (ended) {
                at->clear();
                continue;
            }
            *at = r.binds[0].first;
            (at == &a ? system : whole).push_back(*at);
        }
    }
    EXPECT_EQ(system.size(), 7u);
    EXPECT_EQ(whole, std::vector<std::string>(std::find(all[1].begin(), all[1].end(), kSys + ".1.0"), all[1].end()));
}

TEST_F(SnmpAgent, CommunitiesByMode)
{
    struct Case {
        uint16_t mode;
        uint8_t pdu;
        std::string community;
        bool answered;
        snmp::Counter counted;
    } cases[] = {
        {1, kGet, kRo, true, snmp::kInGetRequests},
        {1, kGet, kRw, false, snmp::kInBadCommunityNames},
        {1, kSet, kRo, false, snmp::kInBadCommunityUses},
        {2, kGet, kRw, true, snmp::kInGetRequests},
        {2, kGet, "public", false, snmp::kInBadCommunityNames},
        {2, kSet, kRo, false, snmp::kInBadCommunityUses},
        {2, kSet, kRw, true, snmp::kInSetRequests},
        {255, kGet, "anything", true, snmp::kInGetRequests},
        {255, kSet, "anything", true, snmp::kInSetRequests},
    };
    for (const Case& c : cases) {
        stack->m_wSnmpMode = c.mode;
        const uint32_t before = Counter(c.counted);
        const Bytes value = Str("x");
        uint32_t taken = 0;
        const Answer a =
            Ask(Message(0, c.community, c.pdu, {{kSys + ".6.0", c.pdu == kSet ? value : Null()}}), &taken);
        EXPECT_EQ(a.ok, c.answered) << c.mode << " " << c.community;
        EXPECT_EQ(Counter(c.counted), before + 1) << c.mode << " " << c.community;
        // A bad community name is also the stack's drop (the hand-off answers 0 for the stack to count).
        EXPECT_EQ(taken, c.counted == snmp::kInBadCommunityNames ? 0u : 1u);
    }
    stack->m_wSnmpMode = 0;
    const uint32_t inPkts = Counter(snmp::kInPkts);
    uint32_t taken = 1;
    EXPECT_FALSE(Ask(Message(0, kRo, kGet, {{kSys + ".1.0"}}), &taken).ok);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(Counter(snmp::kInPkts), inPkts);
}

TEST_F(SnmpAgent, VersionsAnsweredInKind)
{
    EXPECT_EQ(Get(kGet, kSys + ".7.0", kRo, 1).version, 1);
    EXPECT_EQ(Get(kGet, kSys + ".7.0", kRo, 0).version, 0);
    for (int version : {2, 3, -1, 256}) {
        EXPECT_FALSE(Get(kGet, kSys + ".7.0", kRo, version).ok) << version;
    }
    EXPECT_EQ(Counter(snmp::kInBadVersions), 4u);
}

TEST_F(SnmpAgent, SetTextsPersistAndRefusals)
{
    Answer a = Ask(Message(0, kRw, kSet, {{kSys + ".5.0", Str("line-7")}, {kSys + ".4.0", Str("ops")}}));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.status, 0);
    ASSERT_EQ(a.binds.size(), 2u);
    EXPECT_EQ(a.binds[0].second.Text(), "line-7");
    EXPECT_STREQ(s->m_Texts.szSysName, "line-7");
    EXPECT_STREQ(s->m_Texts.szSysContact, "ops");
    std::vector<uint16_t> keys;
    for (const auto& w : registry) keys.push_back(uint16_t(w.first >> 16));
    EXPECT_NE(std::find(keys.begin(), keys.end(), 0x1242), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), 0x1241), keys.end());
    EXPECT_EQ(Counter(snmp::kInTotalSetVars), 2u);

    // v2c statuses (RFC 3416 4.2.5), and SNMPv1's for the same request (RFC 3584 4.4: wrongType,
    // wrongLength and wrongValue are badValue, notWritable and noCreation are noSuchName). The Set is refused as a
    // whole: its first binding, which alone would be taken, changes nothing either.
    struct Case {
        std::string oid;
        Bytes value;
        int v2c;
        int v1;
    } cases[] = {
        {kSys + ".3.0", Int(5), 17, 2},
        {kSys + ".1.0", Str("x"), 17, 2},
        {kSys + ".6.0", Int(5), 7, 3},
        {kSys + ".6.0", Str(std::string(257, 'a')), 8, 3},
        // A NUL the text field cannot hold (it would end the text there): wrongValue, not a cut text.
        {kSys + ".6.0", Str(std::string("A\0BC", 4)), 10, 3},
        {kSys + ".6.1", Str(std::string("\0", 1)), 10, 3},
        {kSys + ".6.1", Str("x"), 11, 2},
        {kSys + ".6", Str("x"), 11, 2},
        {kSys + ".6.1", Int(5), 7, 3},
        {kIf + ".2.1.2.1", Str("x"), 17, 2},
        {kIf + ".2.1.2.9", Str("x"), 17, 2},
        {kSnmp + ".1.0", Int(1), 17, 2},
        {"1.0.8802.1.1.2.1.1.1.0", Int(30), 17, 2},
        {"1.3.6.1.4.1.9", Int(1), 17, 2},
        {kSys + ".9.0", Str("x"), 17, 2},
    };
    for (const Case& c : cases) {
        for (int version : {1, 0}) {
            a = Ask(Message(version, kRw, kSet, {{kSys + ".5.0", Str("second")}, {c.oid, c.value}}));
            ASSERT_TRUE(a.ok) << c.oid;
            EXPECT_EQ(a.status, version ? c.v2c : c.v1) << c.oid << " v" << version;
            EXPECT_EQ(a.index, 2) << c.oid;
            ASSERT_EQ(a.binds.size(), 2u);
            EXPECT_EQ(a.binds[1].first, c.oid);
            EXPECT_STREQ(s->m_Texts.szSysName, "line-7") << c.oid;
        }
    }
    EXPECT_EQ(Counter(snmp::kOutGenErrs), 0u);
    EXPECT_EQ(std::string(s->m_Texts.szSysLocation).size() < 257, true);
    // 256 characters are the most a text takes.
    a = Ask(Message(1, kRw, kSet, {{kSys + ".6.0", Str(std::string(256, 'b'))}}));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(std::string(s->m_Texts.szSysLocation, strnlen(s->m_Texts.szSysLocation, 256)), std::string(256, 'b'));
}

// GetBulk as RFC 3416 4.2.3 has it: non-repeaters once, the rest max-repetitions times, endOfMibView
// for a repeater past the end (and no further rounds once all are), within one frame.
TEST_F(SnmpAgent, GetBulkRepetitionsWithinTheBuffer)
{
    auto oids = [](const Answer& a) {
        std::vector<std::string> v;
        for (const auto& [oid, value] : a.binds) v.push_back(value.tag == kEndOfMibView ? "end " + oid : oid);
        return v;
    };
    using List = std::vector<std::string>;
    const std::vector<Bind> two = {{kSys + ".1.0"}, {kIf + ".2.1.1"}};
    struct Case {
        const char* what;
        std::vector<Bind> binds;
        int64_t nonRepeaters, maxRepetitions;
        List expected;
    } cases[] = {
        {"snmpbulkget -Cn1 -Cr3", two, 1, 3, {kSys + ".2.0", kIf + ".2.1.1.1", kIf + ".2.1.1.2", kIf + ".2.1.1.3"}},
        {"no non-repeaters", two, 0, 2, {kSys + ".2.0", kIf + ".2.1.1.1", kSys + ".3.0", kIf + ".2.1.1.2"}},
        {"max-repetitions 0", two, 0, 0, {}},
        {"non-repeaters only", two, 1, 0, {kSys + ".2.0"}},
        {"more non-repeaters than bindings", two, 5, 3, {kSys + ".2.0", kIf + ".2.1.1.1"}},
        {"negative fields", two, -1, -4, {}},
        {"to the end", {{kSnmp + ".28.0"}}, 0, 10, {kSnmp + ".29.0", kSnmp + ".30.0", "end " + kSnmp + ".30.0"}},
        {"one repeater ends first",
         {{kSnmp + ".29.0"}, {kSys + ".6.0"}},
         0,
         3,
         {kSnmp + ".30.0", kSys + ".7.0", "end " + kSnmp + ".30.0", kIf + ".1.0", "end " + kSnmp + ".30.0",
          kIf + ".2.1.1.1"}},
        {"a non-repeater past the end",
         {{kSnmp + ".30.0"}, {kSys + ".6.0"}},
         1,
         1,
         {"end " + kSnmp + ".30.0", kSys + ".7.0"}},
    };
    for (const Case& c : cases) {
        const Answer a = Ask(Bulk(kRo, c.binds, c.nonRepeaters, c.maxRepetitions));
        ASSERT_TRUE(a.ok) << c.what;
        EXPECT_EQ(a.status, 0) << c.what;
        EXPECT_EQ(a.index, 0) << c.what;
        EXPECT_EQ(oids(a), c.expected) << c.what;
    }
    // As many repetitions as a manager may ask fill one Ethernet frame (1,514 bytes, a 1,500-byte IP
    // datagram) and stop there; the answer is never dropped nor an error.
    for (int64_t reps : {int64_t(0x7FFFFFFF), int64_t(65535), int64_t(1000), int64_t(75)}) {
        const Answer a = Ask(Bulk(kRo, {{"1.3.6.1.2.1"}}, 0, reps));
        ASSERT_TRUE(a.ok) << reps;
        EXPECT_EQ(a.status, 0);
        EXPECT_GT(a.binds.size(), 20u);
        EXPECT_LE(Sent(0).back().size(), 1514u);
        EXPECT_GT(Sent(0).back().size(), 1400u);
    }
    // GetBulk is no SNMPv1 PDU: dropped as malformed.
    const uint32_t parseErrors = Counter(snmp::kInASNParseErrs);
    EXPECT_FALSE(Ask(Message(0, kRo, kBulk, two, 7, 3)).ok);
    EXPECT_EQ(Counter(snmp::kInASNParseErrs), parseErrors + 1);
}

// Hostile datagrams: every one is either dropped or answered with a well-formed message, never read
// past its end.
TEST_F(SnmpAgent, HostileDatagrams)
{
    const Bytes good = Message(0, kRo, kGet, {{kSys + ".5.0"}});
    struct Case {
        const char* what;
        Bytes message;
    } cases[] = {
        {"lying outer length", Cat({{0x30, 0x82, 0x05, 0x00}, Bytes(good.begin() + 2, good.end())})},
        {"0x84 length form", Cat({{0x30, 0x84, 0, 0, 0, uint8_t(good.size() - 2)}, Bytes(good.begin() + 2, good.end())})},
        {"9-byte version", Tlv(0x30, Cat({Tlv(0x02, Bytes(9, 0)), Str(kRo)}))},
        {"6-byte sub-identifier",
         Message(0, kRo, kGet, {{"1.3"}}).size() ? Tlv(0x30, Cat({Int(0), Str(kRo),
             Tlv(0xA0, Cat({Int(1), Int(0), Int(0),
                 Tlv(0x30, Tlv(0x30, Cat({Tlv(0x06, {0x2B, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}), Null()})))}))}))
                                                 : Bytes()},
        {"deep nesting", [] {
             Bytes b = Null();
             for (int i = 0; i < 200; ++i) b = Tlv(0x30, b);
             return b;
         }()},
        {"empty", {}},
        {"binding without value", Tlv(0x30, Cat({Int(0), Str(kRo),
             Tlv(0xA0, Cat({Int(1), Int(0), Int(0), Tlv(0x30, Tlv(0x30, Oid(kSys + ".5.0")))}))}))},
        {"unknown PDU", Tlv(0x30, Cat({Int(0), Str(kRo), Tlv(0xA4, Cat({Int(1), Int(0), Int(0), Tlv(0x30, {})}))}))},
        {"no bindings", Tlv(0x30, Cat({Int(0), Str(kRo), Tlv(0xA0, Cat({Int(1), Int(0), Int(0)}))}))},
    };
    for (const Case& c : cases) {
        const Answer a = Ask(c.message);
        if (a.ok) {
            EXPECT_LE(a.binds.size(), 1u) << c.what;
        }
    }
    EXPECT_GE(Counter(snmp::kInASNParseErrs), 5u);
    EXPECT_EQ(Counter(snmp::kInTooBigs), 1u);
    // Every truncation of a good request: the datagram says what it holds, the frame may hold more.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        const Bytes part(good.begin(), good.begin() + long(cut));
        const Answer a = Ask(part);
        EXPECT_FALSE(a.ok) << cut;
    }
}

TEST_F(SnmpAgent, AnswersPassTshark)
{
    Get(kGet, kSys + ".1.0");
    Get(kNext, "1.3.6.1.2.1", kRo, 1);
    Ask(Bulk(kRo, {{"1.3.6.1.2.1"}}, 0, 50));
    Get(kGet, "1.3.6.1.4.1", kRo);
    Ask(Message(0, kRw, kSet, {{kSys + ".6.0", Str("hall 2")}}));
    // The v2c exceptions.
    Ask(Message(1, kRo, kGet, {{kSys + ".9.0"}, {kIf + ".2.1.1.9"}}));
    Get(kNext, kSnmp + ".30.0", kRo, 1);
    Ask(Bulk(kRo, {{kSnmp + ".29.0"}, {kSys + ".6.0"}}, 1, 3));
    ASSERT_EQ(captured.size(), 8u);
    const std::string path = "/tmp/kvx_snmp_agent_" + std::to_string(getpid()) + ".pcap";
    const int rc = pcapcheck::LintFrames(path, captured);
    std::filesystem::remove(path);
    if (rc == -1) KOLVARIS_TOOL_MISSING() << "no tshark";
    EXPECT_EQ(rc, 0);
}

}  // namespace

}  // namespace pn_snmp_agent_test
