// orbalix-host run: the controllers' cyclic IO data as the runtime's image holds it. The scenario's
// "outputData" goes into a controller's image before every period (what the device then receives), and
// the inputs the controller received are printed at the end of the run, so that data crossing both
// ways is seen without a ZEM read.
#include <cstdio>
#include <string>
#include "sim/IoRuntime.h"
#include "tools/host/RunCommand_Internal.h"

namespace host {

namespace {

constexpr uint32_t kImageAreaSize = 4096;
constexpr uint32_t kSentArea = 1;      // the data a component sends
constexpr uint32_t kReceivedArea = 0;  // the data it receives

// The bytes of one area at offset, when they lie inside it.
uint8_t* AreaBytes(sim::CSimDataArea* image, uint32_t area, uint32_t offset, uint32_t cb)
{
    uint8_t* p = image ? image->Area(area) : nullptr;
    if (!p || uint64_t(offset) + cb > image->AreaSize(area)) return nullptr;
    return p + offset;
}

void PrintBytes(const uint8_t* p, uint32_t cb)
{
    for (uint32_t i = 0; i < cb; ++i) std::printf(" %02x", p[i]);
    std::printf("\n");
}

}  // namespace

void AddOwnIoImages(sim::CSimRuntime& runtime, std::vector<RunComponent>& comps)
{
    for (size_t k = 0; k < comps.size(); ++k) {
        const uint32_t id = comps[k].scenario->linkedIoObject;
        if (id == sim::SimObjectIds::LinkedIoObject) {
            comps[k].ioImage = &runtime.Io().LinkedIoObject();
        } else if (id == kOwnLinkedIoObjectBase + k) {
            // Offers the IO hooks as the runtime's own does; its gate stays open.
            comps[k].ioImage = &runtime.Io().AddGatedIoObject(id, {kImageAreaSize, kImageAreaSize});
            std::printf("note: %s has a linked IO object of its own (0x%08X): its image is its alone\n",
                        comps[k].scenario->name.c_str(), id);
        }
    }
}

CControllerIoData::CControllerIoData(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps)
    : m_runtime(runtime), m_comps(comps)
{
    for (const auto& c : comps) {
        const ComponentScenario& sc = *c.scenario;
        for (const auto& o : sc.outputData) {
            const sim::SubmoduleDesc& sub = sc.stationBlock.stations[o.station].devices[o.device].submodules[o.submodule];
            if (uint8_t* p = AreaBytes(c.ioImage, kSentArea, sub.configValue, sub.outputLength))
                m_outputs.push_back({p, sub.outputLength, &o});
        }
    }
}

void CControllerIoData::Start()
{
    if (m_outputs.empty()) return;
    OnPeriod();  // the first frames carry the data already
    m_hook = m_runtime.Driver().AddPeriodHook([this](uint64_t) { OnPeriod(); });
}

void CControllerIoData::Stop()
{
    if (m_hook) m_runtime.Driver().RemovePeriodHook(m_hook);
    m_hook = 0;
}

void CControllerIoData::OnPeriod()
{
    for (const Output& out : m_outputs) {
        const OutputDataScenario& o = *out.data;
        for (uint32_t i = 0; i < out.cb; ++i)
            out.p[i] = o.counter ? uint8_t(m_period + i) : o.pattern[i % o.pattern.size()];
    }
    ++m_period;
}

void CControllerIoData::Print() const
{
    for (const auto& c : m_comps) {
        const ComponentScenario& sc = *c.scenario;
        if (!sc.imageLaidOut || !c.ioImage) continue;
        for (const auto& station : sc.stationBlock.stations)
            for (const auto& device : station.devices)
                for (const auto& sub : device.submodules) {
                    auto show = [&](const char* what, uint32_t area, uint32_t offset, uint32_t cb) {
                        const uint8_t* p = AreaBytes(c.ioImage, area, offset, cb);
                        if (!cb || !p) return;
                        std::printf("  %s: %s \"%s\" slot %u/%u (%u bytes):", sc.name.c_str(), what,
                                    station.nameOfStation.c_str(), unsigned(sub.slot), unsigned(sub.subslot), cb);
                        PrintBytes(p, cb);
                    };
                    show("input of", kReceivedArea, sub.configValue2, sub.inputLength);
                    show("output to", kSentArea, sub.configValue, sub.outputLength);
                }
    }
}

}  // namespace host
