// The scenario's host IO objects: registered with the runtime, named to the component, and their
// records changed during the run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "framework/ByteOrder.h"
#include "tools/host/RunCommand_Internal.h"

namespace host {

namespace {
constexpr uint32_t kFirstIoObjectId = 0x03040010;
constexpr uint16_t kControlReadRecords = 0x100;
constexpr uint64_t kRaisedNs = 50'000'000;
constexpr uint32_t kLinkedRequestModuleState = 44;
}  // namespace

// Must run before CTimedIoStates is built, which pairs each scenario object with the pointer
// stored here at the same index.
void AddIoObjects(sim::CSimRuntime& runtime, std::vector<RunComponent>& comps)
{
    for (size_t k = 0; k < comps.size(); ++k) {
        const auto& objects = comps[k].scenario->ioObjects;
        for (size_t i = 0; i < objects.size(); ++i) {
            // An objectId of 0 means the scenario gave none, and the id follows from the indices:
            // object 2 of component 1 gets 0x03040010 + 0x100 + 2 = 0x03040112. Each component has
            // 0x100 such ids before the next one's begin.
            const uint32_t id = objects[i].objectId ? objects[i].objectId : kFirstIoObjectId + uint32_t(0x100 * k + i);
            comps[k].ioObjects.push_back(&runtime.Io().AddIoObject(id));
            comps[k].ioObjectIds.push_back(id);
        }
        for (const auto& m : comps[k].scenario->moduleStates) {
            // The answer is the state as four little-endian bytes, filed under the slot number on
            // the runtime's one linked object, which all components share.
            std::vector<uint8_t> answer(4);
            StoreLe32(answer.data(), m.state);
            runtime.Io().LinkedObject().SetAnswer(kLinkedRequestModuleState, m.slot, {0, answer});
            std::printf("  module state of slot %u: %u\n", m.slot, m.state);
        }
    }
}

CTimedIoStates::CTimedIoStates(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps) : m_runtime(runtime)
{
    // Entries keep pointers into the scenario's states, so the scenarios must outlive this object.
    // The second bound skips objects that were not registered.
    for (const auto& c : comps)
        for (size_t i = 0; i < c.scenario->ioObjects.size() && i < c.ioObjects.size(); ++i)
            for (const auto& st : c.scenario->ioObjects[i].states) m_pending.push_back({st.atSeconds, c.ioObjects[i], &st});
    // OnPeriod looks only at the front entry, so the list must be in time order; the stable sort
    // keeps scenario order for equal times.
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const Entry& a, const Entry& b) { return a.atSeconds < b.atSeconds; });
}

void CTimedIoStates::Start()
{
    if (m_pending.empty()) return;
    m_startNs = m_runtime.Clock().NowNs();
    m_hook = m_runtime.Driver().AddPeriodHook([this](uint64_t nowNs) { OnPeriod(nowNs); });
}

void CTimedIoStates::Stop()
{
    // A zero hook means none is registered, so Stop may run again from the destructor or without a
    // Start.
    if (m_hook) m_runtime.Driver().RemovePeriodHook(m_hook);
    m_hook = 0;
}

void CTimedIoStates::OnPeriod(uint64_t nowNs)
{
    sim::CSimProcessImage& image = m_runtime.Io().LinkedIoObject();
    // Null when area 1 cannot hold the 16-bit control word; records are then still set, but no bit
    // is raised and all due states are applied in one period.
    uint8_t* control = image.AreaSize(1) >= 2 ? image.Area(1) : nullptr;
    if (m_lowerAtNs && nowNs >= m_lowerAtNs && control) {
        StoreLe16(control, uint16_t(LoadLe16(control) & ~kControlReadRecords));
        m_lowerAtNs = 0;
    }
    // A new state waits until the bit is down again, so that each one is a rising edge.
    while (!m_lowerAtNs && m_next < m_pending.size()) {
        const Entry& e = m_pending[m_next];
        if (double(nowNs - m_startNs) < e.atSeconds * 1e9) break;
        e.object->SetState(e.state->flags, e.state->errorType);
        std::printf("  io object state at %.3f s: flags 0x%X, error type 0x%04X\n", e.atSeconds, e.state->flags,
                    e.state->errorType);
        if (control) {
            StoreLe16(control, uint16_t(LoadLe16(control) | kControlReadRecords));
            // Ends the loop for this period. With a state applied at 1.000 s, one due at 1.020 s
            // waits for the first period at or after 1.050 s.
            m_lowerAtNs = nowNs + kRaisedNs;
        }
        ++m_next;
    }
}

}  // namespace host
