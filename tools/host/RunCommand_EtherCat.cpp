// The scenario's EtherCAT slaves: started on the router before the components come up, and what
// reached them printed at the end of the run.
#include <cstdio>
#include "framework/ZemTypes.h"
#include "tools/host/RunCommand_Internal.h"

namespace host {

CEtherCatSlaveRun::CEtherCatSlaveRun(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps)
{
    for (const auto& c : comps) {
        if (c.scenario->etherCatSlaves.empty()) continue;
        Entry e;
        e.name = c.scenario->name;
        e.slaves = std::make_unique<sim::CSimEtherCatSlaves>(runtime.Router(),
                                                             ComponentAddress(runtime, *c.scenario).netId);
        for (const auto& s : c.scenario->etherCatSlaves) {
            const uint16_t port = s.port ? s.port : uint16_t(sim::kSimEtherCatBasePort + s.slot);
            for (const auto& o : s.objects) e.slaves->SetObject(port, o.index, o.subindex, o.data);
            for (const auto& [index, result] : s.errors) e.slaves->SetObjectError(port, index, result);
            if (s.silent) e.slaves->SetSilent(port, true);
        }
        if (!e.slaves->Start()) std::printf("  %s: EtherCAT slaves not started\n", e.name.c_str());
        m_entries.push_back(std::move(e));
    }
}

void CEtherCatSlaveRun::Print() const
{
    for (const auto& e : m_entries)
        for (const auto& a : e.slaves->Accesses()) {
            const char* kind = a.command == ZemCmdWrite ? "write" : a.command == ZemCmdRead ? "read" : "readwrite";
            std::printf("  %s: EtherCAT slave %u %s 0x%X:0x%08X:%u\n", e.name.c_str(), a.port, kind, a.group,
                        a.offset, a.length);
            if (!a.data.empty()) PrintZemHex(a.data);
        }
}

}  // namespace host
