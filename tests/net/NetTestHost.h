// A component stand-in for the port tests: stack host and adapter-port owner at once, with a stack
// whose receive classifier records what reaches it, sim adapters on one wire and an object server.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStackHost.h"
#include "component/PnStation.h"
#include "net/PnAdapterPort.h"
#include "platform/QvOsSys.h"
#include "sim/MemoryView.h"
#include "sim/ObjectServer.h"
#include "sim/SimAdapter.h"
#include "sim/SimWire.h"

namespace nettest {

// Gives the port tests a complete surrounding for adapter ports without a real component.
// NetFixture puts each port on its own sim adapter, all on one wire with a peer, and CNetHost
// answers the ports' and the stack's questions from vectors that the fixture and the tests fill.
// Received frames end in the classified list of CRecordingStack, and frames a port's adapter sends
// end in sent under the port's index. SetUp has to run before ports or stations are added, and
// TearDown takes everything down in an order that keeps pointers valid.
struct ClassifiedFrame {
    uint32_t port;
    std::vector<uint8_t> frame;
    uint32_t stamp;
};

class CRecordingStack : public CPnStackEx {
public:
    std::vector<ClassifiedFrame> classified;
    // Result handed back for each classified frame, so a test sets it before the receive to choose
    // what the port has to map.
    uint32_t answer = 0;
    uint32_t ClassifyFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t stamp, uint32_t) override
    {
        // The bytes are copied because the frame belongs to the receive call; the record can be
        // compared after that call has returned.
        classified.push_back({port, std::vector<uint8_t>(frame, frame + length), stamp});
        return answer;
    }
};

struct TerminalSend {
    std::vector<uint8_t> frame;
    uint32_t port;
    uint32_t priority;
};

class CNetHost : public CPnStackHost, public CPnAdapterPortOwner {
public:
    uint32_t role = kPnRoleDevice;
    int32_t state = QV_STATE_OP;
    std::vector<CPnAdapterPort*> ports;
    std::vector<CPnStation*> stations;
    CRecordingStack* stack = nullptr;
    bool terminalService = false;
    ISyncClock* syncClock = nullptr;
    std::vector<TerminalSend> terminalSends;
    // Host port requests (hardware LLDP): kind, port and data; answered with terminalAnswer.
    struct PortRequest {
        uint32_t kind;
        uint32_t port;
        std::vector<uint8_t> data;
    };
    std::vector<PortRequest> portRequests;
    // Non-zero until a test changes it, so a port request is recorded but not answered with 0 by
    // default.
    QvResult terminalAnswer = 1;
    bool nameService = false;
    uint8_t terminalName[16] = {};

    // CPnStackHost
    uint32_t GetRole() override { return role; }
    // A request for 0 bytes is raised to 1. The same owner pointer goes to the allocation and to
    // the release in FreeMessage.
    void* AllocMessage(uint32_t size) override { return QvMemAllocate(size ? size : 1, this, __LINE__); }
    void FreeMessage(void* message) override { QvMemFree(message, this, __LINE__); }
    uint32_t GetAdapterPortCount() override { return uint32_t(ports.size()); }
    CPnPort* GetAdapterPort(uint32_t i) override { return i < ports.size() ? &ports[i]->Port() : nullptr; }
    uint32_t GetStationCount() override { return uint32_t(stations.size()); }
    uint32_t GetStationCapacity() override { return uint32_t(stations.size()); }
    CPnStation* GetStationEntry(uint32_t i) override { return i < stations.size() ? stations[i] : nullptr; }
    bool HasTerminalFrameService() override { return terminalService; }
    QvResult SendTerminalFrame(const void* frame, uint32_t length, uint32_t port, uint32_t priority, uint32_t) override
    {
        auto* f = static_cast<const uint8_t*>(frame);
        terminalSends.push_back({std::vector<uint8_t>(f, f + length), port, priority});
        return 0;
    }

    QvResult TerminalFrameOp6(void* data, uint32_t length, uint32_t kind, uint32_t port, uint32_t) override
    {
        auto* p = static_cast<const uint8_t*>(data);
        // Null data is recorded as an empty vector, whatever length says.
        portRequests.push_back({kind, port, p ? std::vector<uint8_t>(p, p + length) : std::vector<uint8_t>{}});
        return terminalAnswer;
    }
    bool HasTerminalNameService() override { return nameService; }
    QvResult TerminalNameOp8(void* buffer, uint32_t length, uint32_t, uint32_t code, uint32_t, uint32_t,
                             uint32_t) override
    {
        // Kind 1 answers the name, the others nothing.
        std::memset(buffer, 0, length);
        // Copies at most the 16 bytes of terminalName into the zeroed buffer: a 32-byte buffer
        // gets 16 name bytes and 16 zeros, an 8-byte one the first 8 bytes with no terminator
        // added.
        if (code == 1) std::memcpy(buffer, terminalName, length < 16 ? length : 16);
        return 0;
    }

    // CPnAdapterPortOwner
    CPnStack* GetPortStack() override { return stack; }
    CPnAdapterPort* GetAdapterPortObject(uint32_t i) override { return i < ports.size() ? ports[i] : nullptr; }
    int32_t GetOwnerState() override { return state; }
    ISyncClock* GetSyncClock() override { return syncClock; }
};

constexpr sim::MacAddress kMacA = {0x00, 0x0A, 0x0B, 0x00, 0x00, 0x01};
constexpr sim::MacAddress kMacB = {0x00, 0x0A, 0x0B, 0x00, 0x00, 0x02};
constexpr sim::MacAddress kMacPeer = {0x00, 0x0A, 0x0B, 0x00, 0x00, 0x99};
// Object id of port 0's adapter; the port index is added, so port 1's adapter is registered as
// 0x03010101.
constexpr uint32_t kAdapterIdBase = 0x03010100;

// n adapter ports of one component, each bound to a sim adapter on one wire with a peer adapter.
class NetFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the stack exists, so TearDown's comparison covers the stack, ports and
        // stations. The peer is still alive when the counts are compared.
        m_liveBefore = sim::LiveAllocations();
        stack = std::make_unique<CRecordingStack>();
        stack->SetOwner(&host);
        host.stack = stack.get();
        peer = std::make_unique<sim::CSimAdapter>(clock, kMacPeer);
        wire.Attach(*peer);
        peer->onSend = [this](const std::vector<uint8_t>&) {};
    }
    void TearDown() override
    {
        // Ports go first, while the stack and the adapters they are bound to still exist. They are
        // deleted directly, whatever their reference count says.
        for (CPnAdapterPort* p : host.ports) delete p;
        host.ports.clear();
        for (CPnStation* s : host.stations) delete s;
        host.stations.clear();
        stack.reset();
        // Ids are withdrawn before the adapters die, so the server keeps no pointer to a dead one.
        // An id that a test registered itself has to be unregistered by that test.
        for (uint32_t i = 0; i < adapters.size(); ++i) server.UnregisterObject(kAdapterIdBase + i);
        adapters.clear();
        EXPECT_EQ(sim::LiveAllocations(), m_liveBefore);
    }
    // Adds a port bound to a new adapter on the wire; its frames sent are collected in sent[index].
    CPnAdapterPort* AddPort(sim::CSimAdapter::Options options = {})
    {
        // Read before the push, so the index equals the position in ports, adapters and sent,
        // which grow together.
        const uint16_t index = uint16_t(host.ports.size());
        sim::MacAddress mac = index == 0 ? kMacA : kMacB;
        adapters.push_back(std::make_unique<sim::CSimAdapter>(clock, mac, options));
        sim::CSimAdapter& adapter = *adapters.back();
        wire.Attach(adapter);
        sent.emplace_back();
        // Looks sent[index] up at each send instead of keeping a reference, because a later
        // AddPort can move the inner vectors.
        adapter.onSend = [this, index](const std::vector<uint8_t>& f) { sent[index].push_back(f); };
        server.RegisterObject(kAdapterIdBase + index, static_cast<IEthernetAdapter*>(&adapter));
        auto* port = new (std::nothrow) CPnAdapterPort(&host, index);
        EXPECT_NE(port, nullptr);
        host.ports.push_back(port);
        // EXPECT instead of ASSERT, since a gtest ASSERT cannot be used in a function that returns
        // a value. Attaching the receiver and polling the link are left to the test.
        EXPECT_EQ(port->BindAdapter(&server, kAdapterIdBase + index), 0u);
        return port;
    }
    CPnStation* AddStation()
    {
        auto* s = new CPnStation();
        s->m_nStationIndex = uint16_t(host.stations.size());
        s->m_pStack = stack.get();
        host.stations.push_back(s);
        return s;
    }

    sim::CSimClock clock;
    // Built from clock, so clock must be declared first; adapters and peer come later and are
    // therefore destroyed before the wire.
    sim::CSimWire wire{clock};
    sim::CSimObjectServer server;
    std::unique_ptr<sim::CSimAdapter> peer;
    std::vector<std::unique_ptr<sim::CSimAdapter>> adapters;
    std::vector<std::vector<std::vector<uint8_t>>> sent;
    CNetHost host;
    std::unique_ptr<CRecordingStack> stack;
    uint64_t m_liveBefore = 0;
};

// A frame of the given EtherType from the peer to dst.
inline std::vector<uint8_t> MakeFrame(const sim::MacAddress& dst, uint16_t etherType, size_t cb = 60)
{
    // cb must be at least 14, as the header is written without a check. From byte 14 on each byte
    // holds its own index modulo 256, so byte 300 is 44 and a shifted copy shows up in a
    // comparison.
    std::vector<uint8_t> f(cb, 0);
    std::copy(dst.begin(), dst.end(), f.begin());
    std::copy(kMacPeer.begin(), kMacPeer.end(), f.begin() + 6);
    f[12] = uint8_t(etherType >> 8);
    f[13] = uint8_t(etherType);
    for (size_t i = 14; i < cb; ++i) f[i] = uint8_t(i);
    return f;
}

}  // namespace nettest
