// The work of the parameter file's save steps and of one PHY access step, both of which run in the cycle
// task (a tenth of a 1 ms cycle, 100 us, is their budget):
// - the save's open, its wait and its close only send a request or read a mark; the step that writes
//   serialises the whole file into the 0x4000-byte archive and flushes it: measured here for a full
//   two-port file (every check and adjust value, 240-byte peer names, a sync record, an MRP domain,
//   two terminal image areas) into a stream that takes the bytes;
// - the reader of the same file, as PreOp -> SafeOp runs it;
// - one RunPhyAccess step of a device on two ports with PHY registers behind the sim's MII area, over
//   a link-state request of both ports and its answers (the area's own step included).
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include "cm/PnCmTypes.h"
#include "component/PnParameterImage.h"
#include "component/QvPnDevice.h"
#include "framework/ByteOrder.h"
#include "framework/FileArchive.h"
#include "sim/ConfigBuilder.h"
#include "sim/Runtime.h"
#include "tests/support/MemoryFileStream.h"
#include "tests/support/QuietRuntime.h"

namespace {

constexpr uint32_t kArchiveSize = 0x4000;

using pnsupport::CMemoryFileStream;

void FillFull(pnfile::Image& im)
{
    im.wPdevContent = pnfile::kContentMrp | pnfile::kContentSync;
    im.wPdevOptions = pnfile::kOptionValue;
    im.abSyncRecord[pnfile::kSyncVarLengthOffset] = 200;
    std::memset(im.abSyncVar, 's', 200);
    MrpDomainRecord r{};
    r.wIndex = 1;
    std::strcpy(r.szName, "ring");
    pnfile::SetMrpDomains(im, &r, 1);
    im.nPorts = 2;
    for (pnfile::PortValues& p : im.aPorts) {
        p.wCheckFlags = pnfile::kCheckPeers | pnfile::kCheckMau | pnfile::kCheckLinkState | pnfile::kCheckLineDelay;
        p.wAdjustFlags = pnfile::kAdjustMrpUuid | pnfile::kAdjustMau | pnfile::kAdjustPeerToPeer | pnfile::kAdjustDcp |
                         pnfile::kAdjustDomain;
        p.cbPeerStation = p.cbPeerPort = pnfile::kMaxText;
        std::memset(p.abPeerStation, 'n', pnfile::kMaxText);
        std::memset(p.abPeerPort, 'p', pnfile::kMaxText);
    }
    im.nImageAreas = 2;
}

struct FullImage {
    pnfile::Image* p = pnfile::NewImage();
    FullImage() { FillFull(*p); }
    ~FullImage() { pnfile::DeleteImage(p); }
};

void ParameterFileWriteStep(benchmark::State& state)
{
    FullImage im;
    CMemoryFileStream stream;
    size_t bytes = 0;
    for (auto _ : state) {
        stream.file.clear();
        CFileArchive archive(&stream, 1, CBinaryArchive::kModeStoring | CBinaryArchive::kModeNoWriteOut, kArchiveSize);
        if (pnfile::WriteImage(archive, *im.p) != 0) state.SkipWithError("write failed");
        archive.Flush();
        bytes = stream.file.size();
    }
    state.counters["file_bytes"] = double(bytes);
    state.SetLabel("serialise and flush of a full two-port file");
}
BENCHMARK(ParameterFileWriteStep)->Unit(benchmark::kMicrosecond);

void ParameterFileRead(benchmark::State& state)
{
    FullImage im;
    CMemoryFileStream stream;
    {
        CFileArchive archive(&stream, 1, CBinaryArchive::kModeStoring, kArchiveSize);
        pnfile::WriteImage(archive, *im.p);
    }
    for (auto _ : state) {
        stream.pos = 0;
        pnfile::Image* read = pnfile::NewImage();
        read->nPorts = 2;
        CFileArchive archive(&stream, 1, CBinaryArchive::kModeLoading, kArchiveSize);
        if (pnfile::ReadImage(archive, *read, nullptr) != 0) state.SkipWithError("read failed");
        pnfile::DeleteImage(read);
    }
    state.SetLabel("check and staging read of the same file");
}
BENCHMARK(ParameterFileRead)->Unit(benchmark::kMicrosecond);

constexpr uint32_t kMiiArea = 0x03090003;
constexpr uint16_t kComponentPort = 850;

// A device on two adapter ports with PHY registers, its MII record answered by the sim's MII area.
class CPhyRig {
public:
    CPhyRig()
    {
        sim::CSimAdapter::Options options;
        options.phy = sim::SimPhyOptions{};
        options.speedSettings = false;
        auto& a0 = rt.Io().AddAdapter({0x02, 0x00, 0x5e, 0x10, 0xff, 0x01}, options);
        auto& a1 = rt.Io().AddAdapter({0x02, 0x00, 0x5e, 0x10, 0xff, 0x02}, options);
        mii = &rt.Io().AddMiiArea(kMiiArea, sim::SimMiiOptions{}, {&a0, &a1});
        comp = new CQvPnDevice();
        comp->AddRef();
        comp->SetObjectId(0x03030100);
        std::vector<uint8_t> host(36, 0);
        StoreLe32(host.data(), rt.Io().AdapterId(0));
        StoreLe32(host.data() + 4, 1);
        StoreLe32(host.data() + 8, rt.Io().AdapterId(1));
        StoreLe32(host.data() + 12, sim::SimObjectIds::CycleTask);
        StoreLe32(host.data() + 20, sim::SimObjectIds::IoTask);
        StoreLe32(host.data() + 24, sim::SimObjectIds::LinkedIoObject);
        comp->SetParameter(0x03031001, uint32_t(host.size()), host.data(), 0);
        std::vector<uint8_t> areas(48, 0);
        StoreLe32(areas.data() + 8, kMiiArea);
        comp->SetParameter(0x03031008, uint32_t(areas.size()), areas.data(), 0);
        uint8_t image[4];
        StoreLe32(image, sim::SimObjectIds::ProcessImage);
        comp->SetParameter(0x03031005, 4, image, 0);
        sim::RoleRecordDesc rec;
        rec.role = sim::Role::Device;
        rec.stationCount = 1;
        rec.logSourceName = "PN";
        rec.componentPort = kComponentPort;
        rec.cycleTime100ns = 10000;
        auto record = sim::BuildRoleRecord(rec);
        comp->SetParameter(0x03031002, uint32_t(record.size()), record.data(), 0);
        ok = comp->SetObjectState(QV_STATE_PREOP, &rt.ObjectServer(), nullptr) == 0;
        ok = ok && comp->SetObjectState(QV_STATE_SAFEOP, &rt.ObjectServer(), nullptr) == 0;
        ok = ok && comp->SetObjectState(QV_STATE_OP, &rt.ObjectServer(), nullptr) == 0;
    }
    ~CPhyRig()
    {
        for (int32_t s : {QV_STATE_SAFEOP, QV_STATE_PREOP, QV_STATE_INIT})
            comp->SetObjectState(s, &rt.ObjectServer(), nullptr);
        comp->Release();
    }

    sim::CSimRuntime rt{pnsupport::QuietRuntime()};
    sim::CSimMiiArea* mii = nullptr;
    CQvPnDevice* comp = nullptr;
    bool ok = false;
};

void PhyAccessStep(benchmark::State& state)
{
    CPhyRig rig;
    if (!rig.ok) {
        state.SkipWithError("the device did not reach Op");
        return;
    }
    uint64_t steps = 0;
    for (auto _ : state) {
        if (++steps % 64 == 1) rig.comp->RequestLinkState(kPnAllPorts);
        rig.comp->RunPhyAccess();
        rig.mii->Step();
    }
    state.counters["accesses"] = double(rig.mii->Answered());
    state.SetLabel("one MII state-machine step (with the area's answer)");
}
BENCHMARK(PhyAccessStep);

}  // namespace
