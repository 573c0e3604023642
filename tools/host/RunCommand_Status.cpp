// orbalix-host run in real time: a status line every few seconds, so that a long run shows it is alive
// and how its ARs stand.
#include <cstdio>
#include <string>
#include "platform/InterfaceIds.h"
#include "platform/PnStationAccess.h"
#include "tools/host/RunCommand_Internal.h"
#include "tools/host/StatusWords.h"

namespace host {

namespace {

constexpr int16_t kInitImageMode = 0x20;  // the role record's init flag: device stations carry a device status

// The stations a component's ARs run on: the device stations of a controller (from 1), station 0 of
// a device.
std::pair<uint32_t, uint32_t> ArStations(const ComponentScenario& c)
{
    if (c.role == sim::Role::Controller) return {1, uint32_t(c.stationBlock.stations.size())};
    return {0, c.stationBlock.stations.empty() && !c.hardwareMode ? 0u : 1u};
}

// "; NAME: station N status 0x.. DCP n (words)" for each station the component's ARs run on.
void AppendStations(std::string& line, const RunComponent& c, const char* separator)
{
    if (!c.object) return;
    const auto [first, count] = ArStations(*c.scenario);
    IPnStationAccess* access = nullptr;
    c.object->QueryInterface(qv::IID_IPnStationAccess, reinterpret_cast<void**>(&access));
    if (!access) return;
    Appendf(line, "%s%s:", separator, c.scenario->name.c_str());
    // A controller without device stations (an MRP manager alone) runs no AR.
    if (count == 0) line += c.scenario->role == sim::Role::Controller ? " no device stations" : " no station";
    for (uint32_t i = first; i < first + count; ++i) {
        uint32_t status = 0;
        uint8_t dcp = 0;
        if (access->GetStationAssignmentStatus(&status, i, &dcp) != 0) continue;
        const bool imageMode = (c.scenario->roleRecord.initFlags & kInitImageMode) != 0;
        Appendf(line, " station %u status 0x%X DCP %u (%s)", i, status, dcp,
                StationStatusWords({c.scenario->role, imageMode, i, status, dcp}).c_str());
    }
    QvRelease(access);
}

}  // namespace

void PrintStationStatus(const std::vector<RunComponent>& comps)
{
    for (const auto& c : comps) {
        std::string line;
        AppendStations(line, c, "  ");
        if (!line.empty()) PrintWhole(line + "\n");
    }
}

CRunStatus::CRunStatus(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps, double everySeconds,
                       const CArEndCount* arEnds)
    : m_runtime(runtime), m_comps(comps), m_everySeconds(everySeconds), m_pArEnds(arEnds)
{
}

void CRunStatus::Start()
{
    if (m_everySeconds <= 0) return;
    m_startNs = m_runtime.Clock().NowNs();
    m_firstTick = m_runtime.Driver().Ticks();
    m_nextNs = m_startNs + uint64_t(m_everySeconds * 1e9);
    m_hook = m_runtime.Driver().AddPeriodHook([this](uint64_t nowNs) { OnPeriod(nowNs); });
}

void CRunStatus::Stop()
{
    if (m_hook) m_runtime.Driver().RemovePeriodHook(m_hook);
    m_hook = 0;
}

// Between two periods on the task thread: the module is not running, its stations may be read.
void CRunStatus::OnPeriod(uint64_t nowNs)
{
    if (nowNs < m_nextNs) return;
    m_nextNs += uint64_t(m_everySeconds * 1e9);
    if (m_nextNs <= nowNs) m_nextNs = nowNs + uint64_t(m_everySeconds * 1e9);  // after a long stall
    uint64_t sent = 0, received = 0;
    for (const auto& c : m_comps)
        for (const auto* a : c.adapters) {
            const sim::CSimAdapter::Stats s = a->GetStats();
            sent += s.framesSent;
            received += s.framesDelivered;
        }
    std::string line;
    Appendf(line, "status at %.1f s: %llu periods (%s), frames sent %llu, received %llu",
            double(nowNs - m_startNs) / 1e9, (unsigned long long)(m_runtime.Driver().Ticks() - m_firstTick),
            LatenessText(m_runtime.Driver()).c_str(), (unsigned long long)sent, (unsigned long long)received);
    for (size_t k = 0; k < m_comps.size(); ++k) {
        const size_t before = line.size();
        AppendStations(line, m_comps[k], "; ");
        if (m_pArEnds && line.size() != before) line += ", " + m_pArEnds->Text(k);
    }
    PrintWhole(line + "\n");
}

}  // namespace host
