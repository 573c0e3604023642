// I&M1 to I&M4 written as records survive a restart of the runtime: a device component hosted by the
// simulated runtime takes the writes through its CM object (its AR marked connected as a Connect
// leaves it), the station persists them in the registry of the state directory, and a second runtime
// on the same directory answers the same records and the same ZEM texts.
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "component/QvPnDevice.h"
#include "framework/ByteOrder.h"
#include "platform/InterfaceIds.h"
#include "sim/ConfigBuilder.h"
#include "sim/Runtime.h"
#include "tests/integration/PersistentDevice.h"
#include "tests/records/RecordFixture.h"
#include "tools/host/ScenarioZemClient.h"

// Its own namespace: the folder's sources may be compiled together.
namespace im_record_persistence_test {

namespace {

using namespace persisttest;
using rectest::ImBlock;
using Bytes = std::vector<uint8_t>;
const sim::Uuid kArUuid = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 9, 10, 11, 12, 13, 14, 15, 16};

// The station with one AR and the interface submodule.
sim::StationDesc StationWithAr()
{
    sim::StationDesc s = OwnStation();
    sim::DeviceEntryDesc dev;
    dev.arCount = 1;
    dev.arUuids = {kArUuid};
    sim::SubmoduleDesc interfaceSubmodule;
    interfaceSubmodule.slot = 0;
    interfaceSubmodule.subslot = 1;
    interfaceSubmodule.moduleIdent = 0x100;
    interfaceSubmodule.submoduleIdent = 1;
    dev.submodules = {interfaceSubmodule};
    s.devices = {dev};
    return s;
}

Bytes Header(uint16_t type, uint16_t index, uint32_t length)
{
    Bytes h(64, 0);
    StoreBe16(&h[0], type);
    StoreBe16(&h[2], 60);
    h[4] = 1;
    std::memcpy(&h[8], kArUuid.data(), 16);
    StoreBe16(&h[30], 1);
    StoreBe16(&h[34], index);
    StoreBe32(&h[36], length);
    return h;
}

// One start of the runtime on the state directory, the device component built in this process.
class CDevice {
public:
    explicit CDevice(const std::string& stateDirectory)
        : m_runtime(pnsupport::QuietRuntime(stateDirectory)), m_zem(m_runtime.Router())
    {
        m_device = new CQvPnDevice();
        m_device->AddRef();
        m_configured = ConfigureDevice(m_device, m_runtime, m_zem, StationWithAr(), &m_component);
    }
    ~CDevice()
    {
        m_device->SetObjectState(QV_STATE_INIT, &m_runtime.ObjectServer(), nullptr);
        m_device->Release();
    }
    // The CM object of station 0 with its AR as a Connect leaves it.
    CPnCm* ConnectedCm()
    {
        CPnStation* s = m_device->Stack().GetStation(0);
        if (!m_configured || !s || !s->m_nCm || !s->m_ppCm[0] || !s->m_ppCm[0]->m_nArCount) return nullptr;
        CPnCm* cm = s->m_ppCm[0];
        ArEntry& ar = cm->m_pArs[0];
        ar.m_nARStatus = 1;
        ar.m_wARType = Swap16(kArTypeIocar);
        for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i) cm->m_pSubmodules[i].m_pOwnerAr = &ar;
        return cm;
    }
    host::ZemAnswer ZemRead(uint32_t group, uint32_t offset, uint32_t length)
    {
        return m_zem.Read(m_component, group, offset, length);
    }

private:
    sim::CSimRuntime m_runtime;
    host::CZemClient m_zem;
    HuxAddr m_component{};
    CQvPnDevice* m_device = nullptr;
    bool m_configured = false;
};

TEST(ImRecordPersistence, ImRecordsSurviveARestart)
{
    const std::string dir = FreshStateDirectory("kolvaris-im-");
    struct Record {
        uint16_t index;
        Bytes block;
    } const records[] = {
        {0xAFF1, ImBlock(0x0021, 60, std::string("feed pump") + std::string(23, ' ') + "hall 3")},
        {0xAFF2, ImBlock(0x0022, 22, "2024-05-01 10:00")},
        {0xAFF3, ImBlock(0x0023, 60, "spare part 7")},
        {0xAFF4, ImBlock(0x0024, 60, "signed-by-qa")},
    };
    {
        CDevice first(dir);
        CPnCm* cm = first.ConnectedCm();
        ASSERT_NE(cm, nullptr);
        for (const Record& r : records) {
            Bytes request = Header(0x0008, r.index, uint32_t(r.block.size()));
            request.insert(request.end(), r.block.begin(), r.block.end());
            uint32_t sendNow = 1;
            EXPECT_EQ(cm->WriteRecord(request.data(), nullptr, uint32_t(r.block.size()), 0, &sendNow, 0), 0u)
                << std::hex << r.index;
        }
    }
    {
        CDevice second(dir);
        CPnCm* cm = second.ConnectedCm();
        ASSERT_NE(cm, nullptr);
        for (const Record& r : records) {
            Bytes buffer = Header(0x0009, r.index, 512);
            buffer.resize(64 + 512);
            uint32_t cb = 0, sendNow = 1;
            EXPECT_EQ(cm->ReadRecord(buffer.data(), nullptr, &cb, &sendNow, 2, 0, nullptr, 512), 0u);
            Bytes data(buffer.begin() + 64, buffer.begin() + 64 + cb);
            EXPECT_EQ(data, r.block) << std::hex << r.index;
        }
        // The station's ZEM view holds the same texts.
        Bytes function = Bytes(records[0].block.begin() + 6, records[0].block.begin() + 38);
        EXPECT_EQ(second.ZemRead(0xF847, 1, 32).data, function);
    }
    std::filesystem::remove_all(dir);
}

// I&M4 holds a signature, binary data: zero bytes, leading or inside, come back after a restart too.
TEST(ImRecordPersistence, BinarySignatureSurvivesARestart)
{
    const std::string dir = FreshStateDirectory("kolvaris-im4-");
    Bytes block = ImBlock(0x0024, 60, "");
    for (uint32_t i = 6; i < 60; ++i) block[i] = uint8_t((i * 37) % 5 == 0 ? 0 : i * 7);
    block[6] = 0;
    {
        CDevice first(dir);
        CPnCm* cm = first.ConnectedCm();
        ASSERT_NE(cm, nullptr);
        Bytes request = Header(0x0008, 0xAFF4, uint32_t(block.size()));
        request.insert(request.end(), block.begin(), block.end());
        uint32_t sendNow = 1;
        ASSERT_EQ(cm->WriteRecord(request.data(), nullptr, uint32_t(block.size()), 0, &sendNow, 0), 0u);
    }
    {
        CDevice second(dir);
        CPnCm* cm = second.ConnectedCm();
        ASSERT_NE(cm, nullptr);
        Bytes buffer = Header(0x0009, 0xAFF4, 512);
        buffer.resize(64 + 512);
        uint32_t cb = 0, sendNow = 1;
        EXPECT_EQ(cm->ReadRecord(buffer.data(), nullptr, &cb, &sendNow, 2, 0, nullptr, 512), 0u);
        EXPECT_EQ(Bytes(buffer.begin() + 64, buffer.begin() + 64 + cb), block);
        EXPECT_EQ(second.ZemRead(0xF847, 5, 54).data, Bytes(block.begin() + 6, block.end()));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace im_record_persistence_test
