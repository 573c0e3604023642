// orbalix-host plc, redundancy: snapshots of the PLC values and the server's runtime state written to
// a file by one host and compared with or applied to another's, and both listed as JSON.
#include <cstdio>
#include <fstream>
#include <vector>
#include "platform/ResultCodes.h"
#include "sim/MemoryArchive.h"
#include "sim/plc/SimPlcHost.h"
#include "symbolsvc/JsonLibWriter.h"
#include "tools/host/HostCommands.h"
#include "tools/host/PlcCommand.h"
#include "tools/host/RunCommand_Internal.h"

namespace host {

namespace {

// Moves snapshots and runtime state between files and the PLC host, one queued step per option.
// Each host call gets a cursor into a byte buffer and a count of the bytes left, and what remains
// in that count shows how much was used. Refusals go through NotePlcRefusal and do not fail the
// step. Saves and the dump fail when their file was not written, the other steps when their file
// cannot be read.
bool LoadBytes(const std::string& file, std::vector<uint8_t>& out, const char* what)
{
    if (ReadInputFile(file, out)) return true;
    std::printf("  %s %s -> cannot read\n", what, file.c_str());
    return false;
}

// Pointers are checked, so the host relocates them into offsets another host can place.
bool SnapshotSave(sim::CSimPlcHost& plc, const std::string& file)
{
    uint32_t size = 0;
    plc.GetSnapshotSize(&size);
    std::vector<uint8_t> buffer(size);
    uint8_t* cursor = buffer.data();
    uint32_t left = size;
    // With nothing to save the call is skipped and counts as result 0, so an empty file is
    // written.
    const QvResult r = size ? plc.CreateSnapshot(&left, &cursor, true) : 0;
    // Keeps only the bytes used: a size of 100 with 4 left gives a file of 96.
    buffer.resize(size - left);
    const bool saved = r == 0 && sim::CSimMemoryArchive(buffer).Save(file);
    std::printf("  snapshot save %s -> result 0x%X, %zu bytes%s\n", file.c_str(), r, buffer.size(),
                saved || r ? "" : " (not written)");
    // True for a refusal, which is already counted, or for a written file. Only a snapshot that
    // was made but not written fails the step.
    return NotePlcRefusal(r) || saved;
}

// Passes the whole file, including the version byte that SnapshotCompare skips. The symbol version
// is read after the call, so the line shows the one in force once the apply is done.
bool SnapshotApply(sim::CSimPlcHost& plc, const std::string& file)
{
    std::vector<uint8_t> b;
    if (!LoadBytes(file, b, "snapshot apply")) return false;
    uint32_t left = uint32_t(b.size());
    uint8_t* cursor = b.data();
    const QvResult r = plc.ApplySnapshot(&left, &cursor, 0);
    std::printf("  snapshot apply %s -> result 0x%X, version %u, %u bytes left\n", file.c_str(), r,
                plc.GetSymbolVersion(), left);
    NotePlcRefusal(r);
    return true;
}

// The compare takes the values behind the version byte.
bool SnapshotCompare(sim::CSimPlcHost& plc, const std::string& file)
{
    std::vector<uint8_t> b;
    if (!LoadBytes(file, b, "snapshot compare")) return false;
    // A file of 97 bytes gives 96 bytes from b[1] on. Without the test an empty file would wrap
    // the count to 4294967295.
    uint32_t left = b.empty() ? 0 : uint32_t(b.size() - 1);
    uint8_t* cursor = b.data() + (b.empty() ? 0 : 1);
    // An empty file never reaches the host; it gets an invalid size result and is counted like a
    // refusal.
    const QvResult r = b.empty() ? qv::QV_E_INVALIDSIZE : plc.ZemCompareSymbolsData(&left, &cursor, 0);
    std::printf("  snapshot compare %s -> result 0x%X, %u bytes left\n", file.c_str(), r, left);
    NotePlcRefusal(r);
    return true;
}

// Unlike the snapshot's, the size query has a result that is checked here: when it refuses,
// SaveState is not called and no file is written.
bool StateSave(sim::CSimPlcHost& plc, const std::string& file)
{
    uint32_t size = 0;
    QvResult r = plc.GetStateSize(&size, 0);
    std::vector<uint8_t> buffer(size);
    uint8_t* cursor = buffer.data();
    uint32_t left = size;
    if (!r) r = plc.SaveState(&left, &cursor, 0);
    const bool saved = r == 0 && sim::CSimMemoryArchive(buffer).Save(file);
    std::printf("  state save %s -> result 0x%X, %u bytes%s\n", file.c_str(), r, size - left,
                saved || r ? "" : " (not written)");
    return NotePlcRefusal(r) || saved;
}

// load: true loads, false compares.
bool StateUse(sim::CSimPlcHost& plc, const std::string& file, bool load)
{
    const char* what = load ? "state load" : "state compare";
    std::vector<uint8_t> b;
    if (!LoadBytes(file, b, what)) return false;
    // Both calls start at the file's first byte; there is no version byte to skip as in a snapshot
    // compare.
    uint32_t left = uint32_t(b.size());
    uint8_t* cursor = b.data();
    const QvResult r = load ? plc.LoadState(&left, &cursor) : plc.CompareState(&left, &cursor);
    std::printf("  %s %s -> result 0x%X, %u bytes left\n", what, file.c_str(), r, left);
    // A compare that finds a difference answers like a refused request.
    NotePlcRefusal(r);
    // A difference leaves the step successful and shows only in the printed result and the refusal
    // count.
    return true;
}

// The snapshot's layout and the runtime state listed as one JSON array.
bool Dump(sim::CSimPlcHost& plc, const std::string& file)
{
    uint32_t snapSize = 0, stateSize = 0;
    plc.GetSnapshotSize(&snapSize);
    plc.GetStateSize(&stateSize, 0);
    // One buffer takes the snapshot and then the state. The sum is made in 64 bits so that two
    // large sizes cannot wrap, and the extra byte keeps the buffer from being empty when both are
    // 0.
    std::vector<uint8_t> room(uint64_t(snapSize) + stateSize + 1);
    rapidjson::StringBuffer text;
    CJsonLibWriter w(text);
    w.StartArray();
    uint8_t* cursor = room.data();
    uint32_t left = snapSize;
    QvResult r = snapSize ? plc.CreateSnapshotWithDump(&left, &cursor, &w) : 0;
    uint32_t stateLeft = stateSize;
    // Uses the cursor as the snapshot call left it, so the snapshot must come first. It is skipped
    // when that call was refused.
    if (!r) r = plc.DumpStateJson(&stateLeft, snapSize, &cursor, &w);
    w.EndArray();
    bool written = false;
    // The file is opened only after both calls succeeded, so a refused dump leaves an existing
    // file as it was.
    if (!r) {
        std::ofstream out(file, std::ios::binary);
        written = bool(out << text.GetString() << "\n");
    }
    std::printf("  dump %s -> result 0x%X, %zu bytes%s\n", file.c_str(), r, text.GetSize(),
                written || r ? "" : " (not written)");
    return NotePlcRefusal(r) || written;
}

}  // namespace

// Each closure holds its own copy of the file name and opens the file only when it runs. A
// --snapshot-compare can therefore read what a --snapshot-save earlier on the same command line
// wrote.
int ParseRedundancyOption(const std::string& option, const std::string& value, std::vector<PlcStep>& steps)
{
    if (option == "--snapshot-save")
        steps.push_back([value](PlcContext& c) { return SnapshotSave(c.plc, value); });
    else if (option == "--snapshot-apply")
        steps.push_back([value](PlcContext& c) { return SnapshotApply(c.plc, value); });
    else if (option == "--snapshot-compare")
        steps.push_back([value](PlcContext& c) { return SnapshotCompare(c.plc, value); });
    else if (option == "--state-save")
        steps.push_back([value](PlcContext& c) { return StateSave(c.plc, value); });
    else if (option == "--state-load")
        steps.push_back([value](PlcContext& c) { return StateUse(c.plc, value, true); });
    else if (option == "--state-compare")
        steps.push_back([value](PlcContext& c) { return StateUse(c.plc, value, false); });
    else if (option == "--dump")
        steps.push_back([value](PlcContext& c) { return Dump(c.plc, value); });
    else
        return 0;
    return 1;
}

// A const at namespace scope is local to its source file by default; the extern declaration in
// PlcCommand.h is what lets other files link to it.
const char kPlcRedundancyUsage[] =
    "  --snapshot-save FILE writes a redundancy snapshot (pointers relocated), --snapshot-apply FILE\n"
    "  applies one (values, symbol version and handles), --snapshot-compare FILE compares the values;\n"
    "  --state-save FILE writes the runtime state (dynamic handles, free list, watch clients),\n"
    "  --state-load FILE replaces this host's with it, --state-compare FILE compares;\n"
    "  --dump FILE lists the snapshot layout and the runtime state as one JSON array\n";

}  // namespace host
