// orbalix-host plc: a test PLC host (the module's symbol server) on the simulated router, given
// symbol downloads and ZEM requests in command-line order; results and data are printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "sim/MemoryArchive.h"
#include "sim/Logger.h"
#include "sim/MemoryService.h"
#include "sim/MessageRouter.h"
#include "sim/plc/SimPlcHost.h"
#include "symbols/ZemVariant.h"
#include "tools/host/HostCommands.h"
#include "tools/host/PlcCommand.h"
#include "tools/host/RunCommand_Internal.h"
#include "tools/host/ScenarioZemClient.h"

namespace host {

namespace {

constexpr uint32_t kIgSymbolDownload = 0xF00D;
constexpr uint32_t kIgSymbolDownloadImage = 0xF01C;
// Used both as the cycle of the client list and as the step of the virtual clock in RunFor, so the
// two stay equal.
constexpr uint32_t kPlcPeriod = 10000;                   // 1 ms in 100-ns units
constexpr uint64_t kPlcStartTime = 132998112000000000ull;  // 2022-06-16 00:00 UTC, 100-ns since 1601

// Hands status back, so that a caller can print the usage and return in one statement.
int PlcUsage(FILE* to, int status)
{
    std::fprintf(to,
                 "usage: orbalix-host plc [--memory IG:OFF:HEX]... [--download FILE] [--image FILE]\n"
                 "                        [--zem-read IG:IO:LEN] [--zem-write IG:IO:HEX] [--zem-rw IG:IO:LEN:DATA]...\n"
                 "                        [--object IG:OFF] [--pointer IG:OFF:TIG:TOFF]...\n"
                 "                        [--zem-call PATH:LEN:HEX]...\n"
                 "                        [--variant IG:OFF:TYPE:HEX]... [--persist-save FILE]\n"
                 "                        [--persist-restore FILE]... [--fingerprint]\n"
                 "                        [--snapshot-save|--snapshot-apply|--snapshot-compare FILE]...\n"
                 "                        [--state-save|--state-load|--state-compare FILE]... [--dump FILE]\n"
                 "                        [--zem-notify IG:IO:LEN:MODE:DELAY:CYCLE] [--zem-unnotify H]...\n"
                 "                        [--json TEXT|@FILE [--json-offset N] [--json-read LEN]]...\n"
                 "                        [--json-view TYPE@IG:OFF] [--json-attributes TYPE:FILTER]...\n"
                 "                        [--json-import TYPE@IG:OFF:TEXT] [--type-at IG:OFF:SIZE]\n"
                 "                        [--timestamp T]...\n"
                 "                        [--symbols-add FILE] [--symbols-remove FILE]...\n"
                 "                        [--virtual --for SECONDS]...\n"
                 "  runs a test PLC host (the module's symbol server) and makes the steps in command-line order;\n"
                 "  IG:IO numbers decimal or 0x-hex, echoed as typed; DATA hex bytes or \"text\"\n"
                 "  --download FILE a symbol download (0xF00D, written by tools/symgen/symgen.py), --image FILE\n"
                 "  a download image (0xF01C); --zem-read, --zem-write, --zem-rw: ZEM requests to the server;\n"
                 "  --zem-notify adds a device notification (delay and cycle in 100-ns units), --zem-unnotify\n"
                 "  deletes one; --for runs SECONDS of virtual time in 1-ms periods and prints each\n"
                 "  notification stream as hex and decoded (stamps from 2022-06-16 00:00 UTC on);\n"
                 "  --memory presets PLC memory of an index group before anything is sent;\n"
                 "  --object places a test PLC object (method table, state 5) there the same way;\n"
                 "  --pointer IG:OFF:TIG:TOFF places there the address this host gives TIG:TOFF;\n"
                 "  --variant IG:OFF:TYPE:HEX makes the variant there hold a TYPE value (once the download is in);\n"
                 "  --persist-save refreshes the persistent image (one lock) and writes the image, dereference\n"
                 "  and data type streams; --persist-restore restores both record streams with those types;\n"
                 "  --fingerprint prints the symbol-data fingerprint (MD5, hex);\n"
                 "  --zem-call takes a handle for PATH (0xF003), calls it by 0xF005 read-write with the\n"
                 "  input bytes and LEN answer bytes, and releases it (0xF006)\n"
                 "%s%s%s"
                 "exit status: 0 every step done and every request answered with result 0; 3 every step done,\n"
                 "  but the server refused a request (a ZEM or JSON request answered with a result other than 0,\n"
                 "  e.g. 0x70A for a refused download or 0x711 for a refused notification, a snapshot, state or\n"
                 "  symbol set not taken, a type not known, or a snapshot or state compare that found a\n"
                 "  difference); 1 a step failed (no answer, a file not read or written); 2 bad arguments\n",
                 kPlcRedundancyUsage, kPlcJsonUsage, kPlcSymbolSetUsage);
    return status;
}

// The options that take a value; --virtual, --fingerprint and --help take none.
bool IsPlcValueOption(const std::string& option)
{
    // This list must match the option branches in CommandPlc: an option that is missing here is
    // rejected as unknown before its branch is reached.
    static const char* const kOwn[] = {"--download", "--image",     "--zem-read",     "--zem-write",
                                       "--zem-rw",   "--memory",    "--object",       "--pointer",
                                       "--zem-call", "--zem-notify", "--zem-unnotify", "--for",
                                       "--variant",  "--persist-save", "--persist-restore"};
    for (const char* o : kOwn)
        if (option == o) return true;
    // The other parsers answer whether the option is theirs (their values are checked when given).
    std::vector<PlcStep> scratch;
    // The probes below get a throwaway step list and state, so asking about an option adds nothing
    // to the real run.
    std::shared_ptr<void> state;
    return ParseRedundancyOption(option, "", scratch) || ParseSymbolSetOption(option, "", scratch, state) ||
           CPlcJsonOptions::Takes(option);
}

// One request, printed in one piece once its answer is in. False when it got no answer; a refusal
// (a result other than 0) is counted for the exit status.
bool Send(CZemClient& zem, const HuxAddr& target, const ZemRequest& r)
{
    const char* kind = r.kind == ZemRequest::Kind::Write ? "write" : r.kind == ZemRequest::Kind::Read ? "read" : "rw";
    std::string line = "  " + ZemRequestText(r, kind);
    ZemAnswer a;
    switch (r.kind) {
        case ZemRequest::Kind::Write:
            a = zem.Write(target, r.indexGroup, r.indexOffset, r.data);
            break;
        case ZemRequest::Kind::Read:
            a = zem.Read(target, r.indexGroup, r.indexOffset, r.length);
            break;
        case ZemRequest::Kind::ReadWrite:
            a = zem.ReadWrite(target, r.indexGroup, r.indexOffset, r.length, r.data);
            break;
        // Notifications go through AddNotify and DeleteNotify; one that arrives here fails the
        // step without sending anything.
        case ZemRequest::Kind::Notify:
        case ZemRequest::Kind::Unnotify:
            return false;
    }
    if (!a.received) {
        PrintWhole(line + " -> no answer\n");
        return false;
    }
    Appendf(line, " -> result 0x%X", a.result);
    // A write has no answer data, so neither a byte count nor a hex dump is printed for it.
    if (r.kind != ZemRequest::Kind::Write) Appendf(line, ", %zu bytes", a.data.size());
    if (a.result) {
        if (const char* text = ZemResultText(a.result)) Appendf(line, " (%s)", text);
        // The step still counts as done: the refusal is remembered apart and turns exit status 0
        // into 3 at the end of CommandPlc.
        NoteZemRefused();
    }
    line += '\n';
    if (r.kind != ZemRequest::Kind::Write) AppendZemHex(line, a.data);
    PrintWhole(line);
    return true;
}

// Image, dereference records and data types, as a host archives them after a locked refresh.
// "fingerprint " and the 16 bytes in hex, or the result that refused it.
bool Fingerprint(sim::CSimPlcHost& plc)
{
    uint8_t digest[16];
    const QvResult r = plc.GetSymbolDataFingerprint(digest);
    if (r) {
        std::printf("fingerprint -> result 0x%X\n", r);
        NoteZemRefused();
        // A refused fingerprint is a step that was done, so it answers true and shows up through
        // the refusal count.
        return true;
    }
    std::printf("fingerprint ");
    for (uint8_t b : digest) std::printf("%02x", b);
    std::printf("\n");
    return true;
}

// The variant at r's place takes a value of the named type; the bytes must cover the type exactly. A
// type the server does not know is its refusal; no variant there or bytes that do not fit fail the step.
bool FillVariant(sim::CSimPlcHost& plc, const std::string& type, const ZemRequest& r)
{
    ZemGuid guid{};
    uint32_t size = 0;
    // Goes in as the size wanted and is tested again after the lookup, so a place with too little
    // room for a whole variant is not written.
    uint32_t room = kZemVariantSize;
    auto* v = static_cast<CZemVariant*>(plc.LookupDataPtr(r.indexGroup, r.indexOffset, &room, nullptr));
    const bool placed = v && room >= kZemVariantSize;
    const uint32_t known = plc.GetDataTypeSizeByName(type.c_str(), &guid, &size);
    // The size must match exactly: a type of 4 bytes takes 8 hex digits, and 6 or 10 digits are
    // refused.
    const bool ok = placed && known == 0 && size == r.data.size();
    if (ok) v->InitFromType(guid, size, r.data.data(), 1, false);
    std::printf("  variant 0x%X:%u %s -> %s\n", r.indexGroup, r.indexOffset, type.c_str(), ok ? "set" : "refused");
    // With a variant in place, an unknown type is noted as a refusal and the step counts as done
    // (exit status 3). Known type but wrong byte count: known is 0, NotePlcRefusal answers false
    // and the step fails (exit status 1). Without a variant the test stops at placed, so no
    // refusal is noted.
    return ok || (placed && NotePlcRefusal(known));
}

// Writes image, dereference records and data types in that order, which PersistRestore relies on
// to find the types. A refused refresh is noted, yet the file is still written; the step fails
// only when the file cannot be saved.
bool PersistSave(sim::CSimPlcHost& plc, const std::string& file)
{
    const QvResult r = plc.UpdatePersistentData(1, &plc, sim::CSimPlcHost::RefreshLock, sim::CSimPlcHost::RefreshUnlock);
    // The file is written before the next refresh or download: the image need not be copied first.
    sim::CSimMemoryArchive ar;
    // The blocks are shared instead of copied, so nothing may change the image between the write
    // calls and Save.
    ar.ShareBlocks(true);
    plc.WritePersistentImage(&ar);
    plc.WritePersistentDerefRecords(&ar);
    plc.WritePersistentDataTypes(&ar);
    const bool saved = ar.Save(file);
    std::printf("  persist save %s -> result 0x%X, %zu bytes%s\n", file.c_str(), r, ar.Size(),
                saved ? "" : " (not written)");
    NotePlcRefusal(r);
    return saved;
}

// The data types lie behind the two record streams, each led by its count and length.
bool PersistRestore(sim::CSimPlcHost& plc, const std::string& file)
{
    std::vector<uint8_t> bytes;
    if (!ReadInputFile(file, bytes)) {
        std::printf("  persist restore %s -> cannot read\n", file.c_str());
        return false;
    }
    sim::CSimMemoryArchive ar(std::move(bytes));
    const std::vector<uint8_t>& b = ar.Bytes();
    uint64_t types = 0;
    // Skips two streams, each a 4-byte count, a 4-byte length and that many bytes. With lengths 20
    // and 12 the offset goes 0, 28, 48, and the types start at byte 48. When fewer than 8 bytes
    // are left for a header, the offset becomes the file size. The sum is 64 bits wide, so a large
    // 32-bit length cannot wrap it.
    for (int stream = 0; stream < 2; ++stream)
        types = types + 8 <= b.size() ? types + 8 + LoadLe32(b.data() + types + 4) : b.size();
    // A length that points past the end is cut to the file size, which gives an empty type archive
    // instead of an iterator beyond the buffer.
    sim::CSimMemoryArchive typeArchive(
        std::vector<uint8_t>(b.begin() + std::ptrdiff_t(types < b.size() ? types : b.size()), b.end()));
    ZemSymbolData* stored = nullptr;
    const bool haveTypes = plc.ReadPersistentDataTypes(&typeArchive, &stored);
    uint8_t result = 0;
    plc.RestorePersistentStream(&ar, &result, 1, stored);
    // The types are lent to the restore above, so they are freed after it and not before.
    if (stored) plc.FreeSymbolData(&stored);
    static const char* const kResults[] = {"none restored", "all restored", "some restored"};
    std::printf("  persist restore %s -> result %u (%s)%s\n", file.c_str(), result, result < 3 ? kResults[result] : "?",
                haveTypes ? "" : ", no stored types");
    return true;
}

// A call by path: a handle for the path (0xF003), the call by 0xF005 read-write, the handle released.
bool Call(CZemClient& zem, const HuxAddr& target, const std::vector<uint8_t>& path, ZemRequest call)
{
    const ZemAnswer h = zem.ReadWrite(target, 0xF003, 0, 4, path);
    std::string line;
    Appendf(line, "  call %.*s -> handle result 0x%X\n", int(path.size()), reinterpret_cast<const char*>(path.data()),
            h.result);
    PrintWhole(line);
    if (h.received && h.result) NoteZemRefused();
    // Zero stands for no usable handle: the request was refused, or its answer is shorter than 4
    // bytes.
    const uint32_t handle = h.result || h.data.size() < 4 ? 0 : LoadLe32(h.data.data());
    // A refusal is a finished step, already noted above. No answer, or result 0 without a usable
    // handle, is a failed one.
    if (!handle) return h.received && h.result;
    // The request was parsed with group 0xF005 and offset 0 as a placeholder; the handle takes the
    // place of that offset.
    call.indexOffset = handle;
    // Handles print in hex, as they do where they are typed.
    call.offsetText.clear();
    Appendf(call.offsetText, "0x%08X", handle);
    const bool ok = Send(zem, target, call);
    // The handle is released whether or not the call succeeded, and this answer does not affect
    // the step. It is sent low byte first: 0x00001234 goes out as 34 12 00 00.
    zem.Write(target, 0xF006, 0, {uint8_t(handle), uint8_t(handle >> 8), uint8_t(handle >> 16), uint8_t(handle >> 24)});
    return ok;
}

// The stream layout: u32 stamps, per stamp {u64 time, u32 samples, per sample {u32 handle, u32 size,
// data}}. Counts and sizes are checked against the bytes received.
void PrintNotification(const ZemNotification& n)
{
    std::printf("  notification invoke %u: stream %u bytes\n", n.invokeId, n.streamLength);
    PrintZemHex(n.stream);
    const std::vector<uint8_t>& s = n.stream;
    // The position never passes the end of the bytes, so the unsigned size minus at below cannot
    // wrap. A stream shorter than 4 bytes gives 0 stamps and the loop is not entered. One stamp
    // with one 2-byte sample takes 4 + 12 + 8 + 2 = 26 bytes.
    size_t at = 4;
    const uint32_t stamps = s.size() >= 4 ? LoadLe32(s.data()) : 0;
    for (uint32_t i = 0; i < stamps; ++i) {
        if (s.size() - at < 12) break;
        const uint64_t time = LoadLe64(s.data() + at);
        const uint32_t samples = LoadLe32(s.data() + at + 8);
        at += 12;
        for (uint32_t k = 0; k < samples && s.size() - at >= 8; ++k) {
            const uint32_t handle = LoadLe32(s.data() + at), size = LoadLe32(s.data() + at + 4);
            at += 8;
            // The 8 header bytes were checked by the loop condition; the data needs its own check,
            // as size comes from the stream.
            if (s.size() - at < size) break;
            std::printf("    stamp %llu handle %u:", static_cast<unsigned long long>(time), handle);
            for (uint32_t b = 0; b < size; ++b) std::printf(" %02x", s[at + b]);
            std::printf("\n");
            at += size;
        }
    }
}

// Precondition: r.data holds at least 32 bytes, the attribute block that is copied and sent as it
// stands. A refusal is noted and the step counts as done; a missing answer fails it.
bool AddNotify(CZemClient& zem, const HuxAddr& target, const ZemRequest& r)
{
    uint8_t attrib[32] = {};
    std::memcpy(attrib, r.data.data(), 32);
    const ZemAnswer a = zem.AddNotification(target, r.indexGroup, r.indexOffset, attrib);
    std::string line = "  zem notify " + ZemAddressText(r);
    if (!a.received) {
        PrintWhole(line + " -> no answer\n");
        return false;
    }
    // A refused notification has no handle.
    Appendf(line, " -> result 0x%X", a.result);
    // The handle is the number to give to --zem-unnotify. An answer that is not exactly 4 bytes
    // long prints as handle 0.
    if (!a.result) Appendf(line, ", handle %u", a.data.size() == 4 ? LoadLe32(a.data.data()) : 0);
    line += "\n";
    PrintWhole(line);
    if (a.result) NoteZemRefused();
    return true;
}

// The handle to delete travels in r.indexOffset; the other request fields do not reach the server.
bool DeleteNotify(CZemClient& zem, const HuxAddr& target, const ZemRequest& r)
{
    const ZemAnswer a = zem.DeleteNotification(target, r.indexOffset);
    std::string line = "  " + ZemRequestText(r, "unnotify");
    if (!a.received) {
        PrintWhole(line + " -> no answer\n");
        return false;
    }
    Appendf(line, " -> result 0x%X\n", a.result);
    PrintWhole(line);
    if (a.result) NoteZemRefused();
    return true;
}

// Virtual time in 1-ms periods: the host's period hook runs once per period.
bool RunFor(sim::CSimPlcHost& plc, uint64_t* pNow, double seconds)
{
    // Rounds to the nearest period: 0.25 seconds gives 250 periods and moves the clock by
    // 2,500,000 units, and 0.0004 seconds gives none. CommandPlc has already limited seconds to 0
    // through 3600, so the conversion stays in range.
    const uint64_t periods = uint64_t(seconds * 1000 + 0.5);
    for (uint64_t k = 0; k < periods; ++k) {
        plc.SetTime(*pNow);
        plc.RunPeriod(*pNow);
        *pNow += kPlcPeriod;
    }
    // The loop leaves the clock one period past the last one run. Setting it here lets the
    // following steps see the end time, and a later --for goes on from there.
    plc.SetTime(*pNow);
    std::printf("  ran %llu periods\n", static_cast<unsigned long long>(periods));
    return true;
}

} // namespace

// Answers true for a refusal, not for success. FillVariant uses that as its step result, since a
// refused step still counts as done.
bool NotePlcRefusal(uint32_t result)
{
    if (result) NoteZemRefused();
    return result != 0;
}

// Works in two passes. The arguments are first turned into a list of steps, so a bad command line
// ends before a router or host exists. Then the services and the host are started, memory,
// pointers and objects are placed, and the steps run in command-line order. The placed items come
// before all steps, wherever they stood among the arguments.
int CommandPlc(const std::vector<std::string>& args)
{
    std::vector<PlcStep> steps;
    std::vector<ZemRequest> presets;
    std::vector<ZemRequest> objects;
    std::vector<std::pair<ZemRequest, ZemRequest>> pointers;  // place, target
    CPlcJsonOptions json;
    std::shared_ptr<void> symbolSets;
    bool virtualTime = false;
    bool variants = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // Arguments are taken from left to right, so a bad one before --help still ends with
        // status 2.
        if (args[i] == "--help" || args[i] == "-h") return PlcUsage(stdout, 0);
        if (args[i] == "--virtual") {
            virtualTime = true;
            continue;
        }
        if (args[i] == "--fingerprint") {
            steps.push_back([](PlcContext& c) { return Fingerprint(c.plc); });
            continue;
        }
        // The rfind from position 0 tests whether the argument starts with two dashes.
        if (args[i].rfind("--", 0) != 0) return BadArgument("plc", "unexpected argument " + args[i]);
        if (!IsPlcValueOption(args[i])) return BadArgument("plc", "unknown option " + args[i]);
        if (i + 1 >= args.size()) return BadArgument("plc", args[i] + " needs a value");
        const std::string& option = args[i];
        // Moves on to the value, which is taken whatever it looks like, even with leading dashes.
        // Both references stay valid because args does not change.
        const std::string& value = args[++i];
        if (ParseRedundancyOption(option, value, steps)) continue;
        if (ParseSymbolSetOption(option, value, steps, symbolSets)) continue;
        // Zero means the option belongs to another parser and falls through to the branches below.
        // A positive answer means it was taken; of the negative ones, an unreadable file is a
        // failed step (1) and the rest are bad arguments (2).
        if (const int taken = json.Parse(option, value, steps)) {
            if (taken > 0) continue;
            if (taken == CPlcJsonOptions::kUnreadable) return 1;
            std::fprintf(stderr, "orbalix-host: bad %s %s\n", option.c_str(), value.c_str());
            return 2;
        }
        ZemRequest r;
        bool ok = false;
        if (option == "--download" || option == "--image") {
            r.kind = ZemRequest::Kind::Write;
            // Both options become an ordinary write request that differs in its index group. The
            // file is read now, so later changes to it do not affect the step.
            r.indexGroup = option == "--download" ? kIgSymbolDownload : kIgSymbolDownloadImage;
            // A file that cannot be read is a failed step, not a bad command line.
            if (!ReadInputFile(value, r.data)) return 1;
            ok = true;
        } else if (option == "--zem-read") {
            ok = ParseZemReadOption(value, r);
        } else if (option == "--memory") {
            ok = ParseZemWriteOption(value, r);
            if (ok) {
                presets.push_back(r);
                continue;
            }
        } else if (option == "--object") {
            // An object has a place but no length, so a zero length is added to reuse the read
            // parser: 0x10:16 is parsed as 0x10:16:0.
            ok = ParseZemReadOption(value + ":0", r);
            if (ok) {
                objects.push_back(r);
                continue;
            }
        } else if (option == "--pointer") {
            // Finds the second colon, which parts place from target. The value 0x10:16:0x20:64 is
            // parsed as 0x10:16:8 and 0x20:64:1, the added lengths being the 8 bytes of an address
            // and one byte at the target. Without any colon the inner search gives npos, adding 1
            // wraps to 0, and the outer search fails as well.
            const auto mid = value.find(':', value.find(':') + 1);
            ZemRequest target;
            ok = mid != std::string::npos && ParseZemReadOption(value.substr(0, mid) + ":8", r) &&
                 ParseZemReadOption(value.substr(mid + 1) + ":1", target);
            if (ok) {
                pointers.push_back({r, target});
                continue;
            }
        } else if (option == "--zem-call") {
            // Splits from the right, so the path itself may contain colons. MAIN.Run:4:0102 gives
            // the path MAIN.Run, and the parser gets 0xF005:0:4:0102. An empty path is refused by
            // the test that mid is above 0.
            const auto last = value.rfind(':');
            const auto mid = last == std::string::npos ? last : value.rfind(':', last - 1);
            ok = mid != std::string::npos && mid > 0 &&
                 ParseZemReadWriteOption("0xF005:0:" + value.substr(mid + 1), r);
            if (ok) {
                const std::vector<uint8_t> path(value.begin(), value.begin() + long(mid));
                steps.push_back([path, r](PlcContext& c) { return Call(c.zem, c.target, path, r); });
                continue;
            }
        } else if (option == "--zem-notify") {
            ok = ParseZemNotifyOption(value, r);
            if (ok) {
                steps.push_back([r](PlcContext& c) { return AddNotify(c.zem, c.target, r); });
                continue;
            }
        } else if (option == "--zem-unnotify") {
            // A value that sets a station is refused, because the step sends to the one host
            // started here.
            ok = ParseZemUnnotifyOption(value, r) && r.station < 0;
            if (ok) {
                steps.push_back([r](PlcContext& c) { return DeleteNotify(c.zem, c.target, r); });
                continue;
            }
        } else if (option == "--for") {
            char* end = nullptr;
            const double seconds = std::strtod(value.c_str(), &end);
            // The whole value must be a number from 0 to 3600; a NaN fails the comparisons. As
            // virtualTime is set while parsing, --virtual has to stand before the first --for.
            ok = virtualTime && end && !*end && seconds >= 0 && seconds <= 3600;
            if (!virtualTime) std::fprintf(stderr, "orbalix-host: --for needs --virtual before it\n");
            if (ok) {
                steps.push_back([seconds](PlcContext& c) { return RunFor(c.plc, c.now, seconds); });
                continue;
            }
        } else if (option == "--variant") {
            // IG:OFF:TYPE:HEX, the type name between the second and the last colon.
            const auto second = value.find(':', value.find(':') + 1);
            const auto last = value.rfind(':');
            // The type name must not be empty, and with just two colons last equals second and the
            // value is refused. For 0x10:8:DINT:01000000 the type is DINT and the write parser
            // gets 0x10:8:01000000.
            ok = second != std::string::npos && last > second + 1 &&
                 ParseZemWriteOption(value.substr(0, second + 1) + value.substr(last + 1), r);
            if (ok) {
                const std::string type = value.substr(second + 1, last - second - 1);
                steps.push_back([type, r](PlcContext& c) { return FillVariant(c.plc, type, r); });
                variants = true;
                continue;
            }
        } else if (option == "--persist-save") {
            steps.push_back([value](PlcContext& c) { return PersistSave(c.plc, value); });
            continue;
        } else if (option == "--persist-restore") {
            steps.push_back([value](PlcContext& c) { return PersistRestore(c.plc, value); });
            continue;
        } else if (option == "--zem-write") {
            ok = ParseZemWriteOption(value, r);
        } else if (option == "--zem-rw") {
            ok = ParseZemReadWriteOption(value, r);
        } else {
            return BadArgument("plc", "unknown option " + option);
        }
        if (!ok) {
            std::fprintf(stderr, "orbalix-host: bad %s %s\n", option.c_str(), value.c_str());
            return 2;
        }
        // Reached by downloads, images and plain reads, writes and read-writes; the other options
        // have added their own step or list entry and continued.
        steps.push_back([r](PlcContext& c) { return Send(c.zem, c.target, r); });
    }

    sim::CSimMessageRouter router;
    sim::CSimLogger logger(router);
    logger.Start();
    int rc = 0;
    // The memory service outlives the host, which returns its pools when it goes.
    sim::CSimMemoryService memory(router);
    if (!memory.Start()) {
        std::fprintf(stderr, "orbalix-host: the memory service could not register on the router\n");
        return 1;
    }
    {
        sim::CSimPlcHost plc(router);
        if (!plc.IsRegistered()) {
            std::fprintf(stderr, "orbalix-host: the PLC host could not register on the router\n");
            return 1;
        }
        // A place outside PLC memory is treated as a bad argument, status 2, although it can be
        // noticed only now that the host exists.
        for (const auto& m : presets) {
            if (!plc.PresetMemory(m.indexGroup, m.indexOffset, m.data)) {
                std::fprintf(stderr, "orbalix-host: no PLC memory at 0x%X:%u for %zu bytes\n", m.indexGroup,
                             m.indexOffset, m.data.size());
                return 2;
            }
        }
        // Runs after the presets, so a pointer wins over preset bytes at the same place. The
        // address is looked up in this process and stored as 8 bytes, low byte first; a target
        // that has no address stops the run before any step.
        for (const auto& [place, target] : pointers) {
            uint32_t one = 1;
            const void* address = plc.LookupDataPtr(target.indexGroup, target.indexOffset, &one, nullptr);
            std::vector<uint8_t> bytes(8);
            StoreLe64(bytes.data(), reinterpret_cast<uintptr_t>(address));
            if (!address || !plc.PresetMemory(place.indexGroup, place.indexOffset, bytes)) {
                std::fprintf(stderr, "orbalix-host: no pointer from 0x%X:%u to 0x%X:%u\n", place.indexGroup,
                             place.indexOffset, target.indexGroup, target.indexOffset);
                return 2;
            }
        }
        // Placed last, so an object overwrites preset bytes or pointers that overlap it.
        for (const auto& o : objects) {
            if (!plc.PlacePlcObject(o.indexGroup, o.indexOffset, 5)) {
                std::fprintf(stderr, "orbalix-host: no PLC memory for an object at 0x%X:%u\n", o.indexGroup,
                             o.indexOffset);
                return 2;
            }
        }
        CZemClient zem(router);
        const HuxAddr target = plc.Address();
        std::printf("plc host on port %u\n", target.port);
        // One client list beside list 0, for a 1-ms task.
        plc.CreateClientArrays(kPlcPeriod, 1);
        uint64_t now = kPlcStartTime;
        plc.SetTime(now);
        // Set before the first step, so that streams are printed from the first notification on.
        zem.SetNotificationHandler(PrintNotification);
        // The clock is passed by address, because each --for step moves it on for the steps after
        // it.
        PlcContext context{plc, zem, target, &now};
        // A failed step does not stop the run: the remaining steps are still made, and the status
        // stays 1.
        for (const auto& step : steps)
            if (!step(context)) rc = 1;
        // A failed step outranks a refusal: 3 is given only when all steps were done.
        if (rc == 0 && ZemRefusals()) rc = kExitRefused;
        // Values the variants own go back before the host does.
        if (variants) plc.ClearPlcVariants();
        std::printf("memory service: %u pool requests, %zu blocks lent\n", memory.Requests(), memory.LiveBlocks());
    }
    // Printed again after the scope has destroyed the host, to show whether it gave its pools
    // back; a number above 0 means blocks are still lent.
    std::printf("memory service: %zu blocks lent after the host stopped\n", memory.LiveBlocks());
    logger.Stop();
    return rc;
}

} // namespace host
