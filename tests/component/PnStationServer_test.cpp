// The station server: registry and IP-helper requests as the system service receives them, and the
// routing of messages that reach a station's port.
#include <gtest/gtest.h>
#include <string>
#include "cm/PnCm.h"
#include "component/PnStationRegistry.h"
#include "framework/ZemTypes.h"
#include "platform/ResultCodes.h"
#include "tests/component/PnStationTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_station_server_test {

namespace {

using namespace stationtest;

// A message as it arrived at one of the fixture's ports. The header is held by value and the
// payload in its own vector, so a capture stays readable whatever happens to the router's message
// afterwards.
struct Captured {
    HuxHeader head;
    Bytes data;
};

// Puts a real router between the station and two recording ports. What the station sends to the
// system service ends up in service, and what it answers to a caller ends up in tool. A test
// builds its station with Station(), acts on it directly or through Message(), then compares the
// recorded headers and bytes.
class StationServer : public StationFixture {
protected:
    static constexpr uint16_t kToolPort = 0x7000;
    static constexpr uint16_t kStationPort = 0x9001;

    void SetUp() override
    {
        // The base set-up runs first because the two registrations below need the router it
        // provides.
        StationFixture::SetUp();
        router->RegisterLocalPort(HUX_PORT_SYSTEMSERVICE, [this](HuxHeader* m) { service.push_back(Copy(m)); });
        router->RegisterLocalPort(kToolPort, [this](HuxHeader* m) { tool.push_back(Copy(m)); });
    }
    static Captured Copy(const HuxHeader* m)
    {
        // The payload lies directly behind the header, so m + 1 is its first byte and cbData its
        // length.
        const uint8_t* d = reinterpret_cast<const uint8_t*>(m + 1);
        return Captured{*m, Bytes(d, d + m->cbData)};
    }
    // Adds a station to a table of three and configures it with an image of the given number of
    // devices, each entry built for arCount ARs. With the defaults the image has no device
    // entries, which is enough for the registry and routing tests.
    CPnStationServer* Station(uint32_t role, uint16_t index = 1, uint16_t arCount = 0, uint16_t devices = 0)
    {
        Table(3, role);
        CPnStationServer* s = AddStation(index);
        StationFields fields;
        fields.devices = devices;
        fields.flags2 = 0x2;  // station 0 takes the configured MAC
        Bytes entries;
        for (uint16_t i = 0; i < devices; ++i) Append(entries, DeviceEntry(arCount));
        const Bytes image = Image(StationPart(fields), entries);
        EXPECT_EQ(s->Configure(image.data(), uint16_t(image.size()), 1), 0u);
        // Anything the set-up sent to the service port is dropped here, so a test can expect
        // exactly one entry after its own first request.
        service.clear();
        return s;
    }
    // Builds a message that the router allocates and the test passes on to the server. The source
    // is the tool port, so a reply or an error answer comes back into tool, where the test can
    // read it.
    HuxHeader* Message(const HuxAddr& target, uint32_t invokeId, uint16_t flags, uint16_t cmd, const Bytes& data)
    {
        HuxHeader* m = router->AllocMessage(uint32_t(data.size()));
        m->targetNetId = target.netId;
        m->targetPort = target.port;
        HuxAddr from = router->LocalAddr(kToolPort);
        m->sourceNetId = from.netId;
        m->sourcePort = from.port;
        m->cmdId = cmd;
        m->stateFlags = flags;
        m->invokeId = invokeId;
        // An empty vector may give a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (!data.empty()) std::memcpy(m + 1, data.data(), data.size());
        return m;
    }
    static Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
    static Bytes Le32(uint32_t v)
    {
        Bytes b(4);
        StoreLe32(b.data(), v);
        return b;
    }
    // A ZEM request as the system service receives it.
    void ExpectRequest(const Captured& c, uint16_t cmd, uint32_t invokeId, const Bytes& data)
    {
        // Only the six net id bytes are compared here; the port has its own check. The request
        // goes to the component's own net id but comes from its ZEM net id, so swapping the two
        // fails the test.
        EXPECT_EQ(std::memcmp(&c.head.targetNetId, &component.own.netId, 6), 0);
        EXPECT_EQ(c.head.targetPort, HUX_PORT_SYSTEMSERVICE);
        EXPECT_EQ(std::memcmp(&c.head.sourceNetId, &component.zem.netId, 6), 0);
        EXPECT_EQ(c.head.sourcePort, kStationPort);
        EXPECT_EQ(c.head.cmdId, cmd);
        EXPECT_EQ(c.head.stateFlags, HUX_STATE_ZEMCMD);
        EXPECT_EQ(c.head.invokeId, invokeId);
        EXPECT_EQ(c.data, data);
    }

    std::vector<Captured> service;
    std::vector<Captured> tool;
};

const std::string kDevicePath = std::string("Software\\Norwende\\Orbalix3\\Io\\Profinet\\Device\\");
const std::string kControllerPath = std::string("Software\\Norwende\\Orbalix3\\Io\\Profinet\\Controller\\");

TEST_F(StationServer, RegistryReadsAsTheServiceReceivesThem)
{
    CPnStationServer* s = Station(kPnRoleDevice);
    // The key sits in the upper 16 bits of the invoke id and the request carries that id
    // unchanged, which is why 0x12340000 is expected below.
    ASSERT_EQ(s->ReadRegistryParameter(uint32_t(kRegKeyStationName) << 16), 0u);
    ASSERT_EQ(service.size(), 1u);
    // Path and value name are each closed by a zero byte. The path ends in the station's MAC as
    // twelve hex digits: 46 + 12 + 1 characters, then 11 + 1 for the name, give a write length of
    // 71.
    Bytes name = Str(kDevicePath + "001122334455");
    name.push_back(0);
    Append(name, Str("StationName"));
    name.push_back(0);
    // A read-write request starts with four words: index group, offset, bytes to read and bytes to
    // write. The name follows as the written data.
    Bytes expected = Le32(kRegistryIndexGroup);
    Append(expected, Le32(0));
    Append(expected, Le32(241));
    Append(expected, Le32(uint32_t(name.size())));
    Append(expected, name);
    ExpectRequest(service[0], ZemCmdReadWrite, 0x12340000, expected);

    // A key outside the table sends nothing.
    s->ReadRegistryParameter(0x12990000);
    EXPECT_EQ(service.size(), 1u);
}

TEST_F(StationServer, FrameFilterUsesThePathWithoutMac)
{
    CPnStationServer* s = Station(kPnRoleController);
    // The low half of the id is the caller's: the 7 must come back in 0x124D0007, so a reply can
    // be matched to its request.
    s->ReadRegistryParameter(uint32_t(kRegKeyFrameFilter) << 16 | 7);
    ASSERT_EQ(service.size(), 1u);
    Bytes name = Str(kControllerPath);
    name.push_back(0);
    Append(name, Str("Framefilter"));
    name.push_back(0);
    Bytes expected = Le32(200);
    Append(expected, Le32(0));
    // Only four bytes are asked for here, against 241 for the station name, so the read length
    // depends on the key.
    Append(expected, Le32(4));
    Append(expected, Le32(uint32_t(name.size())));
    Append(expected, name);
    ExpectRequest(service[0], ZemCmdReadWrite, 0x124D0007, expected);
}

TEST_F(StationServer, RegistryWritesCarryTypeAndValue)
{
    CPnStationServer* s = Station(kPnRoleDevice);
    const uint8_t address[4] = {192, 168, 0, 10};
    const uint8_t hw[2] = {3, 0};
    struct Case {
        uint16_t key;
        const void* value;
        uint32_t length;
        std::string valueName;
        uint32_t type;
        Bytes value_bytes;
    } cases[] = {
        {kRegKeyIpAddress, address, 4, "IP Adress", 1, Str("0xc0a8000a")},
        {kRegKeyStationName, "dev", 3, "StationName", 1, Bytes{'d', 'e', 'v', 0}},
        {kRegKeyHwVersion, hw, 2, "HWVersion (I&M0)", 4, Bytes{3, 0}},
    };
    for (const Case& c : cases) {
        service.clear();
        ASSERT_EQ(s->SendRegistryWrite(c.value, c.length, uint32_t(c.key) << 16), 1u);
        ASSERT_EQ(service.size(), 1u);
        Bytes body = Str(kDevicePath + "001122334455");
        body.push_back(0);
        Append(body, Str(c.valueName));
        body.push_back(0);
        Append(body, Le32(c.type));
        Append(body, c.value_bytes);
        // A plain write has no read length, so three words stand before the body. For the address
        // case the body is 59 bytes of path, 10 of name, 4 of type and 10 of text, 83 in all.
        Bytes expected = Le32(200);
        Append(expected, Le32(0));
        Append(expected, Le32(uint32_t(body.size())));
        Append(expected, body);
        ExpectRequest(service[0], ZemCmdWrite, uint32_t(c.key) << 16, expected);
    }
    // An address value shorter than four bytes is not sent.
    service.clear();
    EXPECT_EQ(s->SendRegistryWrite(address, 3, uint32_t(kRegKeyGateway) << 16), 0u);
    EXPECT_TRUE(service.empty());
    // The upcall answers 0 for a write that went out.
    EXPECT_EQ(s->WriteRegistryParameter(uint32_t(kRegKeySysName) << 16, "x", 1), 0u);
}

TEST_F(StationServer, IpHelperRecord)
{
    CPnStationServer* s = Station(kPnRoleDevice);
    ASSERT_EQ(s->ApplyIpSuite(1), 1u);
    ASSERT_EQ(service.size(), 1u);
    // The record is 38 bytes: 16 that stay zero, the 16-byte IP suite from offset 16 and the MAC
    // from offset 32.
    Bytes record(38, 0);
    std::memcpy(record.data() + 16, s->m_IpSuite, 16);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(record.data() + 32, mac, 6);
    Bytes expected = Le32(kIpHelperIndexGroup);
    Append(expected, Le32(15));
    Append(expected, Le32(38));
    Append(expected, record);
    ExpectRequest(service[0], ZemCmdWrite, 0x12500000, expected);
    // A request that went out arms the guard timer. It counts in microseconds, so this is six
    // seconds.
    EXPECT_EQ(s->m_nIpHelperTimer, 6000000);

    // Without a router nothing goes out and the guard timer stays off.
    component.router = nullptr;
    EXPECT_EQ(s->ApplyIpSuite(1), 0u);
    EXPECT_EQ(s->m_nIpHelperTimer, 0);
    component.router = router.get();
}

TEST_F(StationServer, RoutesByNetIdAndPort)
{
    CPnStationServer* s = Station(kPnRoleDevice);
    ASSERT_EQ(s->m_nZemPortCopy, kStationPort);
    // The body of a read is three words: index group, offset and the number of bytes wanted, here
    // 257.
    Bytes read = Le32(0xF804);
    Append(read, Le32(0));
    Append(read, Le32(257));

    // Each wrong target differs from the station's address in a way that must give its own error:
    // a changed last net id byte, or the right net id with a port one too high.
    HuxAddr other = component.zem;
    other.netId.b[5] = 9;
    HuxAddr wrongPort = component.zem;
    wrongPort.port = kStationPort + 1;
    HuxAddr station = component.zem;
    station.port = kStationPort;
    struct Case {
        HuxAddr target;
        uint32_t error;
    } cases[] = {{other, qv::HUXERR_NETIDNOTFOUND}, {wrongPort, qv::HUXERR_PORTNOTFOUND}, {station, 0}};
    for (const Case& c : cases) {
        tool.clear();
        s->RouteRequest(Message(c.target, 0x42, HUX_STATE_ZEMCMD, ZemCmdRead, read));
        ASSERT_EQ(tool.size(), 1u);
        EXPECT_EQ(tool[0].head.invokeId, 0x42u);
        EXPECT_EQ(tool[0].head.errorCode, c.error);
        if (c.error) continue;
        // The station answers from the component's ZEM net id and its own port.
        EXPECT_EQ(std::memcmp(&tool[0].head.sourceNetId, &component.zem.netId, 6), 0);
        EXPECT_EQ(tool[0].head.sourcePort, kStationPort);
        EXPECT_EQ(tool[0].head.stateFlags, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE);
        // Eight bytes stand before the 257 requested ones. The first four are the result, which
        // must be 0.
        ASSERT_EQ(tool[0].data.size(), 8u + 257u);
        EXPECT_EQ(LoadLe32(tool[0].data.data()), 0u);
    }
}

TEST_F(StationServer, RequestsForTheComponentWithResponseInvokeIdAreDropped)
{
    CPnStationServer* s = Station(kPnRoleDevice);
    HuxAddr station = component.zem;
    station.port = kStationPort;
    // Routed back into the router it would arrive here again; it is dropped instead.
    s->RouteRequest(Message(station, 0x123D0001, HUX_STATE_ZEMCMD, ZemCmdRead, Bytes(12, 0)));
    EXPECT_TRUE(tool.empty());
    EXPECT_TRUE(service.empty());
    EXPECT_EQ(router->LiveMessages(), 0u);
    // Addressed elsewhere it is sent on.
    s->RouteZemResponse(Message(router->LocalAddr(kToolPort), 0x123D0002, HUX_STATE_ZEMCMD, ZemCmdRead, Bytes(12, 0)));
    ASSERT_EQ(tool.size(), 1u);
    EXPECT_EQ(tool[0].head.invokeId, 0x123D0002u);
}

TEST_F(StationServer, ResponsesReachTheOneArThatWaits)
{
    // Two devices with one AR each give two CMs, so the search for the waiting AR has to go beyond
    // the first CM.
    CPnStationServer* s = Station(kPnRoleDevice, 1, 1, 2);
    ASSERT_EQ(s->m_nCm, 2);
    ArEntry& first = s->m_ppCm[0]->m_pArs[0];
    ArEntry& second = s->m_ppCm[1]->m_pArs[0];
    // Both ARs wait for the same invoke id, in different slots. The id alone cannot decide who
    // gets the response, and a match in slot 5 must be found as well as one in slot 0.
    first.m_adwPendingInvokeIds[5] = 0x123D0009;
    second.m_adwPendingInvokeIds[0] = 0x123D0009;
    first.m_dwTunnelWait = second.m_dwTunnelWait = 1;
    // A nonzero status makes an AR count as running; the first AR is left without one.
    second.m_nARStatus = 1;

    HuxAddr station = component.zem;
    station.port = kStationPort;
    // The first AR does not run: the second takes the response.
    HuxHeader* response = Message(station, 0x123D0009, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE, ZemCmdRead, Bytes(8, 0));
    s->RouteRequest(response);
    EXPECT_EQ(first.m_adwPendingInvokeIds[5], 0x123D0009u);
    // Taking the response clears the slot and the tunnel wait, so the same id cannot match this AR
    // a second time.
    EXPECT_EQ(second.m_adwPendingInvokeIds[0], 0u);
    EXPECT_EQ(second.m_dwTunnelWait, 0u);
    EXPECT_EQ(second.m_bHeldRead & 0x2, 0x2);
    PnNotifyEntry* holder = nullptr;
    ASSERT_TRUE(second.m_pNotifyPending->Get(&holder));
    // The AR queues the message itself, not a copy, so whoever takes the entry must free the
    // message. The test does so, clears the pointer and returns the entry to the free queue, so
    // that nothing still refers to the freed message.
    EXPECT_EQ(holder->pPayload, response);
    router->FreeMessage(response);
    holder->pPayload = nullptr;
    second.m_pNotifyFree->Put(holder);

    // With both running, one message goes to one AR only.
    first.m_nARStatus = 1;
    second.m_adwPendingInvokeIds[0] = 0x123D0009;
    response = Message(station, 0x123D0009, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE, ZemCmdRead, Bytes(8, 0));
    s->RouteRequest(response);
    // The first AR in CM order wins. The second keeps its pending id and its queue stays empty,
    // since two holders of one message would free it twice.
    EXPECT_EQ(first.m_adwPendingInvokeIds[5], 0u);
    EXPECT_EQ(second.m_adwPendingInvokeIds[0], 0x123D0009u);
    ASSERT_TRUE(first.m_pNotifyPending->Get(&holder));
    EXPECT_EQ(second.m_pNotifyPending->Count(), 0);
    router->FreeMessage(static_cast<HuxHeader*>(holder->pPayload));
    holder->pPayload = nullptr;
    first.m_pNotifyFree->Put(holder);

    // Nobody waits: the server frees it.
    s->RouteRequest(Message(station, 0x123D0077, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE, ZemCmdRead, Bytes(8, 0)));
    EXPECT_EQ(router->LiveMessages(), 0u);
    first.m_nARStatus = second.m_nARStatus = 0;
}

} // namespace

}  // namespace pn_station_server_test
