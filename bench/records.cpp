// One IODReadReq through the CM responder (as an RSI request, the transport's header and the 64-byte
// header): I&M0, ARData of 1 to 8 ARs, and LogBookData of 16 entries.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include "cm/PnCm.h"
#include "cm/PnCmExchange.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "tests/cm/CmDeviceEntry.h"
#include "tests/component/PnStackTestHost.h"

namespace {

// Times record reads served in process by a CM responder. Rig wires a host, stack and station
// together and creates the CM from a device entry with the wanted number of ARs. Read writes a
// request into the one buffer, has the CM serve it there and looks at the block type that comes
// back. ReadRecord does this once untimed as a check, then in the loop.
struct Rig {
    pntest::CTestStackHost host;
    pntest::CLogServer log;
    CPnStack stack;
    CPnStation station;
    CPnCm* cm = nullptr;
    std::vector<uint8_t> buffer;

    explicit Rig(uint16_t ars)
    {
        host.role = kPnRoleDevice;
        host.server = &log;
        stack.SetOwner(&host);
        stack.m_nCycleTimeUs = 1000;
        station.m_pStack = &stack;
        station.m_wVendorId = 0x002A;
        station.m_wDeviceId = 0x0002;
        PnResetIdentityTexts(&station.m_Texts);
        host.stations.push_back(&station);
        host.stationCount = 1;
        const std::vector<uint8_t> entry = cmtest::DeviceEntry(ars);
        cm = new (std::nothrow) CPnCm(&stack, &station, entry.data(), uint32_t(entry.size()), nullptr);
        for (uint32_t i = 0; cm && i < cm->m_nArCount; ++i) {
            ArEntry& ar = cm->m_pArs[i];
            ar.m_wARType = Swap16(kArTypeIocar);
            ar.m_nARStatus = 1;
            // Gives each AR its own UUID: AR 0 gets 0x40 to 0x4F, AR 7 gets 0xB0 to 0xBF.
            for (int k = 0; k < 16; ++k) ar.m_ARUUID[k] = uint8_t(0x40 + i * 16 + k);
        }
        station.m_nRtaErrorCount = 16;
        buffer.resize(64500);
    }
    ~Rig()
    {
        // The tables are freed through the live object, so this precedes the delete; stack and
        // station, being members, outlive both.
        if (cm) cm->FreeTables();
        delete cm;
    }
    // The read of index at slot 0, subslot 1; true when it answered.
    bool Read(uint16_t index)
    {
        uint8_t* r = buffer.data();
        // Must equal the size the constructor gave the buffer.
        StoreBe32(r, 64500);
        uint8_t* h = r + kCmRsiDataOffset;
        // The previous answer lies in the same buffer, so the whole header is written anew on
        // every call.
        std::memset(h, 0, 64);
        StoreBe16(h, 0x0009);
        // The 64-byte header less its first four bytes, type and length.
        StoreBe16(h + 2, 60);
        h[4] = 1;
        std::memcpy(h + 8, cm->m_pArs[0].m_ARUUID, 16);
        StoreBe16(h + 30, 1);
        StoreBe16(h + 34, index);
        StoreBe32(h + 36, 4096);
        CmExchange x;
        x.operation = 2;
        x.kind = kCmTransportRsi;
        x.pRequest = r;
        x.cbRequest = kCmRsiDataOffset + 64;
        x.cbBuffer = uint32_t(buffer.size());
        // Request and answer share the memory, so the request is gone after the call.
        x.pReadBuffer = r;
        x.cbReadBuffer = x.cbBuffer;
        cm->ServeCmRequest(x);
        // The request's type was 0x0009, so a header left untouched reads as no answer.
        return LoadBe16(h) == 0x8009;
    }
};

void ReadRecord(benchmark::State& state, uint16_t index, uint16_t ars)
{
    Rig rig(ars);
    // The null test must come first, because Read dereferences cm.
    if (!rig.cm || !rig.Read(index)) {
        state.SkipWithError("rig not set up");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(rig.Read(index));
    // Offset 36 held the requested maximum of 4096; after the last read it gives the answer's
    // length.
    state.counters["bytes"] = double(LoadBe32(rig.buffer.data() + kCmRsiDataOffset + 36));
}

void Im0(benchmark::State& state)
{
    ReadRecord(state, 0xAFF0, 1);
}
BENCHMARK(Im0);

void ArData(benchmark::State& state)
{
    ReadRecord(state, 0xF820, uint16_t(state.range(0)));
}
BENCHMARK(ArData)->Arg(1)->Arg(2)->Arg(4)->Arg(8);

void LogBook16(benchmark::State& state)
{
    ReadRecord(state, 0xF830, 1);
}
BENCHMARK(LogBook16);

}  // namespace
