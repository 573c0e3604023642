// Component parameters as one table (id, length, state, code, effect), and the identity and small
// interfaces of the component.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>
#include "component/QvPnController.h"
#include "component/QvPnDevice.h"
#include "framework/ByteOrder.h"
#include "platform/InterfaceIds.h"
#include "sim/ConfigBuilder.h"
#include "tests/component/QvPnComponentTestAccess.h"

// Its own namespace: the folder's sources may be compiled together.
namespace qv_pn_component_parameters_test {

namespace {

// Both component classes are held through the base pointer and end with DeleteThis() in place of a
// plain delete, so the smart pointer leaves the way of destruction to the component. It does not
// look at the reference count; a test that queries interfaces has to balance its references
// itself.
struct Deleter {
    void operator()(CQvPnComponent* c) const { c->DeleteThis(); }
};
using ComponentPtr = std::unique_ptr<CQvPnComponent, Deleter>;

// Any role other than Controller gives a device.
ComponentPtr Make(sim::Role role)
{
    if (role == sim::Role::Controller) return ComponentPtr(new CQvPnController());
    return ComponentPtr(new CQvPnDevice());
}

// Packs the words little-endian, as the component reads them. size is a lower bound in bytes: the
// rest is zero-filled, and a size below the words' own length cuts nothing. Words({0xA0}, 36) is
// A0 00 00 00 and 32 zero bytes; Words({0}, 35) makes a record that is one byte short of nine
// words.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, size_t size = 0)
{
    std::vector<uint8_t> v(std::max(size, words.size() * 4), 0);
    size_t i = 0;
    for (uint32_t w : words) StoreLe32(v.data() + 4 * i++, w);
    return v;
}

// Builds a record that is accepted as it stands; rows that need a bad one change the result or
// pass it to the other role. By the table's lengths a device record has 92 bytes and a controller
// record 464.
std::vector<uint8_t> RoleRecord(sim::Role role, uint16_t stations = 1)
{
    sim::RoleRecordDesc d;
    d.role = role;
    d.stationCount = stations;
    d.logSourceName = "PN";
    return sim::BuildRoleRecord(d);
}

using Check = std::function<void(CQvPnComponentTestAccess&)>;

// One SetParameter call and what it must leave behind. The state is forced before the call. The
// effect also runs when an error code is expected, which lets a row prove that a refused record
// stored nothing; nullptr means only the code is checked.
struct Row {
    const char* what;
    sim::Role role;
    int32_t state;
    uint32_t id;
    std::vector<uint8_t> data;
    uint32_t code;
    Check effect;
};

std::vector<Row> Rows()
{
    using R = sim::Role;
    // The rows brace-initialise an int32_t field from these unsigned values. That compiles only
    // because they are constants whose values fit; as plain variables they would be a narrowing
    // error.
    const uint32_t kInit = QV_STATE_INIT, kPreOp = QV_STATE_PREOP, kSafeOp = QV_STATE_SAFEOP, kOp = QV_STATE_OP;
    // The count word is written independently of the ids behind it: there are 64 ids, 0x100 to
    // 0x13F, in 4 + 64 * 4 = 260 bytes, whatever count says. A count of 100 therefore claims more
    // than the record holds.
    auto idsWithCount = [](uint32_t count) {
        std::vector<uint8_t> v(260, 0);
        StoreLe32(v.data(), count);
        for (uint32_t i = 0; i < 64; ++i) StoreLe32(v.data() + 4 + 4 * i, 0x100 + i);
        return v;
    };
    // Expected codes follow the reason: 0x98110705 for a wrong length, 0x98110706 for a port count
    // the record cannot hold, 0x98110712 for SafeOp or Op, 0x98110703 for an unknown id. The rows
    // for a refused state use an accepted length, so that only the state can be the cause. Some
    // ids tolerate bad data and still answer 0, such as the 3-byte device number and the short MRP
    // domains.
    return {
        {"IO device number",
         R::Device,
         kInit,
         0x03000004,
         {0x34, 0x12},
         0,
         [](auto& a) { EXPECT_EQ(a.IoDeviceNumber(), 0x1234); }},
        {"IO device number of 3 bytes is ignored",
         R::Device,
         kInit,
         0x03000004,
         {1, 2, 3},
         0,
         [](auto& a) { EXPECT_EQ(a.IoDeviceNumber(), 0); }},
        {"initial image",
         R::Device,
         kInit,
         0x03000032,
         {1, 2, 3, 4, 5},
         0,
         [](auto& a) { EXPECT_EQ(a.InitImageLength(), 5u); }},
        {"gated IO object", R::Device, kInit, 0x03000033, Words({0x33}), 0,
         [](auto& a) { EXPECT_EQ(a.GatedIoObject(), 0x33u); }},
        {"gated IO object of 3 bytes", R::Device, kInit, 0x03000033, {1, 2, 3}, 0x98110705, nullptr},
        {"host objects", R::Device, kInit, 0x03031001, Words({0xA0, 1, 0xA1, 0xC1, 0, 0xC5, 0xC6, 0, 0xC8}), 0,
         [](auto& a) {
             // Word 1 counts the ports after the first: 1 gives two ports, 0 gives one, and 2 is
             // refused in the nine-word record. Words 3, 5, 6 and 8 supply the four ids checked
             // below.
             EXPECT_EQ(a.AdapterPortCount(), 2);
             EXPECT_EQ(a.CycleTask(), 0xC1u);
             EXPECT_EQ(a.IoCycleTask(), 0xC5u);
             EXPECT_EQ(a.LinkedIoObject(), 0xC6u);
             EXPECT_EQ(a.LinkedObject(), 0xC8u);
         }},
        {"host objects with one port", R::Device, kPreOp, 0x03031001, Words({0xA0, 0, 0, 0, 0, 0, 0, 0, 0}), 0,
         [](auto& a) { EXPECT_EQ(a.AdapterPortCount(), 1); }},
        {"host objects: three ports do not fit the record", R::Device, kInit, 0x03031001,
         Words({0xA0, 2, 0xA1, 0, 0, 0, 0, 0, 0}), 0x98110706, [](auto& a) { EXPECT_EQ(a.AdapterPortCount(), 0); }},
        {"host objects of 32 bytes", R::Device, kInit, 0x03031001, Words({0}, 32), 0x98110705, nullptr},
        {"host objects in SafeOp", R::Device, kSafeOp, 0x03031001, Words({0xA0}, 36), 0x98110712,
         [](auto& a) { EXPECT_EQ(a.AdapterPortCount(), 0); }},
        {"host objects in Op", R::Controller, kOp, 0x03031001, Words({0xA0}, 36), 0x98110712, nullptr},
        {"device role record", R::Device, kInit, 0x03031002, RoleRecord(R::Device), 0,
         [](auto& a) { EXPECT_EQ(a.RoleRecordLength(), 92u); }},
        {"device role record of 91 bytes", R::Device, kInit, 0x03031003,
         [] {
             // Dropping the last byte turns the accepted 92-byte record into 91 bytes, with
             // everything before it still valid.
             auto r = RoleRecord(sim::Role::Device);
             r.pop_back();
             return r;
         }(),
         0x98110705, [](auto& a) { EXPECT_EQ(a.RoleRecordLength(), 0u); }},
        {"controller role record keeps every byte", R::Controller, kInit, 0x03031002, RoleRecord(R::Controller), 0,
         [](auto& a) { EXPECT_EQ(a.RoleRecordLength(), 464u); }},
        {"controller role record of 92 bytes", R::Controller, kInit, 0x03031002, RoleRecord(R::Device), 0x98110705,
         nullptr},
        {"role record in SafeOp", R::Device, kSafeOp, 0x03031002, RoleRecord(R::Device), 0x98110712, nullptr},
        {"role record in Op", R::Controller, kOp, 0x03031003, RoleRecord(R::Controller), 0x98110712, nullptr},
        {"linked object clears the IO-cycle task", R::Device, kInit, 0x03031004, Words({0x44}), 0,
         [](auto& a) {
             EXPECT_EQ(a.LinkedObject(), 0x44u);
             EXPECT_EQ(a.IoCycleTask(), 0u);
         }},
        {"linked object of 2 bytes", R::Device, kInit, 0x03031004, {1, 2}, 0x98110705, nullptr},
        {"process image", R::Device, kInit, 0x03031005, Words({0x55}), 0,
         [](auto& a) { EXPECT_EQ(a.ProcessImage(), 0x55u); }},
        {"init flags",
         R::Device,
         kPreOp,
         0x03031006,
         {0x00, 0x00},
         0,
         [](auto& a) { EXPECT_EQ(a.ModeFlags() & 0x4, 0u); }},
        {"init flags of 4 bytes", R::Device, kInit, 0x03031006, {0, 0, 0, 0}, 0x98110705, nullptr},
        {"init flags in SafeOp", R::Device, kSafeOp, 0x03031006, {0, 0}, 0x98110712, nullptr},
        {"sync clock", R::Device, kInit, 0x03031007, Words({0x77}), 0,
         [](auto& a) { EXPECT_EQ(a.SyncClock(), 0x77u); }},
        {"hardware areas, word 3 zero", R::Device, kInit, 0x03031008, Words({0x80, 0, 0, 0}, 48), 0,
         [](auto& a) {
             EXPECT_EQ(a.LedArea(), 0x80u);
             EXPECT_EQ(a.DeviceImageArea(), 0u);
         }},
        {"hardware areas of 47 bytes", R::Device, kInit, 0x03031008, Words({0}, 47), 0x98110705, nullptr},
        {"linked services", R::Controller, kInit, 0x03031009, Words({0x90, 0x91, 0x92, 0x93, 0, 0, 0, 0, 3}), 0,
         [](auto& a) {
             EXPECT_EQ(a.LinkedService(), 0x90u);
             EXPECT_EQ(a.SyncClock(), 0x91u);
             EXPECT_EQ(a.DeviceImageArea(), 0x92u);
             EXPECT_EQ(a.TimerArea(), 0x93u);
             // Comparing with the whole mask demands all four bits at once; a nonzero test would
             // pass with just one of them. Other mode bits are left open.
             EXPECT_EQ(a.ModeFlags() & 0x40400C00u, 0x40400C00u);
         }},
        {"linked services of 35 bytes", R::Device, kInit, 0x03031009, Words({0}, 35), 0x98110705, nullptr},
        {"terminal services", R::Device, kInit, 0x0303900A, Words({0xA0, 0, 0xA2}, 92), 0,
         [](auto& a) {
             EXPECT_EQ(a.TerminalFrameService(), 0xA0u);
             EXPECT_EQ(a.InfoObject(), 0xA2u);
         }},
        {"terminal services of 88 bytes", R::Device, kInit, 0x0303900A, Words({0}, 88), 0x98110705, nullptr},
        {"MRP domains shorter than 4 bytes", R::Device, kInit, 0x0303900B, {1, 0}, 0, nullptr},
        {"MRP domains whose records do not fit", R::Device, kInit, 0x0303900B, Words({5}, 300), 0, nullptr},
        {"IO objects beyond 64", R::Device, kInit, 0x0303900C, idsWithCount(100), 0,
         [](auto& a) {
             // The claimed 100 is limited to 64, so the last id is 0x100 + 63 = 0x13F. The same
             // call also keeps the raw record as the initial image, hence all 260 bytes.
             EXPECT_EQ(a.IoObjectCount(), 64u);
             EXPECT_EQ(a.IoObjectId(63), 0x13Fu);
             EXPECT_EQ(a.InitImageLength(), 260u);
         }},
        {"IO objects of the wrong length still replace the image", R::Device, kInit, 0x0303900C, Words({2}, 8),
         0x98110705, [](auto& a) { EXPECT_EQ(a.InitImageLength(), 8u); }},
        {"unknown id with bit 15", R::Device, kInit, 0x03038000, {}, 1, nullptr},
        {"unknown id", R::Device, kInit, 0x03030001, {}, 0x98110703, nullptr},
    };
}

// Every row gets a fresh component, so no row depends on what an earlier one stored and rows can
// be added or reordered freely.
TEST(ComponentParameters, Table)
{
    for (const Row& row : Rows()) {
        auto c = Make(row.role);
        CQvPnComponentTestAccess a(*c);
        // Sets the state directly, without running the transitions that lead there.
        a.SetState(row.state);
        QvResult r =
            c->SetParameter(row.id, uint32_t(row.data.size()), row.data.empty() ? nullptr : row.data.data(), 0);
        EXPECT_EQ(r, row.code) << row.what;
        if (row.effect) {
            // The effect lambdas do not know their row; the trace adds its name to any failure
            // inside them.
            SCOPED_TRACE(row.what);
            row.effect(a);
        }
        // A nonzero last argument must give 0x98110702 for every row, including those with an
        // unknown id, a bad length or a refused state. This code therefore wins over all the
        // others.
        EXPECT_EQ(c->SetParameter(row.id, uint32_t(row.data.size()), row.data.data(), 1), 0x98110702u) << row.what;
    }
}

TEST(ComponentParameters, DeviceContextRoundTrip)
{
    auto c = Make(sim::Role::Device);
    uint8_t buf[16] = {};
    // The caller supplies the buffer through this pointer. The checks read buf itself, so the data
    // has to be written there.
    void* p = buf;
    uint32_t cb = sizeof buf;
    EXPECT_EQ(c->GetParameter(0x03008005, &cb, &p, 0), 0x9811070Cu);
    const uint8_t ctx[] = {9, 8, 7, 6};
    ASSERT_EQ(c->SetParameter(0x03008005, sizeof ctx, ctx, 0), 0u);
    cb = 4;  // a 4-byte request answers the stored length, even for 4 bytes of data
    ASSERT_EQ(c->GetParameter(0x03008005, &cb, &p, 0), 0u);
    EXPECT_EQ(LoadLe32(buf), 4u);
    // Too small a buffer is refused, and cb comes back as the 4 bytes needed.
    cb = 3;
    EXPECT_EQ(c->GetParameter(0x03008005, &cb, &p, 0), 0x98110705u);
    EXPECT_EQ(cb, 4u);
    // Since a request of exactly 4 bytes asks for the length, the 4 data bytes are fetched with a
    // larger buffer; cb then returns the real size.
    cb = sizeof buf;
    ASSERT_EQ(c->GetParameter(0x03008005, &cb, &p, 0), 0u);
    EXPECT_EQ(cb, 4u);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(c->GetParameter(0x03008005, &cb, &p, 1), 0x98110702u);
    // An id that SetParameter accepts is not thereby readable: the device number is answered like
    // an unknown id.
    EXPECT_EQ(c->GetParameter(0x03000004, &cb, &p, 0), 0x98110703u);
}

TEST(ComponentParameters, SecondPortListReplacesTheFirst)
{
    auto c = Make(sim::Role::Device);
    CQvPnComponentTestAccess a(*c);
    auto two = Words({0xA0, 1, 0xA1, 0, 0, 0, 0, 0, 0});
    auto one = Words({0xB0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(c->SetParameter(0x03031001, 36, two.data(), 0), 0u);
    // PreOp still accepts a port list, so the second one can arrive after a state change.
    a.SetState(QV_STATE_PREOP);
    ASSERT_EQ(c->SetParameter(0x03031001, 36, one.data(), 0), 0u);
    EXPECT_EQ(a.AdapterPortCount(), 1);
    EXPECT_EQ(c->AdapterId(0), 0xB0u);
    // The shorter list must not leave the old second port, 0xA1, visible behind the new count.
    EXPECT_EQ(c->AdapterId(1), 0u);
}

TEST(ComponentParameters, InitFlagsKeepTheWholeControllerRecord)
{
    auto c = Make(sim::Role::Controller);
    CQvPnComponentTestAccess a(*c);
    sim::RoleRecordDesc d;
    d.role = sim::Role::Controller;
    d.stationCount = 2;
    d.ownStation.nameOfStation = "controller-own";
    auto rec = sim::BuildRoleRecord(d);
    // The role record goes in before the init flags, because the flags update works on the stored
    // record.
    ASSERT_EQ(c->SetParameter(0x03031002, uint32_t(rec.size()), rec.data(), 0), 0u);
    const uint8_t flags[] = {0x00, 0x00};
    ASSERT_EQ(c->SetParameter(0x03031006, 2, flags, 0), 0u);
    // The update sees the station part beyond byte 92 of what the runtime gave.
    ASSERT_EQ(a.RoleRecordLength(), 464u);
    // Offset 180 lies well behind the 92 bytes of a device record, so a copy cut to that size
    // would lose this name. The length assertion above comes first because it ensures the bytes
    // read here exist.
    EXPECT_STREQ(reinterpret_cast<const char*>(a.RoleRecord() + 140 + 40), "controller-own");
    EXPECT_NE(c->StationAt(0), nullptr);
    EXPECT_NE(c->StationAt(2), nullptr);
}

TEST(ComponentIdentity, NameAndInterfaces)
{
    auto c = Make(sim::Role::Device);
    c->AddRef();  // the test's own reference: releases of queried interfaces do not delete it
    // Eight bytes hold seven characters and the terminator, so the longer name is cut on reading,
    // not refused on setting.
    char name[8];
    ASSERT_EQ(c->SetObjectName("PN-Device-Long"), 0u);
    c->GetObjectName(name, sizeof name);
    EXPECT_STREQ(name, "PN-Devi");
    void* p = nullptr;
    EXPECT_EQ(c->QueryInterface(QvInterfaceId(0x03150002), &p), 0x9811071Au);
    EXPECT_EQ(p, nullptr);
    for (uint32_t head :
         {0x00000001u, 0x00000012u, 0x03000010u, 0x03000011u, 0x03031000u, 0x03000019u, 0x03031002u, 0x00000038u}) {
        // Has to be an ASSERT: after a failed query, p would be no valid object for the Release
        // below, which gives back the reference the query took.
        ASSERT_EQ(c->QueryInterface(QvInterfaceId(head), &p), 0u) << std::hex << head;
        static_cast<IQvUnknown*>(p)->Release();
    }
    IIdEnumerator* e = nullptr;
    ASSERT_EQ(c->QueryInterface(qv::IID_IIdEnumerator, reinterpret_cast<void**>(&e)), 0u);
    // The caller owns the position. It advances with each id found, stays at 2 when the list ends
    // with return value 1, and a negative position also counts as the end.
    int32_t pos = 0;
    uint32_t id = 0;
    EXPECT_EQ(e->NextId(&pos, &id), 0u);
    EXPECT_EQ(id, 0x03000001u);
    EXPECT_EQ(e->NextId(&pos, &id), 0u);
    EXPECT_EQ(id, 0x01000001u);
    EXPECT_EQ(e->NextId(&pos, &id), 1u);
    EXPECT_EQ(pos, 2);
    pos = -1;
    EXPECT_EQ(e->NextId(&pos, &id), 1u);
    e->Release();
}

TEST(ComponentIdentity, LogSourceNameIsCutVisibly)
{
    // Names that fill all 31 characters of the field are taken as cut, even the third one, which
    // is complete. The result has 30 characters: normally 28 kept plus "..", but 27 plus "..)"
    // when the cut leaves a parenthesis open, as in the second case. In the last case the
    // parenthesis closes before the cut, so none is added.
    struct Case {
        const char* given;
        const char* expected;
    } cases[] = {
        {"Short", "Short"},
        {"PROFINET Device (Rack 1, Slot 12345678)", "PROFINET Device (Rack 1, Sl..)"},
        {"A name that is thirty-one chars", "A name that is thirty-one ch.."},
        {"A name (longer) than thirty-one characters", "A name (longer) than thirty-.."},
    };
    for (const auto& k : cases) {
        auto c = Make(sim::Role::Device);
        CQvPnComponentTestAccess a(*c);
        auto rec = RoleRecord(sim::Role::Device);
        // The name field is the 32 bytes from offset 8. Clearing it removes the builder's "PN",
        // and copying at most 31 bytes keeps the final zero.
        std::memset(rec.data() + 8, 0, 32);
        std::memcpy(rec.data() + 8, k.given, std::min<size_t>(31, std::strlen(k.given)));
        ASSERT_EQ(c->SetParameter(0x03031002, uint32_t(rec.size()), rec.data(), 0), 0u);
        EXPECT_STREQ(a.LogSourceName(), k.expected) << k.given;
    }
}

}  // namespace

}  // namespace qv_pn_component_parameters_test
