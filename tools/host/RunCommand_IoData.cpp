// orbalix-host run: the components' cyclic IO data as the runtime's IO task exchanges it with their
// images. Through the linked IO object's hooks, which the component runs from its own, the task writes
// the scenario's "outputData" (controller) or "inputData" (device) into the image before the component
// sends, and takes what arrived after the component received; the end of the run prints both per
// submodule, so that data crossing both ways is seen without a ZEM read.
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

CIoData::CIoData(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps) : m_runtime(runtime)
{
    for (const auto& c : comps) {
        const ComponentScenario& sc = *c.scenario;
        if (!sc.imageLaidOut || !c.ioImage) continue;
        const bool controller = sc.role == sim::Role::Controller;
        Image image{c.ioImage, {}, {}};
        for (const auto& o : controller ? sc.outputData : sc.inputData) {
            const sim::SubmoduleDesc& sub = sc.stationBlock.stations[o.station].devices[o.device].submodules[o.submodule];
            const uint32_t cb = controller ? sub.outputLength : sub.inputLength;
            if (uint8_t* p = AreaBytes(c.ioImage, kSentArea, sub.configValue, cb)) image.written.push_back({p, cb, &o});
        }
        // What a controller receives is its devices' inputs, what a device receives its outputs.
        for (const auto& station : sc.stationBlock.stations)
            for (const auto& device : station.devices)
                for (const auto& sub : device.submodules) {
                    auto show = [&](const char* what, uint32_t area, uint32_t offset, uint32_t cb) {
                        const uint8_t* p = AreaBytes(c.ioImage, area, offset, cb);
                        if (!cb || !p) return;
                        char line[160];
                        std::snprintf(line, sizeof line, "  %s: %s \"%s\" slot %u/%u (%u bytes):", sc.name.c_str(),
                                      what, station.nameOfStation.c_str(), unsigned(sub.slot), unsigned(sub.subslot),
                                      cb);
                        image.shown.push_back({line, p, cb, std::vector<uint8_t>(p, p + cb)});
                    };
                    if (controller) {
                        show("input of", kReceivedArea, sub.configValue2, sub.inputLength);
                        show("output to", kSentArea, sub.configValue, sub.outputLength);
                    } else {
                        show("input of", kSentArea, sub.configValue, sub.inputLength);
                        show("output of", kReceivedArea, sub.configValue2, sub.outputLength);
                    }
                }
        m_images.push_back(std::move(image));
    }
}

void CIoData::Start()
{
    m_firstPeriod = m_runtime.Driver().Ticks();
    for (Image& image : m_images) {
        BeforeSend(image);  // the first frames carry the data already
        image.image->SetIoTaskSteps([this, &image] { BeforeSend(image); }, [this, &image] { AfterReceive(image); });
    }
    m_bStarted = true;
}

void CIoData::Stop()
{
    if (!m_bStarted) return;
    for (Image& image : m_images) image.image->SetIoTaskSteps(nullptr, nullptr);
    m_bStarted = false;
}

// The period's data: the driver's tick count is the number of the period running.
void CIoData::BeforeSend(Image& image)
{
    const uint64_t period = m_runtime.Driver().Ticks() - m_firstPeriod;
    for (const Written& w : image.written) {
        const IoDataScenario& o = *w.data;
        for (uint32_t i = 0; i < w.cb; ++i) w.p[i] = o.counter ? uint8_t(period + i) : o.pattern[i % o.pattern.size()];
    }
}

void CIoData::AfterReceive(Image& image)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (Shown& s : image.shown) s.last.assign(s.p, s.p + s.cb);
}

void CIoData::Print() const
{
    std::lock_guard<std::mutex> g(m_lock);
    for (const Image& image : m_images)
        for (const Shown& s : image.shown) {
            std::string line = s.line;
            for (uint8_t b : s.last) Appendf(line, " %02x", b);
            PrintWhole(line + "\n");
        }
}

}  // namespace host
