// Frames and port settings between the stack and PROFINET terminals on an EtherCAT bus: the default
// terminal table, routing of frames to terminals, frames the terminals hand up, the mailbox service of
// the IO cycle and the settings record of a port.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "component/PnMakerCodes.h"
#include "component/PnTerminalMailbox.h"
#include "framework/ByteOrder.h"
#include "tests/component/PnReceiveHarness.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_stack_terminal_test {

namespace {

using namespace rxtest;

// A station that records the ZEM requests it sends.
class CZemStation : public CPnStation {
public:
    // The same record serves both directions: for a write, data holds the bytes sent; for a read
    // it holds as many zero bytes as were asked for, so data.size() is the requested length.
    struct Request {
        HuxAddr target;
        uint32_t invoke, group, offset;
        Bytes data;
    };
    std::vector<Request> writes, reads;
    // Returned after the request is recorded, so a write that fails still shows up in writes.
    QvResult writeAnswer = 0;
    QvResult ZemWriteReq(const HuxAddr& target, uint32_t invoke, uint32_t group, uint32_t offset, uint32_t length,
                         const void* data) override
    {
        // The bytes are copied during the call, so a later comparison does not depend on the
        // caller's buffer still being there.
        const auto* p = static_cast<const uint8_t*>(data);
        writes.push_back({target, invoke, group, offset, Bytes(p, p + length)});
        return writeAnswer;
    }
    const uint8_t* answerWithin = nullptr;  // a terminal on the local router answers within the request
    QvResult readAnswer = 0;
    QvResult ZemReadReq(const HuxAddr& target, uint32_t invoke, uint32_t group, uint32_t offset,
                        uint32_t length) override
    {
        reads.push_back({target, invoke, group, offset, Bytes(length)});
        // The answer goes in with the request's own target and invoke id while the caller is still
        // inside its read request. The caller must therefore have noted the read as outstanding
        // before it called.
        if (answerWithin) ZemReadCon(target, invoke, 0, length, answerWithin);
        return readAnswer;
    }
};

const HuxAddr kTerminal = {{{10, 1, 2, 3, 2, 1}}, 1001};
// Size of both image areas. A mailbox's header and its frame share these 256 bytes, so the longest
// frame that fits is shorter than the area; the size tests below rely on that.
constexpr uint32_t kArea = 256;
// Bit of m_dwModeFlags that switches routing from addresses to port numbers. The tests set and
// clear it directly, without running the stack up.
constexpr uint32_t kTerminalMode = 0x80000000;

// Device stack with three stations and two ports, whose stations record ZEM requests in place of
// sending them. Station 0 carries the writes outside terminal mode; in terminal mode the station
// of stack port n is station n + 1. No terminal table exists after SetUp, so a test can also check
// the behaviour without one.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.Setup(kPnRoleDevice, 3, 2, false);
        // Stations that record their requests in place of the harness's.
        for (uint32_t i = 0; i < 3; ++i) {
            // The replacement takes over the index, MAC and IP address of the station it
            // displaces, so frames the harness builds for a station still find it.
            auto* s = new CZemStation();
            s->m_nStationIndex = uint16_t(i);
            s->m_pStack = h.stack.get();
            s->m_bConfigured = 1;
            std::memcpy(s->m_abMac, StationMac(i).data(), 6);
            std::memcpy(s->m_IpSuite + 4, StationIp(i).data(), 4);
            // The old station is freed before its slot is overwritten, since the slot holds the
            // pointer to it.
            delete h.host.stations[i];
            h.host.stations[i] = s;
        }
        // Has to come after the exchange: the states belong to the station objects the host holds
        // now, and the earlier ones are deleted.
        h.stack->PrepareStationStates();
        // Index 0 is the area the stack writes for the terminal, index 1 the one it reads. Both
        // start zeroed, so sequence and acknowledge words begin at 0.
        h.host.imageSizes = {kArea, kArea};
        h.host.imageMemory = {Bytes(kArea), Bytes(kArea)};
    }
    // The cast holds because SetUp replaced all three stations; a test that puts another kind of
    // station into the host must not use it.
    CZemStation& Station(uint32_t i) { return *static_cast<CZemStation*>(h.host.stations[i]); }
    uint8_t* OutputBox() { return h.host.imageMemory[0].data(); }
    uint8_t* InputBox() { return h.host.imageMemory[1].data(); }
    TerminalPortEntry& Entry(uint32_t i) { return h.stack->m_aTerminalPorts[i]; }
    // The MAC a default entry is expected to get: the maker's three bytes, then 1, 2 and the entry
    // index plus 3. Entry 0 ends in 3, entry 3 in 6.
    static Mac EntryMac(uint32_t i) { return {kPnMakerOui[0], kPnMakerOui[1], kPnMakerOui[2], 1, 2, uint8_t(i + 3)}; }
    // Writes the block as length, type, then the address from byte 2 on. A station name uses the
    // same layout with its own length in byte 0, as the routing test below does.
    void SetAddress(uint32_t i, const std::array<uint8_t, 4>& ip)
    {
        uint8_t* b = Entry(i).abAddressBlock;
        b[0] = kPnTerminalAddressLengthIpv4;
        b[1] = kPnTerminalAddressTypeIpv4;
        std::memcpy(b + 2, ip.data(), 4);
    }
    // A message of the terminal in its input mailbox.
    void TerminalSends(uint16_t sequence, uint16_t port, const Bytes& frame)
    {
        // The sequence word is what makes a message new to the stack; repeating the last value
        // leaves the mailbox looking unchanged. The acknowledge word is left alone, so a test sets
        // it separately.
        StoreLe16(InputBox() + kPnMailboxSequence, sequence);
        StoreLe16(InputBox() + kPnMailboxPort, port);
        StoreLe16(InputBox() + kPnMailboxLength, uint16_t(frame.size()));
        // Nothing checks the length here: the frame plus header must fit in kArea bytes.
        std::memcpy(InputBox() + kPnMailboxHeader, frame.data(), frame.size());
    }

    CReceiveHarness h;
};

// The four entries share the caller's address and differ in MAC and port number, so a message from
// the terminal can be told apart by its port number alone.
TEST_F(TerminalTest, DefaultTableTakesTheCallerAndTheMappedMailboxes)
{
    h.stack->InitTerminalPortTable(kTerminal);
    ASSERT_EQ(h.stack->m_nTerminalPorts, 4);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(&Entry(i).Address, &kTerminal, sizeof kTerminal), 0);
        EXPECT_EQ(std::memcmp(Entry(i).abMac, EntryMac(i).data(), 6), 0);
        EXPECT_EQ(Entry(i).wPortNumber, i);
    }
    ASSERT_EQ(h.stack->m_nTerminalAreas, 2);
    const TerminalImageArea& a = h.stack->m_aTerminalAreas[0];
    EXPECT_EQ(a.pOutput, OutputBox());
    EXPECT_EQ(a.pInput, InputBox());
    // No sequence is chosen yet. The first frame sent takes the terminal's acknowledge word plus
    // 1, so numbering carries on from what the terminal last saw.
    EXPECT_EQ(a.wSendSequence.load(), kPnMailboxNoSequence);
    EXPECT_NE(a.pQueue, nullptr);
    // The second record does not share the one pair of mailboxes.
    EXPECT_EQ(h.stack->m_aTerminalAreas[1].pInput, nullptr);
    EXPECT_EQ(h.stack->m_aTerminalAreas[1].pOutput, nullptr);

    // Releasing gives back both mapped areas, one unmap for each, and the stack then counts as
    // having no table.
    h.stack->ReleaseTerminalTables();
    EXPECT_EQ(h.host.imageUnmaps, 2u);
    EXPECT_FALSE(h.stack->HasTerminalTable());
}

// The set-up is all or nothing: with one area refused there are no port entries and no area
// records, and the map that did succeed is undone.
TEST_F(TerminalTest, DefaultTableNeedsBothAreas)
{
    h.host.imageMemory.resize(1);  // area 1 cannot be mapped
    h.stack->InitTerminalPortTable(kTerminal);
    EXPECT_FALSE(h.stack->HasTerminalTable());
    EXPECT_EQ(h.stack->m_nTerminalAreas, 0);
    EXPECT_EQ(h.host.imageUnmaps, h.host.imageMaps);  // area 0 given back
}

// With 0 as the last argument of SendFrameToTerminal the frame travels as a ZEM write; the mailbox
// test passes 1. The table is changed first so that one entry has no MAC and another carries a
// name instead of an IPv4 address.
TEST_F(TerminalTest, FrameRoutingByZemWrite)
{
    h.stack->InitTerminalPortTable(kTerminal);
    std::memset(Entry(3).abMac, 0, 6);  // an entry without MAC does not count
    const char name[] = "coupler";
    // The length is 7: sizeof counts the terminating zero, which is not part of the stored name.
    Entry(1).abAddressBlock[0] = sizeof name - 1;
    std::memcpy(Entry(1).abAddressBlock + 2, name, sizeof name - 1);
    // Each case: the frame's destination, the key, broadcast, name, terminal mode; the expected result,
    // station and the index offsets of the writes (one per entry served).
    struct Case {
        const char* what;
        Mac dst;
        uint32_t key;
        bool broadcast;
        bool byName;
        bool terminalMode;
        QvResult result;
        uint32_t station;
        std::vector<uint32_t> offsets;
    };
    // The broadcast gives two writes for four entries, both with 0xFFFF in place of a port number.
    // In terminal mode the key picks the port even though no entry has the frame's MAC: key 1 is
    // served through station 2, while key 3 exceeds the two stack ports and gives 1.
    const Case cases[] = {
        {"broadcast: every other entry", kBroadcast, 1, true, false, false, 0, 0, {0xFFFF, 0xFFFF}},
        {"by MAC", EntryMac(2), 1, false, false, false, 0, 0, {2}},
        {"by name", kPeerMac, 0, false, true, false, 0, 0, {1}},
        {"entry without MAC", EntryMac(3), 0, false, false, false, 1, 0, {}},
        {"no entry", kPeerMac, 0, false, false, false, 1, 0, {}},
        {"terminal mode: by port key", kPeerMac, 1, false, false, true, 0, 2, {1}},
        {"terminal mode: no such port", kPeerMac, 3, false, false, true, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t i = 0; i < 3; ++i) Station(i).writes.clear();
        // Assigned rather than or-ed, so a case does not inherit the mode of the one before.
        h.stack->m_dwModeFlags = c.terminalMode ? kTerminalMode : 0;
        const Bytes frame = EthFrame(c.dst, kPeerMac, 0x0800, 60);
        const QvResult r = h.stack->SendFrameToTerminal(frame.data(), uint32_t(frame.size()), c.key, c.broadcast,
                                                        c.byName ? reinterpret_cast<const uint8_t*>(name) : nullptr,
                                                        c.byName ? sizeof name - 1 : 0, 0);
        EXPECT_EQ(r, c.result);
        const auto& writes = Station(c.station).writes;
        ASSERT_EQ(writes.size(), c.offsets.size());
        for (size_t k = 0; k < writes.size(); ++k) {
            EXPECT_EQ(writes[k].group, 0xF603u);
            EXPECT_EQ(writes[k].offset, c.offsets[k]);
            // The high half of the invoke id marks a frame write; settings requests carry 0x1255
            // there. The low half is a running count.
            EXPECT_EQ(writes[k].invoke >> 16, 0x1256u);
            EXPECT_EQ(writes[k].data, frame);
            EXPECT_EQ(writes[k].target.port, kTerminal.port);
        }
    }
    // A served entry keeps the key as its stack port; the invoke ids count on.
    EXPECT_EQ(Entry(2).wStackPort, 1);
    Station(0).writes.clear();
    const Bytes frame = EthFrame(EntryMac(0), kPeerMac, 0x0800, 60);
    // The last case left terminal mode on. In that mode key 0 would be served through station 1
    // and station 0 would record nothing.
    h.stack->m_dwModeFlags = 0;
    h.stack->SendFrameToTerminal(frame.data(), 60, 0);
    h.stack->SendFrameToTerminal(frame.data(), 60, 0);
    ASSERT_EQ(Station(0).writes.size(), 2u);
    // Compared as 16 bits, so the step from 0xFFFF to 0 would also count as 1 and the high half
    // plays no part.
    EXPECT_EQ(uint16_t(Station(0).writes[1].invoke - Station(0).writes[0].invoke), 1);
    // A failed write gives the ZEM result.
    Station(0).writeAnswer = qv::QV_E_NOMEMORY;
    EXPECT_EQ(h.stack->SendFrameToTerminal(frame.data(), 60, 0), qv::QV_E_NOMEMORY);
}

// The output mailbox holds one message until the terminal acknowledges it. The acknowledge word
// stays 0 throughout this test, so the first frame gets sequence 0 + 1 = 1 and is never taken as
// delivered.
TEST_F(TerminalTest, FrameRoutingByMailbox)
{
    h.stack->InitTerminalPortTable(kTerminal);
    const Bytes frame = EthFrame(EntryMac(1), kPeerMac, 0x0800, 60);
    EXPECT_EQ(h.stack->SendFrameToTerminal(frame.data(), 60, 0, 0, nullptr, 0, 1), 0);
    EXPECT_EQ(LoadLe16(OutputBox() + kPnMailboxSequence), 1);
    EXPECT_EQ(LoadLe16(OutputBox() + kPnMailboxPort), 1);
    EXPECT_EQ(LoadLe16(OutputBox() + kPnMailboxLength), 60);
    EXPECT_EQ(std::memcmp(OutputBox() + kPnMailboxHeader, frame.data(), 60), 0);
    EXPECT_TRUE(Station(0).writes.empty());
    // A second waits, a third is not sent; a frame the area cannot hold neither.
    EXPECT_EQ(h.stack->SendFrameToTerminal(frame.data(), 60, 0, 0, nullptr, 0, 1), 0);
    EXPECT_EQ(h.stack->SendFrameToTerminal(frame.data(), 60, 0, 0, nullptr, 0, 1), 1);
    const Bytes big = EthFrame(EntryMac(1), kPeerMac, 0x0800, kArea - 9);
    // Empties the waiting place. Otherwise the big frame would be refused because another one
    // waits, and the test would say nothing about its size.
    h.stack->m_aTerminalAreas[0].cbPending.store(0);
    EXPECT_EQ(h.stack->SendFrameToTerminal(big.data(), uint32_t(big.size()), 0, 0, nullptr, 0, 1), 1);
}

TEST_F(TerminalTest, ClassifierOffersFramesForNoStationToTheTerminals)
{
    const Bytes frame = Ipv4Frame(EntryMac(0), kPeerMac, kPeerIp, {192, 168, 10, 77}, 17, Bytes(30));
    EXPECT_EQ(h.stack->ClassifyFrame(1, frame.data(), uint32_t(frame.size()), 0), pnframe::kPnClassifyNotTaken);
    h.stack->InitTerminalPortTable(kTerminal);
    EXPECT_EQ(h.stack->ClassifyFrame(1, frame.data(), uint32_t(frame.size()), 0), pnframe::kPnClassifyTaken);
    EXPECT_EQ(LoadLe16(OutputBox() + kPnMailboxLength), frame.size());
    EXPECT_EQ(Entry(0).wStackPort, 1);
}

// Outside terminal mode the sender of a frame is looked up in the table, and the port asked for
// must agree with the entry found; 0xFFFF asks for no particular port and sends on both.
TEST_F(TerminalTest, HostFramesGoOutOnTheSendersPort)
{
    h.stack->InitTerminalPortTable(kTerminal);
    SetAddress(1, {192, 168, 10, 51});
    Entry(1).wStackPort = 1;
    Entry(0).wStackPort = 0;
    // Both IPv4 frames carry the peer's MAC as source, which no entry has, so the IP address alone
    // can identify the sender.
    const Bytes ip = Ipv4Frame(kPeerMac, kPeerMac, {192, 168, 10, 51}, kPeerIp, 17, Bytes(30));
    const Bytes other = Ipv4Frame(kPeerMac, kPeerMac, {192, 168, 10, 52}, kPeerIp, 17, Bytes(30));
    Bytes arp = EthFrame(kBroadcast, EntryMac(0), 0x0806, 60);
    const uint8_t sender[4] = {192, 168, 10, 51};
    // Offset 28 is the sender's IPv4 address: 14 bytes of Ethernet header, 8 of fixed ARP fields
    // and 6 of sender MAC. The frame's source MAC is entry 0's, on stack port 0, yet the expected
    // port is 1, so the ARP sender address decides before the MAC does.
    std::memcpy(arp.data() + 28, sender, 4);
    // Neither IPv4 nor ARP, so there is no protocol address to go by and the source MAC is used.
    const Bytes byMac = EthFrame(kPeerMac, EntryMac(0), 0x88CC, 60);
    struct Case {
        const char* what;
        const Bytes* frame;
        uint32_t port;
        QvResult result;
        int sentOn;  // -1 none, 2 both ports
    };
    const Case cases[] = {
        {"IPv4 source", &ip, 0xFFFF, 0, 2},
        {"IPv4 source, its port", &ip, 1, 0, 1},
        {"IPv4 source, another port", &ip, 0, qv::QV_E_INVALIDPARM, -1},
        {"IPv4 source of no entry", &other, 0xFFFF, qv::QV_E_INVALIDPARM, -1},
        {"ARP sender", &arp, 1, 0, 1},
        {"source MAC", &byMac, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h.Sent(0).clear();
        h.Sent(1).clear();
        EXPECT_EQ(h.stack->SendHostFrame(c.frame->data(), uint32_t(c.frame->size()), c.port), c.result);
        EXPECT_EQ(h.Sent(0).size(), c.sentOn == 0 || c.sentOn == 2 ? 1u : 0u);
        EXPECT_EQ(h.Sent(1).size(), c.sentOn == 1 || c.sentOn == 2 ? 1u : 0u);
    }
    // Ten bytes do not even hold the 14-byte Ethernet header.
    const Bytes tiny(10);
    EXPECT_EQ(h.stack->SendHostFrame(tiny.data(), 10, 0), qv::QV_E_INVALIDPARM);
    // The type says IPv4, but the source address would lie at bytes 26 to 29, beyond the 20 bytes
    // given; the length must be checked before the address is read.
    const Bytes shortIp = EthFrame(kPeerMac, kPeerMac, 0x0800, 20);
    EXPECT_EQ(h.stack->SendHostFrame(shortIp.data(), 20, 0xFFFF), qv::QV_E_INVALIDPARM);
}

// No table is set up beforehand. The caller's address passed with the first frame is enough to
// build it, and that frame is still sent in the same call.
TEST_F(TerminalTest, TerminalModeBuildsTheTableFromTheFirstCaller)
{
    h.stack->m_dwModeFlags |= kTerminalMode;
    const Bytes frame = EthFrame(kPeerMac, kPeerMac, 0x88CC, 60);
    EXPECT_EQ(h.stack->SendHostFrame(frame.data(), 60, 1, &kTerminal), 0);
    EXPECT_EQ(h.Sent(1).size(), 1u);
    ASSERT_TRUE(h.stack->HasTerminalTable());
    EXPECT_EQ(Entry(0).Address.port, kTerminal.port);
}

// Terminal mode with more terminal ports than the stack has ports (two here): terminal port n is stack
// port n, a terminal port beyond them shares stack port 0. A frame received on a stack port goes to the
// terminal port of that stack port it is addressed to, else to the terminal port of the stack port's
// number; what a terminal port hands up leaves on its stack port.
TEST_F(TerminalTest, TerminalModeMapsTerminalPortsToStackPorts)
{
    h.stack->InitTerminalPortTable(kTerminal);
    h.stack->m_dwModeFlags |= kTerminalMode;
    struct Case {
        const char* what;
        Mac dst;
        uint32_t stackPort;
        uint32_t terminalPort;  // the index offset of the write
    };
    // With two stack ports, terminal ports 2 and 3 fall back to stack port 0. The fifth case shows
    // the limit of addressing by MAC: entry 1 is known but sits on stack port 1, so a frame
    // received on port 0 goes to terminal port 0.
    const Case cases[] = {
        {"to port 1 on stack port 1", EntryMac(1), 1, 1},
        {"to no terminal on stack port 1", kPeerMac, 1, 1},
        {"to port 3, which shares stack port 0", EntryMac(3), 0, 3},
        {"to port 2, which shares stack port 0", EntryMac(2), 0, 2},
        {"to port 1, which is not on stack port 0", EntryMac(1), 0, 0},
        {"to no terminal on stack port 0", kPeerMac, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t i = 0; i < 3; ++i) Station(i).writes.clear();
        const Bytes frame = EthFrame(c.dst, kPeerMac, 0x0800, 60);
        EXPECT_EQ(h.stack->SendFrameToTerminal(frame.data(), 60, c.stackPort, 0, nullptr, 0, 0), 0);
        // Stack port 0 is served by station 1 and stack port 1 by station 2; station 0 stands for
        // no port.
        const auto& writes = Station(c.stackPort + 1).writes;
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].offset, c.terminalPort);
        EXPECT_EQ(Entry(c.terminalPort).wStackPort, c.stackPort);
    }
    const struct {
        uint32_t terminalPort;
        size_t onPort0, onPort1;
    } up[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 0}, {3, 1, 0}, {0xFFFF, 1, 1}};
    // The source MAC is entry 0's in all five cases, yet terminal port 1 sends on stack port 1: in
    // terminal mode the port number decides, not the sender's address.
    const Bytes frame = EthFrame(kPeerMac, EntryMac(0), 0x0806, 60);
    for (const auto& u : up) {
        SCOPED_TRACE(u.terminalPort);
        h.Sent(0).clear();
        h.Sent(1).clear();
        EXPECT_EQ(h.stack->SendHostFrame(frame.data(), 60, u.terminalPort), 0);
        EXPECT_EQ(h.Sent(0).size(), u.onPort0);
        EXPECT_EQ(h.Sent(1).size(), u.onPort1);
    }
}

// Follows one exchange in both directions. SendCyclicFrames picks up what lies in the input
// mailbox, TickTimers has the acknowledge written by the time it returns, and the terminal's own
// acknowledge word sets the number of the first frame sent down.
TEST_F(TerminalTest, IoCycleHandsTheTerminalsMessagesUpAndAcknowledges)
{
    h.stack->m_dwModeFlags |= kTerminalMode;
    h.stack->InitTerminalPortTable(kTerminal);
    const Bytes frame = EthFrame(kPeerMac, kPeerMac, 0x88CC, 64);
    TerminalSends(7, 1, frame);
    StoreLe16(InputBox() + kPnMailboxAcknowledge, 0x20);
    h.stack->SendCyclicFrames();
    ASSERT_EQ(h.Sent(1).size(), 1u);
    EXPECT_EQ(h.Sent(1)[0], frame);
    h.stack->SendCyclicFrames();  // the same sequence: nothing new
    EXPECT_EQ(h.Sent(1).size(), 1u);
    // The stack acknowledges by copying the sequence it took, here 7, into its output mailbox,
    // which tells the terminal that the message was read.
    h.stack->TickTimers();
    EXPECT_EQ(LoadLe16(OutputBox() + kPnMailboxAcknowledge), 7);
    // The first frame to the terminal takes its acknowledge + 1.
    const Bytes down = EthFrame(kPeerMac, kPeerMac, 0x0800, 60);
    EXPECT_EQ(h.stack->SendFrameToTerminal(down.data(), 60, 1, 0, nullptr, 0, 1), 0);
    EXPECT_EQ(LoadLe16(OutputBox() + kPnMailboxSequence), 0x21);
    // A message longer than the input area allows is dropped and counted.
    TerminalSends(8, 1, frame);
    // Claims 249 bytes, which together with the header exceed the 256-byte area. The sequence 8 is
    // new, so it is the length that stops the message, before anything is read past the area's
    // end.
    StoreLe16(InputBox() + kPnMailboxLength, kArea - 7);
    h.stack->SendCyclicFrames();
    EXPECT_EQ(h.Sent(1).size(), 1u);
    EXPECT_EQ(h.stack->m_aTerminalAreas[0].nMessagesDropped, 1u);
}

// The record pushed to the terminal is built from the neighbour selected on the stack port: its
// chassis MAC in bytes 0 to 5, its management address block from byte 6, and zeros up to 40 bytes.
TEST_F(TerminalTest, PortSettingsGoToTheTerminalOfThePort)
{
    h.stack->InitTerminalPortTable(kTerminal);
    CPnPort* port = h.host.ports[1];
    PnPortNeighbour& n = port->m_aNeighbours[2];
    n.SetU16(PnPortNeighbour::kSlot, 3);
    const uint8_t chassis[6] = {0x00, 0x0E, 0xCF, 1, 2, 3};
    std::memcpy(n.Bytes() + PnPortNeighbour::kChassisMac, chassis, 6);
    const uint8_t mgmt[6] = {4, 1, 192, 168, 10, 9};
    std::memcpy(n.Bytes() + PnPortNeighbour::kManagement, mgmt, sizeof mgmt);
    // Index 2 is the neighbour filled in above; without this selection the record would not
    // describe it.
    port->m_nSelectedNeighbour = 2;
    Station(2).m_nPortSubmodules = 3;

    h.stack->PushTerminalPortSettings(1);  // not in terminal mode: nothing
    EXPECT_TRUE(Station(2).writes.empty());
    h.stack->m_dwModeFlags |= kTerminalMode;
    h.stack->PushTerminalPortSettings(1);
    ASSERT_EQ(Station(2).writes.size(), 1u);
    const auto& w = Station(2).writes[0];
    EXPECT_EQ(w.group, 0xF604u);
    EXPECT_EQ(w.offset, 0x00030001u);
    EXPECT_EQ(w.invoke >> 16, 0x1255u);
    Bytes expected(40, 0);
    std::memcpy(expected.data(), chassis, 6);
    std::memcpy(expected.data() + 6, mgmt, sizeof mgmt);
    EXPECT_EQ(w.data, expected);
    // A port without a terminal entry, and no such port.
    Entry(1).wPortNumber = 9;
    h.stack->PushTerminalPortSettings(1);
    h.stack->PushTerminalPortSettings(5);
    EXPECT_EQ(Station(2).writes.size(), 1u);
}

}  // namespace

namespace {

using namespace rxtest;

// Starts with the default table in place, so the tests work on existing entries. Applying a record
// changes three things together: the entry's MAC, the port's multicast filter and the address
// block.
class TerminalSettingsTest : public TerminalTest {
protected:
    void SetUp() override
    {
        TerminalTest::SetUp();
        h.stack->InitTerminalPortTable(kTerminal);
        // The filter changes the tests compare are recorded by port 0's host, which is given an
        // adapter for them.
        h.PortHost(0).adapter = true;
    }
    // The 40-byte settings record: MAC first, address block from byte 6, the rest zero. The block
    // may have at most 34 bytes.
    static Bytes Record(const Mac& mac, std::initializer_list<uint8_t> block)
    {
        Bytes r(40, 0);
        std::memcpy(r.data(), mac.data(), 6);
        std::copy(block.begin(), block.end(), r.begin() + 6);
        return r;
    }
    // Filter changes in call order; true is an address added, false one removed.
    std::vector<std::pair<bool, Mac>>& Filter() { return h.PortHost(0).multicast; }
};

const Mac kNewMac = {0x00, 0x0E, 0xCF, 0xAA, 0xBB, 0xCC};
const Mac kZeroMac = {};

// The steps run on one entry and build on each other, so their order matters: the second expects
// the MAC and block left by the first, the fourth the zero MAC left by the third.
TEST_F(TerminalSettingsTest, RecordReplacesMacInPortZerosFilterAndTheAddressBlock)
{
    TerminalPortEntry& e = Entry(0);
    const Mac old = EntryMac(0);
    struct Step {
        const char* what;
        Bytes record;
        std::vector<std::pair<bool, Mac>> filter;
        Mac mac;
        std::vector<uint8_t> block;  // the entry's first eight block bytes afterwards
    };
    // The block is compared over its first six bytes, which hold length, type and IPv4 address. In
    // the second step these are equal, so the entry keeps 0xEE and 0x11 is not taken over. In the
    // last step they differ and the whole block is replaced, which also clears 0xEE.
    const Step steps[] = {
        {"new MAC and address: old MAC out first",
         Record(kNewMac, {4, 1, 192, 168, 1, 5, 0xEE}),
         {{false, old}, {true, kNewMac}},
         kNewMac,
         {4, 1, 192, 168, 1, 5, 0xEE, 0}},
        {"same MAC, block differs only after its sixth byte",
         Record(kNewMac, {4, 1, 192, 168, 1, 5, 0x11, 0x22}),
         {},
         kNewMac,
         {4, 1, 192, 168, 1, 5, 0xEE, 0}},
        {"zero MAC: removed", Record(kZeroMac, {4, 1, 192, 168, 1, 5}), {{false, kNewMac}}, kZeroMac,
         {4, 1, 192, 168, 1, 5, 0xEE, 0}},
        {"a MAC again: only added", Record(kNewMac, {0, 0}), {{true, kNewMac}}, kNewMac, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Filter().clear();
        Station(0).ApplyTerminalPortSettings(&e, s.record.data());
        EXPECT_EQ(Filter(), s.filter);
        EXPECT_EQ(std::memcmp(e.abMac, s.mac.data(), 6), 0);
        EXPECT_EQ(Bytes(e.abAddressBlock, e.abAddressBlock + 8), s.block);
    }
    // A null entry must be accepted without effect; the call just has to return.
    Station(0).ApplyTerminalPortSettings(nullptr, steps[0].record.data());
}

TEST_F(TerminalSettingsTest, TerminalWriteFindsItsEntryByHuxPortAndPortNumber)
{
    const Bytes record = Record(kNewMac, {4, 1, 10, 0, 0, 7});
    // The index offset names the entry: the terminal's HUX port, 1001, in the high half and the
    // terminal port number, 2, in the low half. A record must also have its full 40 bytes, so 39
    // is an error.
    const uint32_t offset = uint32_t(kTerminal.port) << 16 | 2;
    EXPECT_EQ(Station(0).WriteTerminalPortSettings(kTerminal, offset, 39, record.data()), qv::ZEMERR_INVALIDSIZE);
    // Another terminal port number, another HUX port, another sender: no entry takes it.
    EXPECT_EQ(Station(0).WriteTerminalPortSettings(kTerminal, offset + 5, 40, record.data()), 0u);
    // Flips the lowest bit of the high half, turning HUX port 1001 into 1000. A write that matches
    // no entry is still answered with 0, so the unchanged MAC below is what proves that nothing
    // was applied.
    EXPECT_EQ(Station(0).WriteTerminalPortSettings(kTerminal, offset ^ 0x10000, 40, record.data()), 0u);
    HuxAddr stranger = kTerminal;
    stranger.netId.b[0] = 99;
    EXPECT_EQ(Station(0).WriteTerminalPortSettings(stranger, offset, 40, record.data()), 0u);
    EXPECT_EQ(std::memcmp(Entry(2).abMac, EntryMac(2).data(), 6), 0);
    // Through the station's write indication.
    EXPECT_EQ(Station(0).ZemWriteInd(kTerminal, 1, 0xF604, offset, 40, record.data()), 0u);
    EXPECT_EQ(std::memcmp(Entry(2).abMac, kNewMac.data(), 6), 0);
    EXPECT_EQ(Entry(2).abAddressBlock[5], 7);
}

// The answer may come before the read request returns; a read that could not be sent leaves nothing
// outstanding for a later answer to take.
TEST_F(TerminalSettingsTest, AnswerWithinTheReadCounts)
{
    // The area id is the key by which a plug or pull finds its terminal entries; 5 is used in the
    // calls below.
    Entry(1).wAreaId = 5;
    Entry(1).wPortNumber = 1;
    const Bytes record = Record(kNewMac, {4, 1, 10, 0, 0, 8});
    Station(0).answerWithin = record.data();
    Station(0).SetSubmoduleStateByKey(5, 4, 0, 0);  // plug
    EXPECT_EQ(std::memcmp(Entry(1).abMac, kNewMac.data(), 6), 0);
    EXPECT_EQ(Entry(1).abAddressBlock[5], 8);

    Station(0).answerWithin = nullptr;
    Station(0).readAnswer = 1;
    Station(0).SetSubmoduleStateByKey(5, 4, 0, 0);
    // Carries a different MAC and last address byte, 9 instead of 8, so that a wrongly accepted
    // answer would be visible in the entry.
    const Bytes later = Record(EntryMac(1), {4, 1, 10, 0, 0, 9});
    Station(0).ZemReadCon(kTerminal, 0x12550001, 0, 40, later.data());
    EXPECT_EQ(std::memcmp(Entry(1).abMac, kNewMac.data(), 6), 0);
    EXPECT_EQ(Entry(1).abAddressBlock[5], 8);
}

// Takes an entry through plug, answer and pull. The invoke id is 0x1255 in the high half and the
// entry index in the low half, which is how an answer finds its entry again.
TEST_F(TerminalSettingsTest, PlugReadsTheSettingsAndPullClearsThem)
{
    Entry(1).wAreaId = 5;
    Entry(1).wPortNumber = 1;
    Station(0).SetSubmoduleStateByKey(5, 4, 0, 0);  // plug
    ASSERT_EQ(Station(0).reads.size(), 1u);
    const auto& read = Station(0).reads[0];
    EXPECT_EQ(read.group, 0xF604u);
    EXPECT_EQ(read.offset, 1u);
    EXPECT_EQ(read.invoke, 0x12550001u);
    EXPECT_EQ(read.data.size(), 40u);

    const Bytes record = Record(kNewMac, {4, 1, 10, 0, 0, 8});
    HuxAddr stranger = kTerminal;
    stranger.port = 999;
    // The answer counts from the terminal asked, once, with result 0 and 40 bytes.
    Station(0).ZemReadCon(stranger, 0x12550001, 0, 40, record.data());
    Station(0).ZemReadCon(kTerminal, 0x12550001, 0, 39, record.data());
    EXPECT_EQ(std::memcmp(Entry(1).abMac, EntryMac(1).data(), 6), 0);
    // Plugging again makes sure a read is outstanding for the good answer, whether or not the two
    // rejected ones used up the first.
    Station(0).SetSubmoduleStateByKey(5, 4, 0, 0);
    Station(0).ZemReadCon(kTerminal, 0x12550001, 0, 40, record.data());
    EXPECT_EQ(std::memcmp(Entry(1).abMac, kNewMac.data(), 6), 0);
    // A marker: the record's first byte is 0x00, so a second acceptance of the same answer would
    // overwrite 0x42.
    Entry(1).abMac[0] = 0x42;
    Station(0).ZemReadCon(kTerminal, 0x12550001, 0, 40, record.data());  // nothing outstanding
    EXPECT_EQ(Entry(1).abMac[0], 0x42);
    Station(0).ZemReadCon(kTerminal, 0x12550009, 0, 40, record.data());  // no such entry

    Filter().clear();
    // A pull must also take the MAC out of the port's filter, otherwise the port would go on
    // receiving for a terminal that is gone. The entry itself stays, with its MAC zeroed and the
    // block's length 0.
    Station(0).SetSubmoduleStateByKey(5, 3, 0, 0);  // pull
    EXPECT_EQ(std::memcmp(Entry(1).abMac, kZeroMac.data(), 6), 0);
    EXPECT_EQ(Entry(1).abAddressBlock[0], 0);
    ASSERT_EQ(Filter().size(), 1u);
    EXPECT_FALSE(Filter()[0].first);
    // Keys of no terminal and other types touch no entry.
    Station(0).reads.clear();
    Station(0).SetSubmoduleStateByKey(6, 4, 0, 0);
    Station(0).SetSubmoduleStateByKey(5, 1, 0, 0);
    EXPECT_TRUE(Station(0).reads.empty());
}

}  // namespace

}  // namespace pn_stack_terminal_test
