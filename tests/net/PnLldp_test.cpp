// LLDP of a port: the frame it sends in each mode (checked by tshark's dissector), the neighbours it
// learns and ages, the peer checks against PDPortDataCheck, hostile TLVs and the hardware-LLDP path.
#include <gtest/gtest.h>
#include <unistd.h>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include "net/PnPort.h"
#include "tests/net/NetTestHost.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_lldp_test {

namespace {

using namespace nettest;
using namespace pcapcheck;
using Bytes = std::vector<uint8_t>;

// Base address of the extra peers in the neighbour test, which overwrites the last byte with 1 to
// 4. The Ethernet source stays kMacPeer in those frames, so this address is what tells them apart.
constexpr uint8_t kPeerChassisMac[6] = {0x00, 0x1B, 0x1B, 0x44, 0x55, 0x66};

// A peer's LLDP frame, built TLV by TLV independently of the module's code.
struct LldpFrame {
    Bytes f;
    // Starts with a complete 14-byte Ethernet header: the LLDP multicast destination, the source,
    // and Ethertype 0x88CC. Receive and Tlvs rely on the first TLV standing at offset 14.
    explicit LldpFrame(const sim::MacAddress& source = kMacPeer)
    {
        f = {0x01,      0x80,      0xC2,      0x00,      0x00,      0x0E, source[0],
             source[1], source[2], source[3], source[4], source[5], 0x88, 0xCC};
    }
    // Appends one TLV. The header packs a 7-bit type and a 9-bit length into two bytes, so type 5
    // with length 300 becomes 0B 2C. A value over 511 bytes would spill into the type bits. The
    // reference returned allows chaining.
    LldpFrame& Tlv(uint8_t type, const Bytes& value, int lengthOverride = -1)
    {
        // A negative override means the true size, which leaves 0 usable as a forged length. Only
        // the header lies: the bytes appended are still those of value.
        const uint16_t length = lengthOverride >= 0 ? uint16_t(lengthOverride) : uint16_t(value.size());
        f.push_back(uint8_t(type << 1 | length >> 8));
        f.push_back(uint8_t(length));
        f.insert(f.end(), value.begin(), value.end());
        return *this;
    }
    // Chassis and port IDs carry a subtype byte in front of the text and count it in the length,
    // so "peer-station" gives a TLV of 13 bytes.
    LldpFrame& Id(uint8_t type, uint8_t subtype, const std::string& text)
    {
        Bytes v{subtype};
        v.insert(v.end(), text.begin(), text.end());
        return Tlv(type, v);
    }
    LldpFrame& Ttl(uint16_t seconds) { return Tlv(3, {uint8_t(seconds >> 8), uint8_t(seconds)}); }
    LldpFrame& Text(uint8_t type, const std::string& text) { return Tlv(type, Bytes(text.begin(), text.end())); }
    // An organisational TLV is type 127, and its value opens with the three OUI bytes and the
    // subtype. The length on the wire is therefore the payload plus 4, and an empty payload still
    // gives a value of 4 bytes.
    LldpFrame& Org(uint8_t o0, uint8_t o1, uint8_t o2, uint8_t subtype, const Bytes& value)
    {
        Bytes v{o0, o1, o2, subtype};
        v.insert(v.end(), value.begin(), value.end());
        return Tlv(127, v);
    }
    LldpFrame& ChassisMac(const uint8_t* mac) { return Org(0x00, 0x0E, 0xCF, 5, Bytes(mac, mac + 6)); }
    // The 802.3 MAC/PHY TLV: autonegotiation status, advertised capabilities, then the MAU type in
    // network order. The first two match what the fixture sets on its own port, so a test varies
    // only the MAU type.
    LldpFrame& Mau(uint16_t mau)
    {
        return Org(0x00, 0x12, 0x0F, 1, {0x03, 0x6C, 0x00, uint8_t(mau >> 8), uint8_t(mau)});
    }
    LldpFrame& End() { return Tlv(0, {}); }
};

// The standard peer: port-002.peer form or chassis and port apart.
LldpFrame Peer(const std::string& chassis, const std::string& portId, uint16_t ttl = 20,
               const std::string& sysName = "peer")
{
    LldpFrame f;
    // Chassis ID, port ID and TTL come first and in this order, as 802.1AB requires of every LLDP
    // frame; the optional system name follows them.
    f.Id(1, 7, chassis).Id(2, 7, portId).Ttl(ttl).Text(5, sysName).End();
    return f;
}

// Splits a sent frame into its TLVs with a parser of its own, so that a mistake in the module's
// length coding cannot cancel itself out in the checks.
struct Tlvs {
    struct One {
        uint8_t type;
        Bytes value;
    };
    std::vector<One> list;
    explicit Tlvs(const Bytes& frame)
    {
        size_t at = 14;
        // Both header bytes must lie inside the frame before they are read; a single byte left at
        // the end finishes the walk.
        while (at + 2 <= frame.size()) {
            const uint8_t type = frame[at] >> 1;
            const size_t length = size_t(frame[at] & 1) << 8 | frame[at + 1];
            at += 2;
            // The end TLV finishes the list, so padding behind it is not taken for content. A TLV
            // that claims more than the frame holds is left out, and a lookup for it then returns
            // null.
            if (type == 0 || at + length > frame.size()) break;
            list.push_back({type, Bytes(frame.begin() + long(at), frame.begin() + long(at + length))});
            at += length;
        }
    }
    // Organisational TLVs by subtype, of the PROFINET OUI unless another is named.
    const One* Find(uint8_t type, uint8_t subtype = 0, uint8_t ouiLast = 0xCF) const
    {
        // The first match wins. For type 127 the last OUI byte and the subtype decide, 0xCF for
        // PROFINET and 0x0F for 802.3; for other types the subtype argument has no effect. The
        // result points into list and lives only as long as this object.
        for (const One& t : list)
            if (t.type == type &&
                (type != 127 || (t.value.size() >= 4 && t.value[2] == ouiLast && t.value[3] == subtype)))
                return &t;
        return nullptr;
    }
};

// The offset skips the binary prefix of a value: 1 for the subtype of a chassis or port ID, 4 for
// the OUI and subtype of an organisational TLV. It must not exceed the size of the value.
std::string Text(const Bytes& b, size_t from = 0)
{
    return std::string(b.begin() + long(from), b.end());
}

// One port with one station, prepared by hand rather than through a start-up. The identity texts,
// addresses and MAU values set here are the ones the frame test later expects on the wire.
class LldpTest : public NetFixture {
protected:
    void SetUp() override
    {
        NetFixture::SetUp();
        adapterPort = AddPort();
        port = &adapterPort->Port();
        station = AddStation();
        PnResetIdentityTexts(&station->m_Texts);
        PnCopyText(station->m_Texts.szNameOfStation, sizeof station->m_Texts.szNameOfStation, "plc-device");
        PnCopyText(station->m_Texts.szDefaultNameStem, sizeof station->m_Texts.szDefaultNameStem, "kolvaris");
        PnCopyText(station->m_Texts.szSystemDescription, sizeof station->m_Texts.szSystemDescription,
                   "Kolvaris test device");
        const uint8_t mac[6] = {0x00, 0x0A, 0x0B, 0x00, 0x00, 0x10};
        std::memcpy(station->m_abMac, mac, 6);
        const uint8_t ip[4] = {192, 168, 50, 2};
        // The address sits at offset 4 of the IP suite in network order; the frame test finds the
        // same four bytes in the management address TLV.
        std::memcpy(station->m_IpSuite + 4, ip, 4);
        port->m_pStation = station;
        port->m_bLinkState = kPnLinkUp;
        port->m_wOperationalMauType = 16;  // 100BASE-TX full duplex
        port->m_wAutonegAdvertisedCap = 0x6C00;
        port->m_bAutonegStatus = 0x03;
        stack->m_dwModeFlags |= kPnModeStartUpCompleted;
        // Puts the state machine at its first step, from which FirstFrame counts its passes.
        port->m_nLldpState = kPnLldpSetUp;
    }
    void TearDown() override
    {
        port->FreeBuffers();
        // Goes over all four slots whether used or not, so a test may end with neighbours still
        // learned. The second argument 0 asks for plain removal, without the renewed peer check
        // that 1 brings.
        for (uint16_t i = 0; i < 4; ++i) port->RemoveNeighbour(i, 0);
        NetFixture::TearDown();
    }
    // Runs the state machine up to the first frame sent; returns it.
    Bytes FirstFrame()
    {
        // Three passes lead from set-up through building to the first send. The countdown must be
        // 0 on entry, or the last pass waits instead of sending.
        for (int i = 0; i < 3; ++i) port->RunLldp();
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros cannot be used in a
        // function that returns a value. Callers check the result for being empty.
        EXPECT_EQ(port->m_nLldpState, kPnLldpSending);
        if (sent[0].empty()) return {};
        return sent[0].back();
    }
    void Receive(const LldpFrame& frame)
    {
        // The pointer leads into the whole frame, not to a copy of the payload: the neighbour test
        // expects the record to hold the source MAC, which stands in the header in front of it. A
        // frame without TLVs is passed with length 0.
        port->CompareLldpNeighbour(frame.f.data() + 14, uint32_t(frame.f.size() - 14));
    }
    std::string NeighbourText(uint32_t index, const PnPortNeighbour::Text& t)
    {
        const PnPortNeighbour& n = port->m_aNeighbours[index];
        const uint8_t* p = n.Pointer(t.pointer);
        // The texts are stored as pointer and length without relying on a terminator. A null
        // pointer reads as an empty string, so a text that was not kept and one of length 0 look
        // the same here.
        return p ? std::string(reinterpret_cast<const char*>(p), n.U16(t.length)) : std::string();
    }
    // Expected peer names as PDPortDataCheck's CheckPeers writes them.
    void ExpectPeer(const std::string& peerPort, const std::string& peerStation)
    {
        auto copy = [&](const std::string& s, uint8_t** pp, uint16_t* pcb) {
            // The check tests call this once per case, so the name from the previous case is freed
            // before its pointer is overwritten.
            if (*pp) stack->FreeMessage(*pp);
            *pp = static_cast<uint8_t*>(stack->AllocMessage(uint32_t(s.size())));
            std::memcpy(*pp, s.data(), s.size());
            *pcb = uint16_t(s.size());
        };
        copy(peerPort, &port->m_pExpectedPeerPort, &port->m_cbExpectedPeerPort);
        copy(peerStation, &port->m_pExpectedPeerStation, &port->m_cbExpectedPeerStation);
        // The flag is added to those already there. A test that assigns m_wCheckFlags must do so
        // before calling ExpectPeer, or the peer check is switched off again.
        port->m_wCheckFlags |= kPnCheckPeers;
    }

    CPnAdapterPort* adapterPort = nullptr;
    CPnPortEx* port = nullptr;
    CPnStation* station = nullptr;
};

// The frame in each mode, byte for byte where it matters, and as tshark's LLDP dissector reads it.
TEST_F(LldpTest, FrameByModeIsWellFormedOnTheWire)
{
    struct Case {
        const char* name;
        uint32_t mode;
        uint16_t chassisLength;
        uint8_t chassisSubtype;
        // The chassis lengths include the subtype byte: "plc-device" gives 1 + 10 = 11, an empty
        // name falls back to the MAC with 1 + 6 = 7, and mode 1 gives 1 + 80 = 81 and moves the
        // station name into the port ID.
        const char* portId;
    } cases[] = {
        {"plc-device", 0, 11, 7, "port-001"},
        {"", 0, 7, 4, "port-001"},
        {"dev1", 1, 81, 7, "port-001.dev1"},
    };
    // Collects the frames for the capture. Their order matters, since the tshark checks at the end
    // address the output by line: 0 to 2 are the cases, and the time domain frames follow.
    std::vector<Bytes> frames;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PnCopyText(station->m_Texts.szNameOfStation, sizeof station->m_Texts.szNameOfStation, c.name);
        stack->m_dwMultipleInterfaceMode = c.mode;
        port->m_nLldpState = kPnLldpSetUp;
        // The previous case ended with a full countdown of 5 s. Without this reset FirstFrame
        // would return the frame of that earlier case.
        port->m_nLldpCountdown = 0;
        const Bytes f = FirstFrame();
        ASSERT_FALSE(f.empty());
        frames.push_back(f);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes({0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E}));
        // The Ethernet source is the port's own MAC, whereas the chassis MAC TLV checked further
        // down carries the station's.
        EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), Bytes(port->m_abPortMac, port->m_abPortMac + 6));
        const Tlvs t(f);
        ASSERT_NE(t.Find(1), nullptr);
        EXPECT_EQ(t.Find(1)->value.size(), c.chassisLength);
        EXPECT_EQ(t.Find(1)->value[0], c.chassisSubtype);
        if (c.chassisSubtype == 4) {
            EXPECT_EQ(Bytes(t.Find(1)->value.begin() + 1, t.Find(1)->value.end()),
                      Bytes(station->m_abMac, station->m_abMac + 6));
        }
        EXPECT_EQ(Text(t.Find(2)->value, 1), c.portId);
        // 20 s is four send intervals of 5 s, so a peer has to miss several frames in a row before
        // it forgets this port.
        EXPECT_EQ(t.Find(3)->value, Bytes({0, 20}));
        // The address string length 5 counts the subtype 1 for IPv4 and the four address bytes.
        // Interface numbering subtype 2, interface number 1 and an object identifier of 8 bytes
        // follow.
        EXPECT_EQ(t.Find(8)->value,
                  Bytes({5, 1, 192, 168, 50, 2, 2, 0, 0, 0, 1, 8, 0x2B, 6, 1, 4, 1, 0x81, 0xC0, 0x6E}));
        // Port description and system name are built from szDefaultNameStem, not from the station
        // name, which is why one expectation holds for all the cases, including the empty name.
        EXPECT_EQ(Text(t.Find(4)->value), "kolvaris - port-001");
        EXPECT_EQ(Text(t.Find(5)->value), "kolvaris");
        EXPECT_EQ(Text(t.Find(6)->value), "Kolvaris test device");
        EXPECT_EQ(t.Find(127, 1), nullptr);  // no delay TLV without hardware ports or info object
        ASSERT_NE(t.Find(127, 2), nullptr);
        EXPECT_EQ(t.Find(127, 2)->value.size(), 8u);
        EXPECT_EQ(t.Find(127, 4), nullptr);  // no MRP role
        ASSERT_NE(t.Find(127, 5), nullptr);
        EXPECT_EQ(Bytes(t.Find(127, 5)->value.begin() + 4, t.Find(127, 5)->value.end()),
                  Bytes(station->m_abMac, station->m_abMac + 6));
        ASSERT_NE(t.Find(127, 1, 0x0F), nullptr);
        EXPECT_EQ(t.Find(127, 1, 0x0F)->value, Bytes({0x00, 0x12, 0x0F, 1, 0x03, 0x6C, 0x00, 0x00, 16}));
    }
    // Hardware ports add the delay and PTCP status TLVs, an MRP role the MRP TLV, the name service the
    // terminal name subtype 11 only (the others answer zeros).
    stack->m_dwMultipleInterfaceMode = 0;
    stack->m_dwModeFlags |= kPnModeHardwarePorts;
    stack->m_nMrpRole = 2;
    stack->m_wSendClockFactor = 32;
    host.nameService = true;
    std::memcpy(host.terminalName, "terminal-name-01", 16);
    port->m_dwCableDelay = 123;
    // IR begins set red and green only; the port's time domain 1 is in use, the port is not its own.
    port->m_adwIrPeriodBegin[0] = 1000;
    // Index 1, the orange period, is left out on purpose. The flags 0x5 have bits 0 and 2 set to
    // match the two begins given, so the frame must mark the middle one as not valid.
    port->m_adwIrPeriodBegin[2] = 250000;
    port->m_bIrPeriodFlags = 0x5;
    // The table entry is filled as raw bytes: the number low byte first, the 16 identifier bytes
    // at offset 16, the port word, and two master identities with different fill bytes so the TLV
    // shows which one was chosen.
    uint8_t* domain = stack->m_aTimeDomains[1];
    domain[0] = 0x01;  // number 1, host order
    for (uint8_t i = 0; i < 16; ++i) domain[16 + i] = uint8_t(0xB0 + i);
    // A port word of 3 names another port than the one under test, so the second identity, filled
    // with 0x22, is the one expected in the TLV.
    domain[CPnStack::kTimeDomainPortWordAt] = 3;
    std::memset(domain + CPnStack::kTimeDomainIdentityAt[0], 0x11, 8);
    std::memset(domain + CPnStack::kTimeDomainIdentityAt[1], 0x22, 8);
    port->m_wTimeDomainNumber = 1;
    // Builds without sending, so the result is read from the port's buffer and not from the frames
    // recorded on the wire.
    port->BuildLldpFrame();
    // A copy, because the later builds write the port's frame again while this one is still needed
    // for the capture.
    const Bytes hw(port->m_pLldpFrame, port->m_pLldpFrame + port->m_cbLldpFrame);
    frames.push_back(hw);
    const Tlvs t(hw);
    ASSERT_NE(t.Find(127, 1), nullptr);
    // 24 bytes are the 4 of OUI and subtype plus five 32-bit delay values. The last of the five is
    // the cable delay, 123.
    EXPECT_EQ(t.Find(127, 1)->value.size(), 24u);
    EXPECT_EQ(Bytes(t.Find(127, 1)->value.end() - 4, t.Find(127, 1)->value.end()), Bytes({0, 0, 0, 123}));
    ASSERT_NE(t.Find(127, 6), nullptr);
    EXPECT_EQ(t.Find(127, 6)->value.size(), 58u);
    EXPECT_EQ(Bytes(t.Find(127, 6)->value.begin() + 42, t.Find(127, 6)->value.begin() + 46),
              Bytes({0x80, 0x0F, 0x42, 0x40}));  // 32 x 31,250 ns with bit 31
    ASSERT_NE(t.Find(127, 4), nullptr);
    EXPECT_EQ(t.Find(127, 4)->value.size(), 22u);
    EXPECT_EQ(t.Find(127, 9), nullptr);
    ASSERT_NE(t.Find(127, 11), nullptr);
    EXPECT_EQ(Text(t.Find(127, 11)->value, 4), "terminal-name-01");
    EXPECT_EQ(port->m_wLldpTlvSet & 0x04, 0);
    // Three begins of four bytes each, with bit 31 marking a valid one: 1000 is 0x3E8 and gives 80
    // 00 03 E8, the unset orange begin is all zero, and 250000 is 0x3D090 and gives 80 03 D0 90.
    EXPECT_EQ(Bytes(t.Find(127, 6)->value.begin() + 46, t.Find(127, 6)->value.end()),
              Bytes({0x80, 0x00, 0x03, 0xE8, 0, 0, 0, 0, 0x80, 0x03, 0xD0, 0x90}));
    ASSERT_NE(t.Find(127, 13), nullptr);
    // The domain number, stored low byte first in the table, goes out in network order as 00 01.
    // With the 16 identifier bytes and the 8 of the identity the value has 30 bytes.
    Bytes timeDomain = {0x00, 0x0E, 0xCF, 13, 0x00, 0x01};
    for (uint8_t i = 0; i < 16; ++i) timeDomain.push_back(uint8_t(0xB0 + i));
    timeDomain.insert(timeDomain.end(), 8, 0x22);
    EXPECT_EQ(t.Find(127, 13)->value, timeDomain);
    // The port named by the entry's port word carries the first identity; a domain not in use no TLV.
    domain[CPnStack::kTimeDomainPortWordAt] = 0;
    port->BuildLldpFrame();
    const Bytes own(port->m_pLldpFrame, port->m_pLldpFrame + port->m_cbLldpFrame);
    frames.push_back(own);
    const Tlvs ownTlvs(own);
    ASSERT_NE(ownTlvs.Find(127, 13), nullptr);
    const Bytes& ownDomain = ownTlvs.Find(127, 13)->value;
    EXPECT_EQ(Bytes(ownDomain.end() - 8, ownDomain.end()), Bytes(8, 0x11));
    port->m_wTimeDomainNumber = 0;
    port->BuildLldpFrame();
    EXPECT_EQ(Tlvs(Bytes(port->m_pLldpFrame, port->m_pLldpFrame + port->m_cbLldpFrame)).Find(127, 13), nullptr);

    // Stands after the byte checks, so those have already counted on a machine without the tools.
    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark or pcap-lint missing: the frames were not dissected";
    // The process ID in the name keeps test processes running side by side from overwriting each
    // other's capture.
    const std::string capture =
        (std::filesystem::temp_directory_path() / ("lldp-frames-" + std::to_string(getpid()) + ".pcap")).string();
    WritePcap(capture, frames);
    int status = 0;
    const std::string lint = RunCommand("bash '" + PcapLint() + "' '" + capture + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << lint;
    // tshark shows a locally assigned chassis id as hex bytes.
    const auto lines =
        RunLines("tshark -r '" + capture +
                 "' -T fields -E separator=, -e lldp.chassis.id -e lldp.port.id -e lldp.time_to_live 2>/dev/null");
    ASSERT_GE(lines.size(), 3u);
    // The hex digits are the ASCII codes of "plc-device": 70 is p, 6c is l, 63 is c.
    EXPECT_EQ(lines[0], "706c632d646576696365,port-001,20");
    // Only the end of the third case's line is compared, since its chassis ID of 80 characters is
    // printed in front as a long run of hex digits.
    const std::string tail = ",port-001.dev1,20";
    EXPECT_EQ(lines[2].substr(lines[2].size() - tail.size()), tail) << lines[2];
    const auto domains = RunLines("tshark -r '" + capture +
                                  "' -Y lldp.profinet.time_domain_uuid -T fields -E separator=, "
                                  "-e lldp.profinet.time_domain_uuid -e lldp.profinet.time_domain_master_identity "
                                  "-e lldp.profinet.green_period_begin_offset 2>/dev/null");
    // Exactly two frames carry the time domain TLV, one with each identity. The three mode frames
    // were built before the domain was set up.
    ASSERT_EQ(domains.size(), 2u);
    EXPECT_EQ(domains[0], "b0b1b2b3-b4b5-b6b7-b8b9-babbbcbdbebf,2222222222222222,250000");
    EXPECT_EQ(domains[1], "b0b1b2b3-b4b5-b6b7-b8b9-babbbcbdbebf,1111111111111111,250000");
    // Reached only when the ASSERTs above hold; a test that stops at one of them leaves the
    // capture behind for inspection.
    std::filesystem::remove(capture);
}

// Every 5 s while the link is up; under cyclic traffic the scheduler's flush sends it; a boundary stops it.
TEST_F(LldpTest, SendingFollowsCountdownLinkAndBoundary)
{
    ASSERT_FALSE(FirstFrame().empty());
    EXPECT_EQ(port->m_Statistics.dwLldpSent, 1u);
    EXPECT_EQ(port->m_nLldpCountdown, 5000000);
    // With the countdown still running a further pass sends nothing, and the count stays at one.
    port->RunLldp();
    EXPECT_EQ(sent[0].size(), 1u);
    // The countdown is set to expired, so the boundary alone can be what holds the frame back.
    port->m_nLldpCountdown = 0;
    port->m_dwPeerToPeerBoundary = 1;
    port->RunLldp();
    EXPECT_EQ(sent[0].size(), 1u);
    port->m_dwPeerToPeerBoundary = 0;
    // Without link nothing goes out; the link coming back rebuilds the frame and sends it.
    ASSERT_EQ(adapterPort->AttachReceiver(), 0u);
    wire.SetLinkUp(false);
    adapterPort->PollReceive();
    port->RunLldp();
    EXPECT_EQ(sent[0].size(), 1u);
    wire.SetLinkUp(true);
    adapterPort->PollReceive();
    // The return of the link leads to the build state rather than straight to sending, so it takes
    // two more passes until the frame is out.
    EXPECT_EQ(port->m_nLldpState, kPnLldpBuild);
    port->RunLldp();
    port->RunLldp();
    EXPECT_EQ(sent[0].size(), 2u);

    // Timed cyclic traffic: the frame waits for the cyclic flush.
    host.role = kPnRoleDevice;
    stack->m_nDeviceSyncState = 5;
    stack->m_dwModeFlags |= kPnModeSynchronised;
    port->m_nLldpCountdown = 0;
    port->RunLldp();
    EXPECT_EQ(sent[0].size(), 2u);
    EXPECT_EQ(port->m_bPendingFlush & kPnFlushLldp, kPnFlushLldp);
    EXPECT_EQ(port->m_nLldpState, kPnLldpOff);
}

// Received frames: the same peer again, a changed peer, TTL 0, a fifth peer.
TEST_F(LldpTest, NeighboursLearnedReplacedAgedAndDropped)
{
    ASSERT_FALSE(FirstFrame().empty());
    stack->m_nUptime10ms = 100;
    Receive(Peer("peer-station", "port-002"));
    ASSERT_TRUE(port->m_aNeighbours[0].InUse());
    const uint32_t id = port->m_aNeighbours[0].dwId;
    // The ID follows the uptime at the moment of learning: 100 gives 110 here, and 200 gives 210
    // for the replaced record below.
    EXPECT_EQ(id, 110u);
    // The sorted table holds pointers to the dwId fields inside the records, not copies. A removed
    // record therefore has to leave the table too, which is checked after the TTL 0 case.
    EXPECT_EQ(station->m_apSortedIds[0], &port->m_aNeighbours[0].dwId);
    EXPECT_EQ(NeighbourText(0, PnPortNeighbour::kTexts[0]), "peer-station");
    EXPECT_EQ(NeighbourText(0, PnPortNeighbour::kTexts[1]), "port-002");
    EXPECT_EQ(NeighbourText(0, PnPortNeighbour::kTexts[3]), "peer");
    EXPECT_EQ(port->NeighbourTtl(0), 20000000);
    EXPECT_EQ(Bytes(port->m_aNeighbours[0].Bytes() + PnPortNeighbour::kSourceMac,
                    port->m_aNeighbours[0].Bytes() + PnPortNeighbour::kSourceMac + 6),
              Bytes(kMacPeer.begin(), kMacPeer.end()));
    EXPECT_EQ(port->m_Statistics.dwLldpReceived, 1u);

    // The same frame again: the same record, the same id.
    stack->m_nUptime10ms = 200;
    Receive(Peer("peer-station", "port-002"));
    EXPECT_EQ(port->m_aNeighbours[0].dwId, id);
    EXPECT_FALSE(port->m_aNeighbours[1].InUse());

    // The same peer (source MAC) with a new system name: its slot again, with a new id.
    Receive(Peer("peer-station", "port-002", 20, "renamed"));
    EXPECT_EQ(port->m_aNeighbours[0].dwId, 210u);
    EXPECT_EQ(NeighbourText(0, PnPortNeighbour::kTexts[3]), "renamed");
    EXPECT_FALSE(port->m_aNeighbours[1].InUse());
    EXPECT_EQ(station->m_apSortedIds[0], &port->m_aNeighbours[0].dwId);
    // Replacing a changed peer counts as one delete, although the slot is in use again straight
    // away.
    EXPECT_EQ(stack->m_nLldpDeletes, 1u);

    // Three more peers (told apart by their chassis MAC) fill the table; a fifth is dropped and counted.
    for (uint8_t k = 1; k <= 4; ++k) {
        uint8_t mac[6];
        std::memcpy(mac, kPeerChassisMac, 6);
        mac[5] = k;
        LldpFrame f;
        // The first of these peers gets TTL 0. It still takes slot 1 and helps to fill the table,
        // because expiry is acted on only in RunLldp and not on receipt.
        f.Id(1, 7, "other-" + std::to_string(k)).Id(2, 7, "port-001").Ttl(k == 1 ? 0 : 20).ChassisMac(mac).End();
        Receive(f);
    }
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(port->m_aNeighbours[i].InUse()) << i;
    EXPECT_EQ(stack->m_nLldpDrops, 1u);
    // Slot 3 still holds the third extra peer, so the dropped one displaced nobody.
    EXPECT_EQ(NeighbourText(3, PnPortNeighbour::kTexts[0]), "other-3");

    // TTL 0: gone at the next state-2 pass, out of the sorted table as well.
    port->RunLldp();
    EXPECT_FALSE(port->m_aNeighbours[1].InUse());
    EXPECT_TRUE(port->m_aNeighbours[0].InUse());
    for (uint32_t* p : station->m_apSortedIds) EXPECT_NE(p, &port->m_aNeighbours[1].dwId);
    // Link down removes the rest.
    port->HandleLinkChange(1);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(port->m_aNeighbours[i].InUse()) << i;
    EXPECT_EQ(station->m_apSortedIds[0], nullptr);
}

// TTL ageing through the stack's timers: held at 10 s during an LLDP hold, clamped for long TTLs.
TEST_F(LldpTest, TtlAgesWithTheTimersAndHoldsDuringAnLldpHold)
{
    ASSERT_FALSE(FirstFrame().empty());
    // One tick now stands for a whole second, so a TTL of 3 s reads 2,000,000 after the first
    // tick.
    stack->m_nCycleTimeUs = 1000000;
    Receive(Peer("peer-station", "port-002", 3));
    stack->TickTimers();
    EXPECT_EQ(port->NeighbourTtl(0), 2000000);
    stack->m_bLimiterHolds |= kPnHoldLldp;
    stack->TickTimers();
    EXPECT_EQ(port->NeighbourTtl(0), 10000000);
    stack->m_bLimiterHolds = 0;
    // Nine ticks take the held 10 s down to 1 s, and the record must survive RunLldp. The tenth
    // tick reaches 0, and the pass after it removes the record.
    for (int i = 0; i < 9; ++i) stack->TickTimers();
    port->RunLldp();
    EXPECT_TRUE(port->m_aNeighbours[0].InUse());
    stack->TickTimers();
    port->RunLldp();
    EXPECT_FALSE(port->m_aNeighbours[0].InUse());

    // 802.1AB's longest TTL does not overflow the countdown.
    Receive(Peer("peer-station", "port-002", 65535));
    // 65535 s would be 65,535,000,000 µs, far above the 2,147,483,647 a signed 32-bit countdown
    // holds. It is clamped to that maximum, about 2147 s.
    EXPECT_EQ(port->NeighbourTtl(0), INT32_MAX);
    stack->TickTimers();
    port->RunLldp();
    EXPECT_TRUE(port->m_aNeighbours[0].InUse());
}

// Lengths from the wire: bounded by the frame and by each field.
TEST_F(LldpTest, HostileTlvLengthsAreBounded)
{
    ASSERT_FALSE(FirstFrame().empty());
    struct Case {
        const char* what;
        LldpFrame frame;
        bool learned;
        std::string chassis;
    };
    auto base = [] { return LldpFrame(); };
    std::vector<Case> cases;
    // The builder methods return a reference to the temporary frame. The move takes its bytes into
    // the case before the temporary ends with this statement.
    cases.push_back({"chassis ID of length 0", std::move(base().Tlv(1, {}).Id(2, 7, "p").Ttl(20).End()), true, ""});
    cases.push_back(
        {"chassis ID of the subtype alone", std::move(base().Tlv(1, {7}).Id(2, 7, "p").Ttl(20).End()), true, ""});
    // The last TLV claims 300 bytes but brings one. Parsing has to stop there and still keep the
    // chassis ID read before it.
    cases.push_back({"TLV running past the frame", std::move(base().Id(1, 7, "c").Tlv(5, {'x'}, 300)), true, "c"});
    cases.push_back({"no end TLV", std::move(base().Id(1, 7, "c").Id(2, 7, "p")), true, "c"});
    cases.push_back({"management string length 0",
                     std::move(base().Id(1, 7, "m0").Tlv(8, {0, 1, 2, 3, 4, 5, 6, 7, 8}).End()), true, "m0"});
    // The length byte 255 counts the subtype and 254 address bytes; the last 6 bytes are numbering
    // subtype, interface number and OID length. At 262 bytes the TLV also needs the ninth bit of
    // the length field.
    Bytes longAddress(1 + 1 + 254 + 6, 0);
    longAddress[0] = 255;
    cases.push_back(
        {"management address of 254 bytes", std::move(base().Id(1, 7, "m1").Tlv(8, longAddress).End()), true, "m1"});
    // A valid IPv4 address and interface number come first, so that the parser really gets to the
    // OID length of 200 and has to bound it against the record's field.
    Bytes longOid = {5, 1, 10, 0, 0, 1, 2, 0, 0, 0, 1, 200};
    longOid.resize(longOid.size() + 200, 0x2B);
    cases.push_back({"OID of 200 bytes", std::move(base().Id(1, 7, "m2").Tlv(8, longOid).End()), true, "m2"});
    cases.push_back({"short PROFINET and 802.3 TLVs",
                     std::move(base()
                                   .Id(1, 7, "s")
                                   .Org(0, 0x0E, 0xCF, 1, {1, 2})
                                   .Org(0, 0x0E, 0xCF, 2, {})
                                   .Org(0, 0x0E, 0xCF, 4, {1})
                                   .Org(0, 0x0E, 0xCF, 5, {1, 2, 3})
                                   .Org(0, 0x0E, 0xCF, 6, {9})
                                   .Org(0, 0x12, 0x0F, 1, {3})
                                   .Tlv(127, {0})
                                   .End()),
                     true, "s"});
    // Only the Ethernet header, so the parser gets 0 bytes. Even that is expected to take a slot,
    // with an empty chassis ID.
    cases.push_back({"empty payload", LldpFrame(), true, ""});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All these checks are switched on, so the short TLVs also pass through the comparing code
        // and not only through the parser.
        port->m_wCheckFlags = 0x7F;
        // The expected MAU type is kept in network order, hence the swap.
        port->m_wCheckMauType = Swap16(16);
        stack->m_dwMrpCheck = 1;
        Receive(c.frame);
        const PnPortNeighbour& n = port->m_aNeighbours[0];
        EXPECT_EQ(n.InUse(), c.learned);
        EXPECT_EQ(NeighbourText(0, PnPortNeighbour::kTexts[0]), c.chassis);
        const uint8_t* m = n.Bytes() + PnPortNeighbour::kManagement;
        EXPECT_LE(m[PnPortNeighbour::kMgmtAddressLength], PnPortNeighbour::kMgmtAddressMax);
        EXPECT_LE(m[PnPortNeighbour::kMgmtOidLength], PnPortNeighbour::kMgmtOidMax);
        // No case brings a complete chassis MAC: the short one has 3 of the 6 bytes, and it must
        // not be copied in part.
        EXPECT_EQ(Bytes(n.Bytes() + PnPortNeighbour::kChassisMac, n.Bytes() + PnPortNeighbour::kChassisMac + 6),
                  Bytes(6, 0));
        // Empties slot 0, so the next case is learned there and not in a later slot.
        port->RemoveNeighbour(0, 0);
    }
    // A well-formed management address is kept whole.
    Receive(LldpFrame().Id(1, 7, "ok").Tlv(8, {5, 1, 10, 0, 0, 7, 2, 0, 0, 0, 3, 2, 0x2B, 0x06}).End());
    const uint8_t* m = port->m_aNeighbours[0].Bytes() + PnPortNeighbour::kManagement;
    EXPECT_EQ(m[PnPortNeighbour::kMgmtAddressLength], 4);
    EXPECT_EQ(Bytes(m + PnPortNeighbour::kMgmtAddress, m + PnPortNeighbour::kMgmtAddress + 4), Bytes({10, 0, 0, 7}));
    EXPECT_EQ(m[PnPortNeighbour::kMgmtOidLength], 2);
}

// The check matrix: peer names, MAU type, cable delay, MRP and absent TLVs by role.
TEST_F(LldpTest, PeerChecksSetErrorBitsAndChangeFlagsByRole)
{
    ASSERT_FALSE(FirstFrame().empty());
    SubmoduleEntry diagnosis{};
    // The record is a local variable, so the pointer has to be cleared before the test returns:
    // TearDown still calls RemoveNeighbour on this port.
    port->m_pDiagnosisRecord = &diagnosis;
    struct Case {
        const char* what;
        uint32_t role;
        uint16_t checks;
        uint32_t mrpCheck;
        const char* expectPort;
        const char* expectStation;
        LldpFrame frame;
        uint32_t bits;
    };
    // Leaves the frame without its end TLV, so a case can append MAU or MRP TLVs before closing
    // it.
    auto peer = [](const std::string& portId, const std::string& chassis) {
        LldpFrame f;
        f.Id(1, 7, chassis).Id(2, 7, portId).Ttl(20);
        return f;
    };
    std::vector<Case> cases;
    cases.push_back({"right names", kPnRoleDevice, 0, 0, "port-002", "peer-station",
                     std::move(peer("port-002", "peer-station").End()), 0});
    cases.push_back({"wrong port", kPnRoleDevice, 0, 0, "port-003", "peer-station",
                     std::move(peer("port-002", "peer-station").End()), kPnPortErrPeerPort});
    cases.push_back({"wrong station", kPnRoleDevice, 0, 0, "port-002", "other",
                     std::move(peer("port-002", "peer-station").End()), kPnPortErrPeerStation});
    // When the port ID has a station name behind the dot, that name is compared and the chassis ID
    // is not: "whatever" raises no error here, while the next case fails despite a matching
    // chassis ID.
    cases.push_back({"names in the port id", kPnRoleDevice, 0, 0, "port-002", "peer-station",
                     std::move(peer("port-002.peer-station", "whatever").End()), 0});
    cases.push_back({"wrong station in the port id", kPnRoleDevice, 0, 0, "port-002", "peer-station",
                     std::move(peer("port-002.peer-other", "peer-station").End()), kPnPortErrPeerStation});
    cases.push_back({"MAU type differs", kPnRoleDevice, kPnCheckMauType | kPnCheckMauTypeDifference, 0, "port-002",
                     "peer-station", std::move(peer("port-002", "peer-station").Mau(5).End()), kPnPortErrMauType});
    cases.push_back({"MAU type equal", kPnRoleDevice, kPnCheckMauType | kPnCheckMauTypeDifference, 0, "port-002",
                     "peer-station", std::move(peer("port-002", "peer-station").Mau(16).End()), 0});
    // A TLV that a check needs but the peer does not send counts as an error of that check, so all
    // four bits are expected together.
    cases.push_back({"MAU, cable delay, PTCP and MRP TLVs absent", kPnRoleDevice,
                     kPnCheckMauTypeDifference | kPnCheckSyncCableDelay | kPnCheckSyncMaster, 1, "port-002",
                     "peer-station", std::move(peer("port-002", "peer-station").End()),
                     kPnPortErrMauType | kPnPortErrCableDelay | kPnPortErrPtcp | kPnPortErrMrpDomain});
    cases.push_back({"MRP domain differs", kPnRoleDevice, 0, 1, "port-002", "peer-station",
                     std::move(peer("port-002", "peer-station").Org(0, 0x0E, 0xCF, 4, Bytes(18, 0x11)).End()),
                     kPnPortErrMrpDomain});
    cases.push_back({"controller keeps the bits in the port", kPnRoleController, 0, 0, "port-003", "peer-station",
                     std::move(peer("port-002", "peer-station").End()), kPnPortErrPeerPort});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.role = c.role;
        diagnosis.m_dwState = kPnPortErrNoNeighbour;
        // Both places start with the no-neighbour bit set. A case expecting 0 therefore also
        // proves that learning a neighbour clears it.
        port->m_dwPortErrorBits = kPnPortErrNoNeighbour;
        port->m_wPendingChanges = 0;
        port->m_wCheckFlags = c.checks;
        port->m_wCheckMauType = (c.checks & kPnCheckMauType) ? Swap16(16) : 0;
        stack->m_dwMrpCheck = c.mrpCheck;
        ExpectPeer(c.expectPort, c.expectStation);
        Receive(c.frame);
        // A device keeps its error bits in the diagnosis record, a controller in the port itself.
        const uint32_t bits = c.role == kPnRoleDevice ? diagnosis.m_dwState : port->m_dwPortErrorBits;
        EXPECT_EQ(bits, c.bits);
        port->RemoveNeighbour(0, 0);
    }
    // A cable delay 51 ns off sets the bit, one within 50 ns clears it again.
    host.role = kPnRoleDevice;
    port->m_wCheckFlags = kPnCheckPeers | kPnCheckSyncCableDelay;
    stack->m_dwMrpCheck = 0;
    diagnosis.m_dwState = 0;
    port->m_dwCableDelay = 100;
    ExpectPeer("port-002", "peer-station");
    Bytes delay(20, 0);
    // Byte 19 is the low byte of the last delay value, the cable delay. Against the port's own 100
    // ns, 151 is 51 off and sets the bit, while 149 is 49 off and clears it.
    delay[19] = 151;
    Receive(LldpFrame().Id(1, 7, "peer-station").Id(2, 7, "port-002").Ttl(20).Org(0, 0x0E, 0xCF, 1, delay).End());
    EXPECT_EQ(diagnosis.m_dwState, kPnPortErrCableDelay);
    delay[19] = 149;
    Receive(LldpFrame().Id(1, 7, "peer-station").Id(2, 7, "port-002").Ttl(20).Org(0, 0x0E, 0xCF, 1, delay).End());
    EXPECT_EQ(diagnosis.m_dwState, 0u);

    // Removal with recheck: no neighbour left sets bit 0x1 and raises its change.
    port->m_wPendingChanges = 0;
    port->RemoveNeighbour(0, 1);
    EXPECT_EQ(diagnosis.m_dwState, kPnPortErrNoNeighbour);
    port->m_pDiagnosisRecord = nullptr;
}

// Hardware LLDP: the host answers request 13, takes the frame (11) and the cable-delay offset (6);
// received frames only check the host's records.
TEST_F(LldpTest, HardwareLldpHandsTheFrameToTheHost)
{
    host.terminalAnswer = 0;
    stack->m_dwModeFlags |= kPnModeHardwarePorts;
    // The first pass puts the question to the host and sets the flag on its answer; the second
    // builds the frame and hands it over.
    port->RunLldp();
    EXPECT_TRUE(port->m_wPortFlags & kPnPortFlagHardwareLldp);
    port->RunLldp();
    ASSERT_EQ(host.portRequests.size(), 3u);
    EXPECT_EQ(host.portRequests[0].kind, 13u);
    EXPECT_EQ(host.portRequests[1].kind, 11u);
    EXPECT_EQ(host.portRequests[1].data, Bytes(port->m_pLldpFrame, port->m_pLldpFrame + port->m_cbLldpFrame));
    EXPECT_EQ(host.portRequests[2].kind, 6u);
    ASSERT_EQ(host.portRequests[2].data.size(), 4u);
    // The offset is counted from the start of the Ethernet frame and passed low byte first,
    // whereas the delay it points at is in network order. With it the host can find the delay
    // inside the frame it was given.
    const uint32_t offset = LoadLe32(host.portRequests[2].data.data());
    EXPECT_EQ(LoadBe32(port->m_pLldpFrame + offset), port->m_dwCableDelay);
    port->RunLldp();
    EXPECT_TRUE(sent[0].empty());

    // The host's record for slot 1, its texts in the host's memory.
    static uint8_t chassis[] = "peer-station";
    static uint8_t portId[] = "port-002";
    PnPortNeighbour record{};
    record.SetU16(PnPortNeighbour::kSlot, 1);
    record.SetPointer(PnPortNeighbour::kChassisId, chassis);
    // 12 is the length of "peer-station" without the terminating zero of the array.
    record.SetU16(PnPortNeighbour::kChassisIdLength, 12);
    record.SetPointer(PnPortNeighbour::kPortId, portId);
    record.SetU16(PnPortNeighbour::kPortIdLength, 8);
    ASSERT_EQ(stack->WritePortParameter(&record, sizeof record, 13, 0), 0u);
    SubmoduleEntry diagnosis{};
    port->m_pDiagnosisRecord = &diagnosis;
    ExpectPeer("port-003", "peer-station");
    const LldpFrame known = Peer("peer-station", "port-002");
    // Unlike CompareLldpNeighbour, this entry takes the frame with its Ethernet header. The peer
    // is found among the host's records, and its port name is then checked against the expected
    // "port-003".
    EXPECT_EQ(stack->DeliverLldpFrame(0, known.f.data(), uint32_t(known.f.size())), 0u);
    EXPECT_EQ(diagnosis.m_dwState, kPnPortErrPeerPort);
    const LldpFrame unknown = Peer("someone", "port-002");
    EXPECT_NE(stack->DeliverLldpFrame(0, unknown.f.data(), uint32_t(unknown.f.size())), 0u);
    EXPECT_EQ(stack->m_nLldpDrops, 1u);
    // 14 bytes are the header alone, and port 5 in the next call does not exist; both must be
    // refused with a result other than 0.
    EXPECT_NE(stack->DeliverLldpFrame(0, known.f.data(), 14), 0u);
    EXPECT_NE(stack->DeliverLldpFrame(5, known.f.data(), uint32_t(known.f.size())), 0u);
    // Host records are not aged here and their texts stay the host's.
    port->RemoveNeighbour(0, 0);
    port->m_pDiagnosisRecord = nullptr;
}

// A text that cannot be kept leaves its field empty; the record is used and nothing leaks.
TEST_F(LldpTest, AllocationFailuresLeaveFieldsEmpty)
{
    ASSERT_FALSE(FirstFrame().empty());
    const LldpFrame f = LldpFrame()
                            .Id(1, 7, "peer-station")
                            .Id(2, 7, "port-002.peer-station")
                            .Ttl(20)
                            .Text(4, "desc")
                            .Text(5, "name")
                            .Text(6, "descr")
                            .End();
    // Called before any failure is armed, so the expected names are allocated and only the
    // learning of the neighbour is disturbed.
    ExpectPeer("port-002", "peer-station");
    // Five texts and the alias: each allocation in turn fails.
    for (uint64_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        {
            // The inner block ends the failure injection before the results are read. Fired proves
            // that the frame really leads to at least n allocations, so no round passes without a
            // failure.
            sim::CFailNthAllocation fail(n);
            Receive(f);
            EXPECT_TRUE(fail.Fired());
        }
        EXPECT_TRUE(port->m_aNeighbours[0].InUse());
        uint32_t empty = 0;
        for (const PnPortNeighbour::Text& t : PnPortNeighbour::kTexts)
            empty += port->m_aNeighbours[0].Pointer(t.pointer) ? 0 : 1;
        // The alias is kept in a table beside the neighbour records, so it is counted apart from
        // the five texts.
        empty += port->m_aNeighbourTlvs[0].pAlias ? 0 : 1;
        // The alias needs the port ID: that failure leaves both empty.
        EXPECT_EQ(empty, n == 2 ? 2u : 1u);
        // Without the removal the same frame would only refresh the existing record in the next
        // round.
        port->RemoveNeighbour(0, 0);
    }
}

// Two ports, each its own station's, on one wire in virtual time: each learns the other from its frames;
// when every frame is lost, the neighbour goes 20 s (its TTL) after the last frame that arrived.
class LldpWireTest : public NetFixture {
protected:
    struct Side {
        CPnAdapterPort* adapterPort;
        CPnStation* station;
        uint64_t lastReceivedMs = 0;
    };
    void SetUp() override
    {
        NetFixture::SetUp();
        for (const char* name : {"dev-a", "dev-b"}) {
            Side s;
            s.adapterPort = AddPort();
            s.station = AddStation();
            PnResetIdentityTexts(&s.station->m_Texts);
            PnCopyText(s.station->m_Texts.szNameOfStation, sizeof s.station->m_Texts.szNameOfStation, name);
            CPnPortEx& port = s.adapterPort->Port();
            port.m_pStation = s.station;
            port.m_nLldpState = kPnLldpSetUp;
            ASSERT_EQ(s.adapterPort->SetProtocolFilters(0, 0), 0u);
            ASSERT_EQ(s.adapterPort->AttachReceiver(), 0u);
            // The link state is read from the adapter here, not set by hand as in LldpTest,
            // because the frames really travel over the simulated wire.
            ASSERT_EQ(s.adapterPort->PollLinkState(), 0u);
            sides.push_back(s);
        }
        stack->m_dwModeFlags |= kPnModeStartUpCompleted;
        // The stack's timers count in µs, so each tick takes off the same 100 ms by which Step
        // moves the clock.
        stack->m_nCycleTimeUs = kStepMs * 1000;
    }
    void TearDown() override
    {
        for (Side& s : sides) s.adapterPort->Port().FreeBuffers();
        NetFixture::TearDown();
    }
    // One step: the timers, the adapters' receive (LLDP frames to their port), the LLDP state machines.
    void Step()
    {
        clock.Advance(uint64_t(kStepMs) * 1000000);
        nowMs += kStepMs;
        // The timers run before the receive, so a TTL renewed in this step loses its first 100 ms
        // only in the next one. The ageing limits in the test count on this order.
        stack->TickTimers();
        for (uint32_t i = 0; i < sides.size(); ++i) {
            // Cleared for each side, so a frame is credited only to the port that has just polled
            // it.
            stack->classified.clear();
            sides[i].adapterPort->PollReceive();
            for (const ClassifiedFrame& f : stack->classified) {
                // The size is tested first, since the Ethertype is read from bytes 12 and 13; a
                // frame without any payload is skipped as well.
                if (f.frame.size() <= 14 || LoadBe16(f.frame.data() + 12) != 0x88CC) continue;
                sides[i].adapterPort->Port().CompareLldpNeighbour(f.frame.data() + 14, uint32_t(f.frame.size() - 14));
                sides[i].lastReceivedMs = nowMs;
            }
        }
        for (Side& s : sides) s.adapterPort->Port().RunLldp();
    }
    std::string PeerName(uint32_t i)
    {
        const PnPortNeighbour& n = sides[i].adapterPort->Port().m_aNeighbours[0];
        const uint8_t* p = n.Pointer(PnPortNeighbour::kChassisId);
        return p ? std::string(reinterpret_cast<const char*>(p), n.U16(PnPortNeighbour::kChassisIdLength)) : "";
    }

    static constexpr uint32_t kStepMs = 100;
    std::vector<Side> sides;
    uint64_t nowMs = 0;
};

TEST_F(LldpWireTest, TwoInstancesLearnAndAgeEachOther)
{
    // 2 s of virtual time is less than one send interval, so the first frame of each side has to
    // be enough for learning.
    for (int i = 0; i < 20; ++i) Step();
    EXPECT_EQ(PeerName(0), "dev-b");
    EXPECT_EQ(PeerName(1), "dev-a");
    // An empty second slot shows that neither port has learned itself from its own frames.
    for (const Side& s : sides) EXPECT_FALSE(s.adapterPort->Port().m_aNeighbours[1].InUse());

    // Every frame lost from now on.
    sim::SimImpairment loss;
    loss.lossRate = 1.0;
    wire.SetImpairment(loss);
    // Taken as a fixed value, since nothing arrives after it; the loop then stops exactly 19,900
    // ms later, with one step of the TTL left.
    const uint64_t last = sides[0].lastReceivedMs;
    while (nowMs < last + 20000 - kStepMs) Step();
    EXPECT_EQ(PeerName(0), "dev-b") << nowMs - last << " ms after the last frame";
    // The first step uses up the remaining 100 ms of the TTL, and the second leaves room for the
    // state machine to remove the record.
    Step();
    Step();
    EXPECT_FALSE(sides[0].adapterPort->Port().m_aNeighbours[0].InUse()) << nowMs - last << " ms after the last frame";
    while (nowMs < sides[1].lastReceivedMs + 20000 + kStepMs) Step();
    EXPECT_FALSE(sides[1].adapterPort->Port().m_aNeighbours[0].InUse());
}

}  // namespace

}  // namespace pn_lldp_test
