// orbalix-host plc, redundancy: snapshots of the PLC values written to a file by one host and compared
// with or applied to another's.
#include <cstdio>
#include <vector>
#include "sim/MemoryArchive.h"
#include "sim/plc/SimPlcHost.h"
#include "tools/host/PlcCommand.h"

namespace host {

namespace {

bool LoadBytes(const std::string& file, std::vector<uint8_t>& out, const char* what)
{
    sim::CSimMemoryArchive ar;
    if (!ar.Load(file)) {
        std::printf("  %s %s -> cannot read\n", what, file.c_str());
        return false;
    }
    out = ar.Bytes();
    return true;
}

// Pointers are checked, so the host relocates them into offsets another host can place.
bool SnapshotSave(sim::CSimPlcHost& plc, const std::string& file)
{
    uint32_t size = 0;
    plc.GetSnapshotSize(&size);
    std::vector<uint8_t> buffer(size);
    uint8_t* cursor = buffer.data();
    uint32_t left = size;
    const QvResult r = size ? plc.CreateSnapshot(&left, &cursor, true) : 0;
    buffer.resize(size - left);
    const bool saved = r == 0 && sim::CSimMemoryArchive(buffer).Save(file);
    std::printf("  snapshot save %s -> result 0x%X, %zu bytes%s\n", file.c_str(), r, buffer.size(),
                saved || r ? "" : " (not written)");
    return r == 0 && saved;
}

bool SnapshotApply(sim::CSimPlcHost& plc, const std::string& file)
{
    std::vector<uint8_t> b;
    if (!LoadBytes(file, b, "snapshot apply")) return false;
    uint32_t left = uint32_t(b.size());
    uint8_t* cursor = b.data();
    const QvResult r = plc.ApplySnapshot(&left, &cursor, 0);
    std::printf("  snapshot apply %s -> result 0x%X, version %u, %u bytes left\n", file.c_str(), r,
                plc.GetSymbolVersion(), left);
    return r == 0;
}

// The compare takes the values behind the version byte.
bool SnapshotCompare(sim::CSimPlcHost& plc, const std::string& file)
{
    std::vector<uint8_t> b;
    if (!LoadBytes(file, b, "snapshot compare")) return false;
    uint32_t left = b.empty() ? 0 : uint32_t(b.size() - 1);
    uint8_t* cursor = b.data() + (b.empty() ? 0 : 1);
    const QvResult r = b.empty() ? 0x98110705 : plc.ZemCompareSymbolsData(&left, &cursor, 0);
    std::printf("  snapshot compare %s -> result 0x%X, %u bytes left\n", file.c_str(), r, left);
    return true;
}

}  // namespace

int ParseRedundancyOption(const std::string& option, const std::string& value, std::vector<PlcStep>& steps)
{
    if (option == "--snapshot-save")
        steps.push_back([value](PlcContext& c) { return SnapshotSave(c.plc, value); });
    else if (option == "--snapshot-apply")
        steps.push_back([value](PlcContext& c) { return SnapshotApply(c.plc, value); });
    else if (option == "--snapshot-compare")
        steps.push_back([value](PlcContext& c) { return SnapshotCompare(c.plc, value); });
    else
        return 0;
    return 1;
}

const char kPlcRedundancyUsage[] =
    "  --snapshot-save FILE writes a redundancy snapshot (pointers relocated), --snapshot-apply FILE\n"
    "  applies one (values, symbol version and handles), --snapshot-compare FILE compares the values\n";

}  // namespace host
