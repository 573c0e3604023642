// The scenario's EtherCAT slaves and terminals: started on the router before the components come up,
// and what reached them printed at the end of the run.
#include <cstdio>
#include "framework/ZemTypes.h"
#include "tools/host/RunCommand_Internal.h"

namespace host {

namespace {
// Request number under which the constructor stores the slaves' net id as the linked object's
// answer.
constexpr uint32_t kLinkedTerminalNetId = 110;
}  // namespace

// Builds one entry for each component that has slaves or terminals. Objects, errors, silent ports
// and terminals are all set up before Start, so the slaves come up with their answers in place.
// Print reads the runtime again, so it has to outlive this object.
CEtherCatSlaveRun::CEtherCatSlaveRun(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps)
    : m_runtime(runtime)
{
    for (const auto& c : comps) {
        // A component with terminals but no slaves still gets a slave server, since the terminals
        // take their requests through it.
        if (c.scenario->etherCatSlaves.empty() && c.scenario->terminals.empty()) continue;
        Entry e;
        e.name = c.scenario->name;
        e.slaves = std::make_unique<sim::CSimEtherCatSlaves>(runtime.Router(),
                                                             ComponentAddress(runtime, *c.scenario).netId);
        for (const auto& s : c.scenario->etherCatSlaves) {
            // A port of 0 means it is derived from the slot: slot 3 listens on
            // kSimEtherCatBasePort + 3.
            const uint16_t port = s.port ? s.port : uint16_t(sim::kSimEtherCatBasePort + s.slot);
            for (const auto& o : s.objects) e.slaves->SetObject(port, o.index, o.subindex, o.data);
            // Errors are keyed by index alone, while the objects above also need a subindex.
            for (const auto& [index, result] : s.errors) e.slaves->SetObjectError(port, index, result);
            if (s.silent) e.slaves->SetSilent(port, true);
        }
        if (!c.scenario->terminals.empty()) {
            // The terminals answer where the slaves do: the linked object names that net id (request 110).
            sim::CSimLinkedObject& linked = runtime.Io().LinkedObject();
            std::vector<sim::CSimLinkedObject::TerminalSlot> slots;
            // List order fixes the slot numbers used below. Sizes are passed times eight, so 2
            // input bytes become 16.
            for (const auto& t : c.scenario->terminals)
                slots.push_back({t.moduleIdent, t.submoduleIdent, t.inputBytes * 8, t.outputBytes * 8, t.placed,
                                 t.inputOffset, t.outputOffset, t.dataStep});
            linked.SetTerminalSlots(slots);
            const HuxNetId& id = e.slaves->NetId();
            linked.SetAnswer(kLinkedTerminalNetId, {0, std::vector<uint8_t>(id.b, id.b + sizeof id.b)});
            e.terminals = std::make_unique<sim::CSimTerminals>(runtime.Io().ProcessImageObject(), linked);
            // Slots count from 1: the first terminal (i = 0) is slot 1 and has the address
            // kSimTerminalHuxBase + 1. Port indexes p count from 0.
            for (size_t i = 0; i < c.scenario->terminals.size(); ++i) {
                const TerminalScenario& t = c.scenario->terminals[i];
                if (t.mailboxes) e.terminals->SetMailboxes(uint16_t(i + 1));
                if (!t.inputs.empty()) e.terminals->SetInputs(uint16_t(i + 1), t.inputs);
                const uint16_t hux = uint16_t(sim::kSimTerminalHuxBase + i + 1);
                for (size_t p = 0; p < t.portSettings.size(); ++p)
                    e.terminals->SetPortSettings(hux, uint32_t(p), t.portSettings[p]);
            }
            // Has to come before Start, so that the first request already finds the terminals
            // behind the slaves.
            e.terminals->ServeRequestsOf(*e.slaves);
            e.terminals->Attach(runtime.Driver());
        }
        // A failed start is only reported: the entry is kept and Print still goes through it.
        if (!e.slaves->Start()) std::printf("  %s: EtherCAT slaves not started\n", e.name.c_str());
        // The move hands over the pointers only. The slaves and terminals stay where they are in
        // memory, so the link made by ServeRequestsOf still holds.
        m_entries.push_back(std::move(e));
    }
}

// For each entry, prints the slave accesses first and then, if it has terminals, their dictionary
// writes, frames, output changes and settings. It changes nothing in the entries.
void CEtherCatSlaveRun::Print() const
{
    for (const auto& e : m_entries) {
        for (const auto& a : e.slaves->Accesses()) {
            // Without terminals, accesses to these two groups are printed like the others.
            if (e.terminals && (a.group == sim::kSimTerminalFrameGroup || a.group == sim::kSimTerminalSettingsGroup))
                continue;  // the terminals' own lines below
            const char* kind = a.command == ZemCmdWrite ? "write" : a.command == ZemCmdRead ? "read" : "readwrite";
            std::printf("  %s: EtherCAT slave %u %s 0x%X:0x%08X:%u\n", e.name.c_str(), a.port, kind, a.group,
                        a.offset, a.length);
            if (!a.data.empty()) PrintZemHex(a.data);
        }
        if (!e.terminals) continue;
        for (const auto& w : m_runtime.Io().LinkedObject().EntryWrites()) {
            std::printf("  %s: dictionary write module %u 0x%04X:%u access %u, %zu bytes\n", e.name.c_str(), w.module,
                        w.index, w.subindex, w.access, w.data.size());
            if (!w.data.empty()) PrintZemHex(w.data);
        }
        for (const auto& f : e.terminals->Frames()) {
            // Mailbox frames are identified by slot, the others by the terminal's address.
            if (f.mailbox)
                std::printf("  %s: terminal slot %u mailbox frame port %u, %zu bytes\n", e.name.c_str(), f.slot, f.port,
                            f.bytes.size());
            else
                std::printf("  %s: terminal %u frame 0xF603 port %u, %zu bytes\n", e.name.c_str(), f.hux, f.port,
                            f.bytes.size());
        }
        // Every value a slot's outputs took in the image: "terminal slot N outputs: 0a 0b".
        for (size_t slot = 1; slot <= m_runtime.Io().LinkedObject().TerminalSlots().size(); ++slot) {
            // Starts at 1 to match the slot numbers given in the constructor.
            for (const auto& outputs : e.terminals->OutputChanges(uint16_t(slot))) {
                std::printf("  %s: terminal slot %zu outputs:", e.name.c_str(), slot);
                for (uint8_t b : outputs) std::printf(" %02x", b);
                std::printf("\n");
            }
        }
        for (const auto& s : e.terminals->SettingsWritten())
            std::printf("  %s: terminal %u settings 0xF604:0x%08X\n", e.name.c_str(), s.hux, s.offset);
    }
}

}  // namespace host
