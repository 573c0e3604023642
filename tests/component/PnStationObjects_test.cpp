// Station objects: the ARUUID of a received RPC call read within the received bytes, the log book of RTA
// errors, the sorted id table and the configuration image compare.
#include <gtest/gtest.h>
#include <random>
#include "cm/PnCm.h"
#include "component/PnStationRpcFrame.h"
#include "platform/ResultCodes.h"
#include "tests/component/PnStationTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_station_objects_test {

namespace {

using namespace stationtest;

// A connectionless RPC PDU as the dispatch hands it over: header in host order, body as received.
Bytes RpcPdu(uint8_t type, uint16_t opnum, const Bytes& body, uint16_t fragmentLength = 0xFFFF)
{
    Bytes pdu(kRpcHeaderSize, 0);
    pdu[0] = 4;
    pdu[kRpcPacketType] = type;
    pdu[4] = 0x10;
    std::memcpy(pdu.data() + kRpcOpnum, &opnum, 2);
    uint16_t fragment = fragmentLength == 0xFFFF ? uint16_t(body.size()) : fragmentLength;
    std::memcpy(pdu.data() + kRpcFragmentLength, &fragment, 2);
    Append(pdu, body);
    return pdu;
}

Bytes Block(uint16_t type, const Bytes& content)
{
    Bytes b(6, 0);
    StoreBe16(b.data(), type);
    StoreBe16(b.data() + 2, uint16_t(content.size() + 2));
    b[4] = 1;
    Append(b, content);
    return b;
}

Bytes ArBlockContent(uint8_t fill)
{
    Bytes c(2, 0);          // ARType
    c[1] = 1;
    Append(c, Bytes(16, fill));
    Append(c, Bytes(30, 0));
    return c;
}

TEST(StationRpcFrame, ArUuidOfConnectAndOtherCalls)
{
    Bytes body(kRpcNdrHeaderSize, 0);
    Append(body, Block(0x0102, Bytes(20, 0xEE)));   // an IOCR block first
    Append(body, Block(0x0101, ArBlockContent(0x5A)));
    const Bytes connect = RpcPdu(0, 0, body);
    uint8_t uuid[16];
    ASSERT_TRUE(PnGetRpcCallArUuid(connect.data(), uint32_t(connect.size()), uuid));
    EXPECT_EQ(Bytes(uuid, uuid + 16), Bytes(16, 0x5A));

    // The ARUUID of the block must lie within what was received and within the fragment length.
    const size_t uuidEnd = kRpcHeaderSize + kRpcNdrHeaderSize + 26 + 6 + 2 + 16;
    EXPECT_FALSE(PnGetRpcCallArUuid(connect.data(), uint32_t(uuidEnd - 1), uuid));
    Bytes shortFragment = RpcPdu(0, 0, body, uint16_t(uuidEnd - kRpcHeaderSize - 1));
    EXPECT_FALSE(PnGetRpcCallArUuid(shortFragment.data(), uint32_t(shortFragment.size()), uuid));
    // A block length that claims more than was received ends the walk.
    Bytes lying = connect;
    StoreBe16(lying.data() + kRpcHeaderSize + kRpcNdrHeaderSize + 2, 0xFFF0);
    EXPECT_FALSE(PnGetRpcCallArUuid(lying.data(), uint32_t(lying.size()), uuid));

    // Release, control, read and write: the ARUUID at body offset 28.
    Bytes other(kRpcBodyArUuid, 0);
    Append(other, Bytes(16, 0x3C));
    for (uint16_t op = 1; op <= 5; ++op) {
        Bytes pdu = RpcPdu(2, op, other);
        ASSERT_TRUE(PnGetRpcCallArUuid(pdu.data(), uint32_t(pdu.size()), uuid));
        EXPECT_EQ(uuid[0], 0x3C);
        EXPECT_FALSE(PnGetRpcCallArUuid(pdu.data(), uint32_t(pdu.size() - 1), uuid));
    }
    Bytes ping = RpcPdu(1, 1, other);
    EXPECT_FALSE(PnGetRpcCallArUuid(ping.data(), uint32_t(ping.size()), uuid));
    Bytes opnum6 = RpcPdu(0, 6, other);
    EXPECT_FALSE(PnGetRpcCallArUuid(opnum6.data(), uint32_t(opnum6.size()), uuid));
}

TEST(StationRpcFrame, RandomBodiesStayWithinTheReceivedBytes)
{
    std::mt19937 rng(1234);
    for (int i = 0; i < 2000; ++i) {
        size_t n = rng() % 200;
        Bytes body(n);
        for (auto& b : body) b = uint8_t(rng());
        // Heap copies of exactly the received size, so a read past them is caught by the sanitizer.
        Bytes pdu = RpcPdu(uint8_t(rng() % 3), uint16_t(rng() % 7), body, uint16_t(rng()));
        std::unique_ptr<uint8_t[]> exact(new uint8_t[pdu.size()]);
        std::memcpy(exact.get(), pdu.data(), pdu.size());
        uint8_t uuid[16];
        PnGetRpcCallArUuid(exact.get(), uint32_t(pdu.size()), uuid);
    }
}

class StationObjects : public StationFixture {
protected:
    // Station 1 of a table in the role, configured with the image.
    CPnStationServer* Configured(uint32_t role, const Bytes& image)
    {
        Table(role == kPnRoleController ? 3 : 2, role);
        CPnStationServer* s = AddStation(1);
        EXPECT_EQ(s->Configure(image.data(), uint16_t(image.size()), 1), 0u);
        return s;
    }
};

TEST_F(StationObjects, LogBookKeepsTheLastSixteen)
{
    Table(2, kPnRoleDevice);
    CPnStationServer* s = AddStation(1);
    ArEntry ar{};
    s->LogRtaError(nullptr, nullptr, 0);
    EXPECT_EQ(s->m_nRtaErrorCount, 0);
    for (uint32_t i = 1; i <= 17; ++i) {
        std::memset(ar.m_ARUUID, int(i), 16);
        const PnioStatus status = {0xCF, 0x81, 0xFD, uint8_t(i)};
        s->LogRtaError(&ar, &status, 0x01020300 + i);
    }
    EXPECT_EQ(s->m_nRtaErrorCount, 16);
    EXPECT_EQ(s->m_nRtaErrorWrite, 1);
    const RtaErrorRecord& newest = s->m_aRtaErrors[0];
    EXPECT_EQ(newest.abArUuid[0], 17);
    // Status first, then the detail word big-endian.
    EXPECT_EQ(Bytes(newest.abPnioStatus, newest.abPnioStatus + 4), (Bytes{0xCF, 0x81, 0xFD, 17}));
    EXPECT_EQ(Bytes(newest.abDetail, newest.abDetail + 4), (Bytes{0x01, 0x02, 0x03, 17}));
    EXPECT_EQ(s->m_aRtaErrors[15].abArUuid[0], 16);
    EXPECT_EQ(s->m_aRtaErrors[1].abArUuid[0], 2);
}

TEST_F(StationObjects, SortedIdTable)
{
    Table(1, kPnRoleDevice);
    CPnStationServer* s = AddStation(0);
    uint32_t ids[5] = {5, 5, 3, 10, 0};
    for (uint32_t& id : ids) s->InsertSortedId(&id);
    s->InsertSortedId(&ids[0]);
    EXPECT_EQ(s->m_apSortedIds[0], &ids[0]);
    EXPECT_EQ(s->m_apSortedIds[1], &ids[1]);
    EXPECT_EQ(ids[1], 6u);  // equal to the last: raised by one
    // 3 was below the last: raised past it, so that no neighbour is missing from the table.
    EXPECT_EQ(s->m_apSortedIds[2], &ids[2]);
    EXPECT_EQ(ids[2], 7u);
    EXPECT_EQ(s->m_apSortedIds[3], &ids[3]);
    EXPECT_EQ(s->m_apSortedIds[4], nullptr);  // no id, not taken
}

TEST_F(StationObjects, ConfigImageCompare)
{
    StationFields fields;
    fields.devices = 1;
    fields.flags2 = 0x200;
    const Bytes image = Image(StationPart(fields), DeviceEntry(1, {Submodule(0, 0)}, 1));
    CPnStationServer* s = Configured(kPnRoleDevice, image);
    EXPECT_EQ(s->CompareConfigImage(image.data(), uint32_t(image.size())), 0u);

    // A changed device-entry word differs although header and station part match.
    Bytes changed = image;
    PutLe16(changed, 48 + 324 + kPnDeviceInstance, 9);
    EXPECT_EQ(s->CompareConfigImage(changed.data(), uint32_t(changed.size())), qv::QV_E_NOTINIT);
    changed = image;
    PutLe16(changed, 48 + kPnStationDeviceId, 0x999);
    EXPECT_EQ(s->CompareConfigImage(changed.data(), uint32_t(changed.size())), qv::QV_E_NOTINIT);
    // Every cut into the entries differs and reads nothing beyond it (port-data records are compared only
    // while 404 bytes follow, so a cut of them alone goes unnoticed).
    for (size_t cut = 0; cut < image.size() - kPnDevicePortEntrySize; cut += 7) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[cut + 1]);
        std::memcpy(exact.get(), image.data(), cut);
        EXPECT_EQ(s->CompareConfigImage(exact.get(), uint32_t(cut)), qv::QV_E_NOTINIT) << cut;
    }
}

// A record the host wrote replaces the controller's start-up record, yet the configuration is unchanged:
// the same image still compares equal (no restart of the station), a changed record value differs.
TEST_F(StationObjects, ConfigImageCompareSeesTheConfiguredStartupRecords)
{
    StationFields fields;
    fields.devices = 1;
    // Words the station keeps as given, so that the image compares equal before the write.
    fields.limit = 5000;
    fields.reduction = 1;
    fields.flags2 = 0x200;
    const Bytes image = Image(StationPart(fields), DeviceEntry(1, {Submodule(0x8, 0, {{4, 0}})}));
    CPnStationServer* s = Configured(kPnRoleController, image);
    ASSERT_EQ(s->m_nCm, 1);
    ASSERT_EQ(s->CompareConfigImage(image.data(), uint32_t(image.size())), 0u);
    CPnCm* cm = s->m_ppCm[0];
    const uint8_t written[4] = {1, 2, 3, 4};
    cm->ReplaceStartupRecord({0, 1, 1, 0xA8A8, 4, written});
    ASSERT_EQ(Bytes(cm->m_pSubmodules[0].m_pStartupRecords + 8, cm->m_pSubmodules[0].m_pStartupRecords + 12),
              Bytes(written, written + 4));
    EXPECT_EQ(s->CompareConfigImage(image.data(), uint32_t(image.size())), 0u);
    Bytes changed = image;
    changed[48 + 324 + kPnDeviceEntrySize + kPnDeviceArSize + kPnSubmoduleSize + 8] ^= 1;
    EXPECT_EQ(s->CompareConfigImage(changed.data(), uint32_t(changed.size())), qv::QV_E_NOTINIT);
}

} // namespace

}  // namespace pn_station_objects_test
