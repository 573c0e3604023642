// A CM object of the device role with one AR marked connected (as if a Connect had run), its station
// and stack, and what the record services send out of them: linked requests, ZEM requests and
// registry writes. Records go in as IODReadReq / IODWriteReq headers built here.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "sim/MemoryView.h"
#include "tests/component/PnStackTestHost.h"
#include "tests/support/ConnectedAr.h"

namespace rectest {

using Bytes = std::vector<uint8_t>;

struct ZemCall {
    uint32_t invokeId, group, offset, readLength;
    HuxAddr target;
    Bytes data;
};

struct RegistryWrite {
    uint16_t key;
    Bytes value;
};

// An entry written into the linked component's object dictionary.
struct ObjectWrite {
    uint32_t module, coeIndex, subindex, access;
    Bytes data;
    // "module index.subindex access data" in hex, e.g. "1 1C12.0 3 0100".
    std::string Text() const
    {
        char s[48];
        std::snprintf(s, sizeof s, "%X %X.%X %X ", module, coeIndex, subindex, access);
        std::string t = s;
        for (uint8_t v : data) std::snprintf(s, sizeof s, "%02X", v), t += s;
        return t;
    }
};

// What the linked component and the host answer.
class CRecordHost : public pntest::CTestStackHost {
public:
    std::map<uint32_t, Bytes> sent;                       // linked request code -> the buffer it was given
    std::vector<ObjectWrite> objectWrites;
    std::vector<std::pair<uint32_t, uint32_t>> op10;      // slot, terminal address
    bool linked = false;
    bool callback = false;
    std::map<uint32_t, Bytes> answers;                    // linked request code -> answer bytes
    std::vector<std::pair<uint32_t, uint32_t>> requests;  // code, argument
    std::vector<Bytes> notices;                           // buffers of codes 82 and 83
    HuxAddr own{{{172, 17, 3, 4, 3, 1}}, 852};

    void GetOwnHuxAddress(HuxAddr* pAddr) override { *pAddr = own; }
    bool HasLinkedObject() override { return linked; }
    bool HasLinkedCallback() override { return callback; }
    QvResult LinkedObjectRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length, uint32_t) override
    {
        requests.emplace_back(code, arg);
        sent[code] = Bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
        if (code == 82 || code == 83)
            notices.emplace_back(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
        auto it = answers.find(code);
        if (it == answers.end()) return 1;
        std::memcpy(buffer, it->second.data(), std::min<size_t>(length, it->second.size()));
        return 0;
    }
    uint32_t imageIn = 0, imageOut = 0;  // the terminal image sizes LinkedOp9 reports
    QvResult LinkedOp9(uint32_t, uint32_t* pIn, uint32_t* pOut, uint32_t) override
    {
        *pIn = imageIn;
        *pOut = imageOut;
        return 0;
    }
    QvResult WriteLinkedObjectEntry(uint32_t module, uint32_t coeIndex, uint32_t subindex, const void* data,
                                    uint32_t length, uint32_t access) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        objectWrites.push_back({module, coeIndex, subindex, access, p ? Bytes(p, p + length) : Bytes()});
        return 0;
    }
    QvResult LinkedOp10(uint32_t slot, uint32_t value) override
    {
        op10.emplace_back(slot, value);
        return 0;
    }
    QvResult CallbackRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length, uint32_t flag) override
    {
        return LinkedObjectRequest(code, arg, buffer, length, flag);
    }
};

// A station whose outgoing ZEM requests and registry writes are kept.
class CRecordStation : public CPnStation {
public:
    std::vector<ZemCall> writes, readWrites, reads;
    std::vector<RegistryWrite> registry;
    QvResult sendResult = 0;

    QvResult ZemWriteReq(const HuxAddr& target, uint32_t invokeId, uint32_t group, uint32_t offset, uint32_t length,
                         const void* data) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        writes.push_back({invokeId, group, offset, 0, target, Bytes(p, p + length)});
        return sendResult;
    }
    QvResult ZemReadReq(const HuxAddr& target, uint32_t invokeId, uint32_t group, uint32_t offset,
                        uint32_t length) override
    {
        reads.push_back({invokeId, group, offset, length, target, Bytes()});
        return sendResult;
    }
    QvResult ZemReadWriteReq(const HuxAddr& target, uint32_t invokeId, uint32_t group, uint32_t offset,
                             uint32_t readLength, uint32_t writeLength, const void* data) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        readWrites.push_back({invokeId, group, offset, readLength, target, Bytes(p, p + writeLength)});
        return sendResult;
    }
    // Requests handed on (the 0x2800 tunnel) are kept and freed, as the station server sends them.
    std::vector<Bytes> routed;
    bool RouteZemResponse(HuxHeader* pMsg) override
    {
        if (!pMsg || (pMsg->stateFlags & HUX_STATE_RESPONSE)) return CPnStation::RouteZemResponse(pMsg);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(pMsg);
        routed.emplace_back(p, p + 32 + pMsg->cbData);
        if (m_pStack) m_pStack->FreeMessage(pMsg);
        return true;
    }
    QvResult WriteRegistryParameter(uint32_t key, const void* data, uint32_t length) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        registry.push_back({uint16_t(key >> 16), Bytes(p, p + length)});
        return 0;
    }
};

struct SubDesc {
    uint16_t slot, subslot;
    uint32_t moduleIdent, submoduleIdent;
    uint16_t kind = 0;
    uint32_t api = 0;
};

inline Bytes ArUuid(uint8_t seed)
{
    Bytes u(16);
    for (int i = 0; i < 16; ++i) u[i] = uint8_t(seed + i);
    return u;
}

// The device entry a station configuration carries (52 bytes, ARUUIDs, 76-byte submodule entries).
inline Bytes DeviceEntry(const std::vector<SubDesc>& subs, const std::vector<Bytes>& ars, uint16_t slotCount)
{
    Bytes b(52, 0);
    StoreLe16(&b[0], 1);
    StoreLe16(&b[6], uint16_t(subs.size()));
    StoreLe16(&b[10], uint16_t(ars.size()));
    StoreLe16(&b[12], slotCount);
    for (const Bytes& u : ars) b.insert(b.end(), u.begin(), u.end());
    for (const SubDesc& s : subs) {
        Bytes e(76, 0);
        StoreLe32(&e[0], s.api);
        StoreLe32(&e[4], s.moduleIdent);
        StoreLe32(&e[8], s.submoduleIdent);
        StoreLe16(&e[26], s.slot);
        StoreLe16(&e[30], s.subslot);
        StoreLe16(&e[34], s.kind);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

// An IODReadReq (0x0009) or IODWriteReq (0x0008) header, followed by the record data of a write.
inline Bytes RecordHeader(uint16_t blockType, uint16_t index, uint16_t slot, uint16_t subslot, const Bytes& arUuid,
                          uint32_t length, uint32_t api = 0, const Bytes& target = Bytes())
{
    Bytes h(64, 0);
    StoreBe16(&h[0], blockType);
    StoreBe16(&h[2], 60);
    h[4] = 1;
    if (arUuid.size() == 16) std::memcpy(&h[8], arUuid.data(), 16);
    StoreBe32(&h[24], api);
    StoreBe16(&h[28], slot);
    StoreBe16(&h[30], subslot);
    StoreBe16(&h[34], index);
    StoreBe32(&h[36], length);
    if (target.size() == 16) std::memcpy(&h[40], target.data(), 16);
    return h;
}

struct ReadResult {
    uint32_t status;
    Bytes data;
    uint32_t sendNow;
};

inline std::string Status(uint32_t v)
{
    char s[16];
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    std::snprintf(s, sizeof s, "%02X %02X %02X %02X", b[0], b[1], b[2], b[3]);
    return s;
}
// Bytes as upper-case hex digits, e.g. "0A1B".
inline std::string HexText(const Bytes& b)
{
    std::string s;
    char t[4];
    for (uint8_t v : b) std::snprintf(t, sizeof t, "%02X", v), s += t;
    return s;
}
// A status as the four bytes it is written with, e.g. "DE 80 B0 0A"; "0" for success.
inline std::string StatusText(uint32_t v)
{
    return v == 0 ? "0" : Status(v);
}

class RecordFixture : public ::testing::Test {
protected:
    static constexpr uint8_t kArSeed = 0x40;

    void SetUp() override
    {
        m_live = sim::LiveAllocations();
        stack = std::make_unique<CPnStack>();
        stack->SetOwner(&host);
        station = new CRecordStation();
        station->m_pStack = stack.get();
        station->m_wVendorId = 0x1A2B;
        station->m_wDeviceId = 0x0102;
        station->m_wHardwareRevision = 3;
        PnResetIdentityTexts(&station->m_Texts);
        PnIdentityTexts& t = station->m_Texts;
        std::strcpy(t.szOrderId, "ORD-4711");
        std::strcpy(t.szSerialNumber, "SN0001");
        std::strcpy(t.szSwRevision, "V  7.  7.  4");
        std::strcpy(t.szVersionSource, "V7.7.4");
        std::strcpy(t.szDeviceType, "Orbalix PC");
        host.stations = {station};
        host.stationCount = 1;
        Build({{0, 1, 0x100, 1, 0x2}, {0, 0x8001, 0x100, 0x8001, 0x4}, {1, 1, 0x20, 0x21}, {2, 1, 0x30, 0x31}});
    }
    void TearDown() override
    {
        Destroy();
        delete station;
        stack.reset();
        EXPECT_EQ(sim::LiveAllocations(), m_live);
    }

    void Destroy()
    {
        if (!cm) return;
        cm->FreeTables();
        delete cm;
        cm = nullptr;
    }
    // A CM object with these real submodules and one AR (not yet connected).
    void Build(const std::vector<SubDesc>& subs)
    {
        Destroy();
        Bytes entry = DeviceEntry(subs, {ArUuid(kArSeed)}, 4);
        cm = new (std::nothrow) CPnCm(stack.get(), station, entry.data(), uint32_t(entry.size()), nullptr);
        ASSERT_NE(cm, nullptr);
        ASSERT_EQ(cm->m_nArCount, 1);
    }
    ArEntry& Ar() { return cm->m_pArs[0]; }
    // The AR as a Connect leaves it: in data exchange, its expected submodules those of the real table,
    // each real submodule owned by it.
    void Connect(uint16_t arType = kArTypeIocar)
    {
        ArEntry& ar = Ar();
        ar.m_nARStatus = 1;
        ar.m_wARType = Swap16(arType);
        std::strcpy(ar.m_szStationName, "plc-1");
        ASSERT_TRUE(pnsupport::ExpectRealSubmodules(cm, ar, *stack));
        for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i) {
            ar.m_pExpectedSubmodules[i].m_bIops = ar.m_pExpectedSubmodules[i].m_bIocs = 0x80;
            cm->m_pSubmodules[i].m_nOwnerKind = 3;
        }
    }
    SubmoduleEntry* Expected(uint16_t slot, uint16_t subslot)
    {
        for (uint32_t i = 0; i < Ar().m_nExpectedCount; ++i)
            if (Ar().m_pExpectedSubmodules[i].m_wSlot == slot && Ar().m_pExpectedSubmodules[i].m_wSubslot == subslot)
                return &Ar().m_pExpectedSubmodules[i];
        return nullptr;
    }

    ReadResult Read(uint16_t index, uint16_t slot = 0, uint16_t subslot = 1, bool withAr = true, uint16_t operation = 2,
                    uint32_t capacity = 4096, const Bytes& target = Bytes())
    {
        Bytes buffer =
            RecordHeader(0x0009, index, slot, subslot, withAr ? ArUuid(kArSeed) : Bytes(), capacity, 0, target);
        buffer.resize(64 + capacity + 16, 0xEE);  // guard bytes behind the capacity
        uint32_t cb = 0xFFFFFFFF, sendNow = 1;
        ReadResult r;
        r.status = cm->ReadRecord(buffer.data(), nullptr, &cb, &sendNow, operation, 0, nullptr, capacity);
        r.sendNow = sendNow;
        EXPECT_LE(cb, capacity);
        for (size_t i = 64 + capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "written past the end";
        if (cb <= capacity) r.data.assign(buffer.begin() + 64, buffer.begin() + 64 + cb);
        return r;
    }
    uint32_t Write(uint16_t index, const Bytes& data, uint16_t slot = 0, uint16_t subslot = 1, bool inMultiple = false,
                   uint32_t* pSendNow = nullptr, const Bytes& arUuid = ArUuid(kArSeed), void* transport = nullptr,
                   uint8_t kind = 0)
    {
        Bytes request = RecordHeader(0x0008, index, slot, subslot, arUuid, uint32_t(data.size()));
        request.insert(request.end(), data.begin(), data.end());
        uint32_t sendNow = 1;
        uint32_t s = cm->WriteRecord(request.data(), transport, uint32_t(data.size()), inMultiple, &sendNow, kind);
        if (pSendNow) *pSendNow = sendNow;
        return s;
    }

    CRecordHost host;
    std::unique_ptr<CPnStack> stack;
    CRecordStation* station = nullptr;
    CPnCm* cm = nullptr;
    uint64_t m_live = 0;
};

// An I&M block with its fields: type, total length, then the bytes after the 6-byte header.
inline Bytes ImBlock(uint16_t type, uint16_t total, const std::string& fields)
{
    Bytes b(total, ' ');
    StoreBe16(&b[0], type);
    StoreBe16(&b[2], uint16_t(total - 4));
    b[4] = 1;
    b[5] = 0;
    std::memcpy(&b[6], fields.data(), std::min<size_t>(fields.size(), total - 6));
    return b;
}

}  // namespace rectest
