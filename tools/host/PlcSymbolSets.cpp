// orbalix-host plc, additional symbol sets: a symbol download file (header and tables, no extension)
// read as a set the host adds to the installed symbol data or removes from it, each an online change.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>
#include "framework/ByteOrder.h"
#include "sim/plc/SimPlcHost.h"
#include "symbols/ZemSymbolData.h"
#include "tools/host/HostCommands.h"
#include "tools/host/PlcCommand.h"

namespace host {

namespace {

constexpr size_t kSetHeader = 24;

// The host owns a set while the symbol data reads it: kept by file name until it is removed.
struct SymbolSets {
    std::map<std::string, std::vector<uint64_t>> held;
};

// The file's bytes in 8-byte aligned storage, when its header's table sizes fit the file.
bool LoadSet(const std::string& file, std::vector<uint64_t>& out)
{
    std::vector<uint8_t> bytes;
    if (!ReadInputFile(file, bytes)) return false;
    if (bytes.size() < kSetHeader ||
        kSetHeader + uint64_t(LoadLe32(bytes.data() + 4)) + LoadLe32(bytes.data() + 12) > bytes.size())
        return false;
    out.assign((bytes.size() + 7) / 8, 0);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return true;
}

bool AddSet(sim::CSimPlcHost& plc, SymbolSets& sets, const std::string& file)
{
    std::vector<uint64_t> set;
    if (sets.held.count(file) || !LoadSet(file, set)) {
        std::printf("  symbol set add %s -> %s\n", file.c_str(), sets.held.count(file) ? "added already" : "cannot read");
        return false;
    }
    const uint32_t r = plc.AddSymbolSet(reinterpret_cast<ZemAdditionalSymbolSet*>(set.data()));
    std::printf("  symbol set add %s -> result 0x%X\n", file.c_str(), r);
    if (!NotePlcRefusal(r)) sets.held[file] = std::move(set);
    return true;
}

// A file that was not added is passed as a set of its own, which the server does not hold.
bool RemoveSet(sim::CSimPlcHost& plc, SymbolSets& sets, const std::string& file)
{
    std::vector<uint64_t> other;
    const auto it = sets.held.find(file);
    if (it == sets.held.end() && !LoadSet(file, other)) {
        std::printf("  symbol set remove %s -> cannot read\n", file.c_str());
        return false;
    }
    std::vector<uint64_t>& set = it == sets.held.end() ? other : it->second;
    const uint32_t r = plc.RemoveSymbolSet(reinterpret_cast<ZemAdditionalSymbolSet*>(set.data()));
    std::printf("  symbol set remove %s -> result 0x%X\n", file.c_str(), r);
    if (!NotePlcRefusal(r) && it != sets.held.end()) sets.held.erase(it);
    return true;
}

} // namespace

const char kPlcSymbolSetUsage[] =
    "  --symbols-add FILE adds the tables of a symbol download file (without extension) as an\n"
    "  additional symbol set, --symbols-remove FILE removes the set added from it (both online changes)\n";

int ParseSymbolSetOption(const std::string& option, const std::string& value, std::vector<PlcStep>& steps,
                         std::shared_ptr<void>& state)
{
    if (option != "--symbols-add" && option != "--symbols-remove") return 0;
    if (!state) state = std::make_shared<SymbolSets>();
    auto sets = std::static_pointer_cast<SymbolSets>(state);
    if (option == "--symbols-add")
        steps.push_back([sets, value](PlcContext& c) { return AddSet(c.plc, *sets, value); });
    else
        steps.push_back([sets, value](PlcContext& c) { return RemoveSet(c.plc, *sets, value); });
    return 1;
}

}  // namespace host
