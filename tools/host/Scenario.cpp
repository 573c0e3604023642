/*
 * Reads a JSON scenario into a Scenario and the text forms of ZEM requests into ZemRequest
 * objects. ParseScenario limits the nesting, lets rapidjson parse the text and walks the tree from
 * components through stations, devices and modules to submodules. Each level hands down its path
 * as the text "where"; Fail throws with that path, and ParseScenario turns the exception into the
 * caller's error text. Checks between components run after the last one is parsed, and the result
 * reaches the caller only if they pass. Scenario entries and the public option parsers share the
 * same splitting of request texts.
 */
#include "tools/host/Scenario.h"
#include "tools/host/BoundedFile.h"
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "sim/MessageRouter.h"
#include "sim/SimAdapter.h"
#include "sim/SimTerminals.h"

namespace host {

// The whole text must be one number: "0x1F" gives 31, "010" gives 10, while "", "-5" and "12x"
// fail. On failure out may already have been written ("12x" leaves 12 there), so callers must look
// at the result first.
bool ParseNumberText(const std::string& text, uint64_t& out)
{
    // Decimal or 0x-hex only: strtoull's own base 0 would take "010" as octal 8, and its leading white
    // space and signs are not numbers either.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(*digits)) : std::isdigit(static_cast<unsigned char>(*digits))))
        return false;
    // strtoull reports a value beyond 64 bits only through errno and does not clear it on success,
    // so an old error would make a good number fail.
    errno = 0;
    char* end = nullptr;
    out = std::strtoull(digits, &end, hex ? 16 : 10);
    return errno == 0 && end && *end == 0;
}

namespace {

// The result -1 stands for any other character; it cannot be mistaken for a digit, whose value is
// 0 to 15.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex bytes, with an optional 0x and '-', '.' or ' ' between whole bytes.
bool ParseHexBytes(std::string text, std::vector<uint8_t>& out)
{
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) text = text.substr(2);
    // Holds the first digit of a pair, or -1 between bytes. For "1A-2B" the 1 waits here, A
    // completes 0x1A, and the separator is accepted because nothing is waiting; "1-A2B" fails at
    // the separator. Bytes are appended to out, which is not cleared, so callers pass an empty
    // vector. Text without digits succeeds with no bytes; a caller that needs data has to test for
    // that.
    int high = -1;
    for (char c : text) {
        if (c == '-' || c == '.' || c == ' ') {
            if (high >= 0) return false;  // separators only between whole bytes
            continue;
        }
        const int d = HexDigit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(uint8_t(high << 4 | d));
            high = -1;
        }
    }
    return high < 0;  // not an odd number of digits
}

using Value = rapidjson::Value;

// A std::runtime_error, so the one handler for std::exception in ParseScenario catches it along
// with the errors of the libraries called.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Does not return, so a function may end in it without a return value, as SubmoduleKind does. The
// message is the path and the reason, for example "components[0].role: role is device or
// controller".
[[noreturn]] void Fail(const std::string& where, const std::string& what)
{
    throw ParseError(where + ": " + what);
}

// A number as JSON integer or as text ("0x1A2B" or decimal), within max.
uint64_t Number(const Value& v, const std::string& where, uint64_t max)
{
    uint64_t n = 0;
    if (v.IsUint64()) {
        n = v.GetUint64();
    } else if (v.IsString()) {
        if (!ParseNumberText(v.GetString(), n)) Fail(where, "not a number");
    } else if (v.IsNumber()) {
        // Nothing is accepted in this branch; it only chooses the error text. 1.5 asks for a whole
        // number, -3 for a number from 0.
        const double d = v.GetDouble();
        if (d != std::floor(d)) Fail(where, "a whole number expected");
        Fail(where, d < 0 ? "a number from 0 expected" : "value too large");  // else beyond 64 bits
    } else {
        Fail(where, "expected a number");
    }
    // Applies to both spellings, so 70000 and "70000" are equally too large for a 16-bit field.
    if (n > max) Fail(where, "value too large");
    return n;
}

// Null means that the key is absent. A key written with the JSON value null is found, and then
// fails the type check of whoever reads it. obj must be an object, which callers make sure of by
// running Object on it first.
const Value* Member(const Value& obj, const char* name)
{
    auto it = obj.FindMember(name);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

// A missing key leaves out as it was, so the initial values of the target structures are the
// defaults of the scenario format. A required key therefore needs its own test with Member.
template <class T>
void Opt(const Value& obj, const char* name, const std::string& where, T& out)
{
    // A signed field takes its width's bit patterns (0xFFFF for an int16_t), not any 64-bit value.
    using Bits = std::make_unsigned_t<T>;
    // The operator ~ works on an int for narrow types: for uint16_t it gives -1, and only the cast
    // back to Bits makes that 65535. The limit thus follows from the width of the field, and the
    // cast to T afterwards loses no bits.
    if (const Value* v = Member(obj, name)) out = T(Number(*v, where + "." + name, uint64_t(Bits(~Bits(0)))));
}

// A signed JSON integer within -limit..limit.
void OptSigned(const Value& obj, const char* name, const std::string& where, int64_t limit, int64_t& out)
{
    const Value* v = Member(obj, name);
    if (!v) return;
    // Unlike Number, this takes no text form: a signed value has to be written as a JSON integer.
    if (!v->IsInt64()) Fail(where + "." + name, "expected an integer");
    if (v->GetInt64() < -limit || v->GetInt64() > limit) Fail(where + "." + name, "out of range");
    out = v->GetInt64();
}

std::string Text(const Value& v, const std::string& where)
{
    if (!v.IsString()) Fail(where, "expected a text");
    return v.GetString();
}

// Only the JSON words true and false pass; 0, 1 and "true" are errors.
void OptBool(const Value& obj, const char* name, const std::string& where, bool& out)
{
    if (const Value* v = Member(obj, name)) {
        if (!v->IsBool()) Fail(where + "." + name, "expected true or false");
        out = v->GetBool();
    }
}

void OptText(const Value& obj, const char* name, const std::string& where, std::string& out)
{
    if (const Value* v = Member(obj, name)) out = Text(*v, where + "." + name);
}

void OptIp(const Value& obj, const char* name, const std::string& where, sim::Ipv4& out)
{
    if (const Value* v = Member(obj, name))
        if (!sim::ParseIpv4(Text(*v, where + "." + name), out)) Fail(where + "." + name, "not an IPv4 address");
}

// A station's or a port's MAC, the source of its frames: an individual address, not a group one.
void OptMac(const Value& obj, const char* name, const std::string& where, sim::Mac& out)
{
    if (const Value* v = Member(obj, name)) {
        if (!sim::ParseMac(Text(*v, where + "." + name), out)) Fail(where + "." + name, "not a MAC address");
        // The lowest bit of the first byte marks a group address: one beginning with 01 is
        // refused, one beginning with 02 passes.
        if (out[0] & 0x01) Fail(where + "." + name, "a group (multicast) address, not one of a station");
    }
}

// Returns its argument, so that the check can stand where the array is first used.
const Value& Array(const Value& v, const std::string& where)
{
    if (!v.IsArray()) Fail(where, "expected an array");
    return v;
}

// An object whose members are all among the names given; a misspelt name would be ignored silently.
const Value& Object(const Value& v, const std::string& where, std::initializer_list<const char*> names)
{
    // This must come before Member is used on the same value, as FindMember works on objects only.
    // It checks names, not whether a needed key is there; that is left to the caller.
    if (!v.IsObject()) Fail(where, "expected an object");
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
        // Built with its length, so a name with a zero byte inside is compared whole and does not
        // pass for its first part.
        const std::string name(it->name.GetString(), it->name.GetStringLength());
        bool known = false;
        for (const char* n : names) known = known || name == n;
        if (!known) Fail(where + "." + name, "unknown key");
        // The parser keeps both; the first would win and the second be ignored without a word. Every
        // earlier name is known and different, so this looks at no more names than the list holds.
        for (auto e = v.MemberBegin(); e != it; ++e)
            if (name == std::string(e->name.GetString(), e->name.GetStringLength()))
                Fail(where + "." + name, "given twice");
    }
    return v;
}

// Deepest nesting of objects and arrays, counted without parsing; stops counting above limit.
size_t NestingDepth(const std::string& json, size_t limit)
{
    size_t depth = 0, deepest = 0;
    bool inString = false;
    // Ends as soon as the limit is passed, so the result is at most limit + 1: with a limit of 32,
    // text nested a thousand deep returns 33. The caller can only learn that it is too deep, not
    // how deep.
    for (size_t i = 0; i < json.size() && deepest <= limit; ++i) {
        const char c = json[i];
        // Brackets inside a string are text and do not count. A backslash skips the character
        // after it, so an escaped quote does not end the string.
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == '}' || c == ']') && depth) {
            // Only reached with depth above 0: a surplus closing bracket would otherwise wrap the
            // unsigned count. Wrong pairing is left for the parser to report.
            --depth;
        }
    }
    return deepest;
}

// A scenario nests about ten levels deep; far more is not a scenario.
constexpr size_t kMaxNesting = 32;
// Tested in ParseComponent, whose error text has the number written out; change both together.
constexpr size_t kMaxIoObjects = 64;

// Dashes are dropped wherever they stand, and 32 hex digits must remain. The bytes are stored in
// the order of the text: one that begins with 1234 gives u[0] = 0x12 and u[1] = 0x34.
sim::Uuid ParseUuid(const std::string& text, const std::string& where)
{
    sim::Uuid u{};
    std::string hex;
    for (char c : text)
        if (c != '-') hex += c;
    if (hex.size() != 32) Fail(where, "not a UUID");
    for (size_t i = 0; i < 16; ++i) {
        uint64_t b = 0;
        if (!ParseNumberText("0x" + hex.substr(2 * i, 2), b)) Fail(where, "not a UUID");
        u[i] = uint8_t(b);
    }
    return u;
}

uint16_t SubmoduleKind(const std::string& text, const std::string& where)
{
    if (text == "io") return 0;
    if (text == "interface") return sim::kSubmoduleInterface;
    if (text == "port") return sim::kSubmodulePort;
    if (text == "extra") return sim::kSubmoduleExtra;
    Fail(where, "kind is io, interface, port or extra");
}

// Adds exactly one submodule to the device, or throws. Slot and module ident come from the module;
// its API is only a default, which the submodule's own "API" key replaces. The kind is settled
// before "peer", "IR", "isochronous" and "startupRecords" are looked at, because each of them is
// allowed for certain kinds only.
void ParseSubmodule(const Value& v, const std::string& where, uint32_t api, uint16_t slot, uint32_t moduleIdent,
                    sim::DeviceEntryDesc& device)
{
    // "outputData" and "inputData" are only admitted here, not read: ParseIoData takes them in a
    // second pass, when the role, the lengths and the image layout are known.
    Object(v, where,
           {"API", "subslot", "SubmoduleIdentNumber", "InputDataLength", "OutputDataLength", "SubmoduleProperties",
            "options", "portValue", "crossLink", "kind", "startupRecords", "key", "ioObject", "peer", "IR",
            "isochronous", "gatewayTunnel", "outputData", "inputData"});
    sim::SubmoduleDesc s;
    s.api = api;
    s.slot = slot;
    s.moduleIdent = moduleIdent;
    Opt(v, "API", where, s.api);
    Opt(v, "subslot", where, s.subslot);
    Opt(v, "SubmoduleIdentNumber", where, s.submoduleIdent);
    Opt(v, "InputDataLength", where, s.inputLength);
    Opt(v, "OutputDataLength", where, s.outputLength);
    Opt(v, "SubmoduleProperties", where, s.submoduleProperties);
    Opt(v, "options", where, s.options);
    Opt(v, "portValue", where, s.portValue);
    Opt(v, "key", where, s.hostKey);
    Opt(v, "crossLink", where, s.crossLink);
    if (Member(v, "ioObject")) {
        // The component numbers its bound submodules in order: the number must be the next one.
        uint32_t number = 0;
        Opt(v, "ioObject", where, number);
        uint32_t next = 0;
        // Counts over the whole device, not just this module: if earlier modules bound two
        // submodules, the number expected here is 2.
        for (const auto& other : device.submodules) next += (other.kind & sim::kSubmoduleIoObject) ? 1 : 0;
        if (number != next) Fail(where + ".ioObject", "IO objects are bound in order: expected " + std::to_string(next));
        s.kind |= sim::kSubmoduleIoObject;
    }
    if (const Value* k = Member(v, "kind")) s.kind = SubmoduleKind(Text(*k, where + ".kind"), where + ".kind");
    // Its records go through the gateway tunnel (a station of DeviceID 0x002D).
    bool tunnel = false;
    OptBool(v, "gatewayTunnel", where, tunnel);
    if (tunnel) s.kind |= sim::kSubmoduleGatewayTunnel;
    // {"station": index, "port": number}: the port's configured peer, the peer word of its check record.
    if (const Value* peer = Member(v, "peer")) {
        const std::string w = where + ".peer";
        if (s.kind != sim::kSubmodulePort) Fail(w, "only a submodule of kind port has a peer");
        Object(*peer, w, {"station", "port"});
        // Opt would leave a missing number at 0 without a word, and station 0 is a valid index.
        if (!Member(*peer, "station") || !Member(*peer, "port")) Fail(w, "station and port are required");
        uint16_t station = 0, port = 0;
        Opt(*peer, "station", w, station);
        Opt(*peer, "port", w, port);
        // 0xFFFF fits the 16-bit field, so Opt lets it through and the top of the range has to be
        // closed here.
        if (station == 0xFFFF) Fail(w + ".station", "from 0 to 65534");
        if (port == 0) Fail(w + ".port", "port numbers count from 1");
        sim::SetConfiguredPeer(s, station, port);
    }
    // The values a controller's IRT plan takes from the interface's or the port's configured data.
    if (const Value* ir = Member(v, "IR")) {
        const std::string w = where + ".IR";
        // The names allowed under "IR" depend on the kind: MaxPortRxDelay is an unknown key for an
        // interface, MaxBridgeDelay for a port. Each branch has its own value structure and
        // setter, so a new value must be added to the name list as well as to the reads.
        if (s.kind == sim::kSubmoduleInterface) {
            Object(*ir, w, {"options", "MaxBridgeDelay", "syncFlags", "forwardingDelay", "gapA", "gapB"});
            sim::IrtInterfaceValues iv;
            Opt(*ir, "options", w, iv.options);
            Opt(*ir, "MaxBridgeDelay", w, iv.maxBridgeDelay);
            Opt(*ir, "syncFlags", w, iv.syncFlags);
            Opt(*ir, "forwardingDelay", w, iv.forwardingDelay);
            Opt(*ir, "gapA", w, iv.gapA);
            Opt(*ir, "gapB", w, iv.gapB);
            sim::SetIrtInterfaceValues(s, iv);
        } else if (s.kind == sim::kSubmodulePort) {
            Object(*ir, w, {"MaxPortRxDelay", "MaxPortTxDelay", "cableLength"});
            sim::IrtPortValues pv;
            Opt(*ir, "MaxPortRxDelay", w, pv.maxPortRxDelay);
            Opt(*ir, "MaxPortTxDelay", w, pv.maxPortTxDelay);
            Opt(*ir, "cableLength", w, pv.cableLength);
            sim::SetIrtPortValues(s, pv);
        } else {
            Fail(w, "only an interface or a port submodule has IR values");
        }
    }
    // The isochronous parameters IsochronousModeData (0x8030) is computed from.
    if (const Value* iso = Member(v, "isochronous")) {
        const std::string w = where + ".isochronous";
        // Tested before the values are read, so the wrong kind is reported rather than one of its
        // members.
        if (s.kind != sim::kSubmoduleExtra) Fail(w, "only a submodule of kind extra has isochronous values");
        Object(*iso, w, {"factorA", "factorB", "timeBase", "inputCount", "outputCount", "inputOffset", "outputOffset"});
        sim::IsochronousValues iv;
        Opt(*iso, "factorA", w, iv.factorA);
        Opt(*iso, "factorB", w, iv.factorB);
        Opt(*iso, "timeBase", w, iv.timeBase);
        Opt(*iso, "inputCount", w, iv.inputCount);
        Opt(*iso, "outputCount", w, iv.outputCount);
        Opt(*iso, "inputOffset", w, iv.inputOffset);
        Opt(*iso, "outputOffset", w, iv.outputOffset);
        sim::SetIsochronousValues(s, iv);
    }
    if (const Value* recs = Member(v, "startupRecords")) {
        const Value& a = Array(*recs, where + ".startupRecords");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
            std::string w = where + ".startupRecords[" + std::to_string(i) + "]";
            Object(a[i], w, {"index", "data"});
            sim::StartupRecordDesc rec;
            Opt(a[i], "index", w, rec.index);
            std::string hex;
            OptText(a[i], "data", w, hex);
            // Hex text is optional: a record without "data" is kept with no bytes. rec is new in
            // each round, which matters because ParseHexBytes appends.
            if (!ParseHexBytes(hex, rec.data)) Fail(w + ".data", "not whole hex bytes");
            // The entry carries the record's length in 16 bits.
            if (rec.data.size() > 0xFFFF) Fail(w + ".data", "longer than 65535 bytes");
            s.startupRecords.push_back(std::move(rec));
        }
        // Looks at the records, not at the key: an empty array is accepted for the other kinds
        // too.
        if (!s.startupRecords.empty() && s.kind != sim::kSubmoduleExtra)
            Fail(where + ".startupRecords", "only a submodule of kind extra carries start-up records");
    }
    device.submodules.push_back(std::move(s));
}

// Reads the module's own values first, since each of its submodules is handed the slot, the ident
// and the API. Only slot and submodules are required; the other values start at 0.
void ParseModule(const Value& v, const std::string& where, sim::DeviceEntryDesc& device)
{
    Object(v, where, {"slot", "ModuleIdentNumber", "API", "ModuleProperties", "submodules"});
    uint16_t slot = 0;
    uint32_t ident = 0;
    uint32_t api = 0;
    uint16_t properties = 0;
    const Value* slotValue = Member(v, "slot");
    if (!slotValue) Fail(where, "slot missing");
    slot = uint16_t(Number(*slotValue, where + ".slot", 0xFFFF));
    Opt(v, "ModuleIdentNumber", where, ident);
    Opt(v, "API", where, api);
    Opt(v, "ModuleProperties", where, properties);
    const Value* subs = Member(v, "submodules");
    if (!subs) Fail(where, "submodules missing");
    const Value& a = Array(*subs, where + ".submodules");
    for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
        ParseSubmodule(a[i], where + ".submodules[" + std::to_string(i) + "]", api, slot, ident, device);
        // ParseSubmodule has just appended one entry or thrown, so back() is the submodule of this
        // round.
        device.submodules.back().moduleProperties = properties;
    }
}

// One MRP domain of the table; times in ms but the topology change's, in 10-ms units as on the wire.
sim::MrpDomainDesc ParseMrpDomain(const Value& v, const std::string& where)
{
    Object(v, where, {"index", "name", "UUID", "priority", "testIntervalMs", "shortTestIntervalMs",
                      "topologyChange10ms", "linkDownMs", "linkUpMs", "testCount", "topologyChangeCount",
                      "linkChangeCount"});
    // Values not given keep what the structure starts with. Apart from the index and the length of
    // the name, numbers are limited here only by the width of their fields.
    sim::MrpDomainDesc d;
    Opt(v, "index", where, d.index);
    if (d.index == 0) Fail(where + ".index", "from 1 (0 names no domain)");
    OptText(v, "name", where, d.name);
    if (d.name.size() > 240) Fail(where + ".name", "at most 240 characters");
    if (const Value* u = Member(v, "UUID")) d.uuid = ParseUuid(Text(*u, where + ".UUID"), where + ".UUID");
    Opt(v, "priority", where, d.priority);
    Opt(v, "testIntervalMs", where, d.testIntervalMs);
    Opt(v, "shortTestIntervalMs", where, d.shortTestIntervalMs);
    Opt(v, "topologyChange10ms", where, d.topologyChange10ms);
    Opt(v, "linkDownMs", where, d.linkDownMs);
    Opt(v, "linkUpMs", where, d.linkUpMs);
    Opt(v, "testCount", where, d.testCount);
    Opt(v, "topologyChangeCount", where, d.topologyChangeCount);
    Opt(v, "linkChangeCount", where, d.linkChangeCount);
    return d;
}

// Builds one device with its submodules in a flat list, in the order of the modules and of the
// submodules within them. ParseIoData counts through the JSON in the same order to find them
// again, so the two must be changed together.
sim::DeviceEntryDesc ParseDevice(const Value& v, const std::string& where)
{
    Object(v, where, {"instance", "serverUdpPort", "clientUdpPort", "ARs", "ARUUIDs", "modules"});
    sim::DeviceEntryDesc d;
    Opt(v, "instance", where, d.instance);
    Opt(v, "serverUdpPort", where, d.serverUdpPort);
    Opt(v, "clientUdpPort", where, d.clientUdpPort);
    Opt(v, "ARs", where, d.arCount);
    if (const Value* uu = Member(v, "ARUUIDs")) {
        const Value& a = Array(*uu, where + ".ARUUIDs");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
            d.arUuids.push_back(ParseUuid(Text(a[i], where + ".ARUUIDs"), where + ".ARUUIDs"));
        // "ARs" has to be read before this test. Fewer UUIDs than ARs are accepted.
        if (d.arUuids.size() > d.arCount) Fail(where + ".ARUUIDs", "more UUIDs than ARs");
    }
    if (const Value* mods = Member(v, "modules")) {
        const Value& a = Array(*mods, where + ".modules");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
            ParseModule(a[i], where + ".modules[" + std::to_string(i) + "]", d);
    }
    // A submodule listed twice would be configured twice, and the module compares against one of them.
    std::set<std::tuple<uint32_t, uint16_t, uint16_t>> seen;
    // The key is API, slot and subslot together: slot 1 subslot 1 may appear under API 0 and again
    // under another API, but not twice under the same one. insert reports through second whether
    // the key was new.
    for (const sim::SubmoduleDesc& sub : d.submodules)
        if (!seen.insert({sub.api, sub.slot, sub.subslot}).second)
            Fail(where + ".modules",
                 "slot " + std::to_string(sub.slot) + " subslot " + std::to_string(sub.subslot) + " is listed twice");
    return d;
}

// Fills a station in place, so values not given keep their defaults. own is true only for the
// "controllerStation", which uses the same keys as the entries of "stations" and may have
// "aliasRounds" as well.
void ParseStation(const Value& v, const std::string& where, sim::StationDesc& s, bool own = false)
{
    Object(v, where,
           {"NameOfStation", "MAC", "VendorID", "DeviceID", "IP", "SubnetMask", "Gateway", "SendClockFactor",
            "ReductionRatio", "WatchdogFactor", "ports", "zemPort", "operatingKind", "stationFlags", "flags2", "flags3", "limitWord",
            "devices", "aliasRounds"});
    OptText(v, "NameOfStation", where, s.nameOfStation);
    if (s.nameOfStation.size() > 240) Fail(where + ".NameOfStation", "longer than 240 characters");
    OptMac(v, "MAC", where, s.mac);
    Opt(v, "VendorID", where, s.vendorId);
    Opt(v, "DeviceID", where, s.deviceId);
    OptIp(v, "IP", where, s.ip);
    OptIp(v, "SubnetMask", where, s.mask);
    OptIp(v, "Gateway", where, s.gateway);
    // The configuration block is taken as written; the same suite from a DCP Set or the registry would be
    // refused, so the station would run on an address the rest of the stack calls invalid. Address
    // 0.0.0.0 is a station without one, which waits for DCP or DHCP to give it one.
    const bool noAddress = s.ip == sim::Ipv4{};
    // The twelve bytes are address, mask and gateway, four each, in the order in which
    // IsValidIpSuite gets them.
    uint8_t suite[12];
    std::memcpy(suite, s.ip.data(), 4);
    std::memcpy(suite + 4, s.mask.data(), 4);
    std::memcpy(suite + 8, s.gateway.data(), 4);
    if (!noAddress && !CPnStation::IsValidIpSuite(suite))
        Fail(where + ".IP",
             "no IP suite of a station: a contiguous SubnetMask, a host address of its subnet (not 0, 127, 224 and "
             "up, not the subnet's first or last address), a Gateway in the subnet or 0.0.0.0");
    Opt(v, "SendClockFactor", where, s.sendClockFactor);
    Opt(v, "ReductionRatio", where, s.reductionRatio);
    // A controller asks its devices for this watchdog (and data hold) factor; 0 keeps the default 3.
    Opt(v, "WatchdogFactor", where, s.timing290);
    // The limit is lower than what the field can hold, so it needs a test of its own after Opt.
    if (s.timing290 > 7680) Fail(where + ".WatchdogFactor", "at most 7680");
    Opt(v, "ports", where, s.portCount);
    Opt(v, "zemPort", where, s.zemPort);
    Opt(v, "operatingKind", where, s.operatingKind);
    Opt(v, "stationFlags", where, s.stationFlags);
    Opt(v, "flags2", where, s.flags2);
    Opt(v, "flags3", where, s.flags3);
    Opt(v, "limitWord", where, s.limitWord);
    // The controller's own station allows the name assignment to look for devices by alias name.
    if (Member(v, "aliasRounds")) {
        if (!own) Fail(where + ".aliasRounds", "only in the controllerStation");
        bool alias = false;
        OptBool(v, "aliasRounds", where, alias);
        // Sets or clears just this one bit and leaves the others as "stationFlags" gave them. It
        // has to come after that key is read, or the number would overwrite the bit. Without
        // "aliasRounds" the bit stays as the number has it.
        s.stationFlags = alias ? uint16_t(s.stationFlags | sim::kStationFlagAliasRounds)
                               : uint16_t(s.stationFlags & ~sim::kStationFlagAliasRounds);
    }
    if (const Value* devs = Member(v, "devices")) {
        const Value& a = Array(*devs, where + ".devices");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
            s.devices.push_back(ParseDevice(a[i], where + ".devices[" + std::to_string(i) + "]"));
    }
}

// The object form of a read. It leaves groupText and offsetText empty, so output shows the address
// from the numbers.
ZemRequest ParseZemRead(const Value& v, const std::string& where)
{
    Object(v, where, {"indexGroup", "length", "indexOffset", "station"});
    ZemRequest r;
    const Value* ig = Member(v, "indexGroup");
    const Value* len = Member(v, "length");
    if (!ig || !len) Fail(where, "indexGroup and length are needed");
    r.indexGroup = uint32_t(Number(*ig, where + ".indexGroup", UINT32_MAX));
    r.length = uint32_t(Number(*len, where + ".length", UINT32_MAX));
    Opt(v, "indexOffset", where, r.indexOffset);
    // The field is signed and wide enough for 65535, so each station number stays apart from a
    // negative value, which MakeZemRequest treats as no station named.
    if (const Value* st = Member(v, "station")) r.station = int32_t(Number(*st, where + ".station", 0xFFFF));
    return r;
}

// {"read": "IG:IO:LEN[@STATION]"} or {"write": "IG:IO:HEX[@STATION]"}, optionally with "at": seconds.
ZemRequest ParseZemEntry(const Value& v, const std::string& where)
{
    Object(v, where, {"read", "write", "at"});
    const Value* read = Member(v, "read");
    const Value* write = Member(v, "write");
    // Both sides are equal when the two keys are both there or both missing, so one test refuses
    // either case.
    if (!read == !write) Fail(where, "one of read and write is needed");
    ZemRequest r;
    if (read && !ParseZemReadOption(Text(*read, where + ".read"), r))
        Fail(where + ".read", "IG:IO:LEN[@STATION] expected");
    if (write && !ParseZemWriteOption(Text(*write, where + ".write"), r))
        Fail(where + ".write", "IG:IO:HEXBYTES[@STATION] expected");
    // Read after the request text on purpose: the option parsers replace the whole request, and a
    // time set earlier would be lost.
    if (const Value* at = Member(v, "at")) {
        if (!at->IsNumber() || !(at->GetDouble() >= 0) || at->GetDouble() > 1e6)
            Fail(where + ".at", "seconds from 0 to 1000000");
        r.atSeconds = at->GetDouble();
    }
    return r;
}

// A Linux interface name as the kernel takes it: 1 to 15 characters, no "/", ":" or white space, not
// "." or "..".
void CheckInterfaceName(const std::string& name, const std::string& where)
{
    if (name.empty() || name.size() > 15) Fail(where, "an interface name of 1 to 15 characters");
    if (name == "." || name == "..") Fail(where, "not an interface name");
    for (char ch : name) {
        // As unsigned, a byte above 0x7F compares as a large number and is refused; as a signed
        // char it would be negative. The test c <= ' ' below covers blanks and control characters
        // alike.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '/' || c == ':' || c <= ' ' || c >= 0x7F)
            Fail(where, "an interface name has no \"/\", \":\" or spaces");
    }
}

// {"objectId": id, "states": [{"at": seconds, "flags": word, "errorType": type}]}
IoObjectScenario ParseIoObject(const Value& v, const std::string& where)
{
    // The states are kept in the order written; they are neither sorted nor compared by time here.
    Object(v, where, {"objectId", "states"});
    IoObjectScenario o;
    Opt(v, "objectId", where, o.objectId);
    if (const Value* states = Member(v, "states")) {
        const Value& a = Array(*states, where + ".states");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
            const std::string w = where + ".states[" + std::to_string(i) + "]";
            Object(a[i], w, {"at", "flags", "errorType"});
            IoObjectState st;
            // The time is required, while flags and errorType may be left out and keep their
            // defaults.
            const Value* at = Member(a[i], "at");
            if (!at || !at->IsNumber() || !(at->GetDouble() >= 0) || at->GetDouble() > 1e6)
                Fail(w + ".at", "seconds from 0 to 1000000");
            st.atSeconds = at->GetDouble();
            Opt(a[i], "flags", w, st.flags);
            Opt(a[i], "errorType", w, st.errorType);
            o.states.push_back(st);
        }
    }
    return o;
}

// {"index": i, "api": a, "slot": s, "subslot": ss, and one of "data": "HEX", "error": code, "silent": true}
sim::HostRecordScript ParseHostRecord(const Value& v, const std::string& where)
{
    Object(v, where, {"index", "api", "slot", "subslot", "data", "error", "silent"});
    sim::HostRecordScript e;
    if (!Member(v, "index")) Fail(where + ".index", "required");
    Opt(v, "index", where, e.index);
    // emplace gives the optional a value only if the key is there, and Opt then fills it through
    // the reference returned. A missing slot thus stays different from slot 0; the same holds for
    // api and subslot.
    if (Member(v, "api")) Opt(v, "api", where, e.api.emplace());
    if (Member(v, "slot")) Opt(v, "slot", where, e.slot.emplace());
    if (Member(v, "subslot")) Opt(v, "subslot", where, e.subslot.emplace());
    // Each !! turns a pointer into 0 or 1, so the sum counts the answers given: none gives 0, data
    // and error together give 2, and both are refused.
    const int answers = !!Member(v, "data") + !!Member(v, "error") + !!Member(v, "silent");
    if (answers != 1) Fail(where, "one of data, error and silent is needed");
    if (Member(v, "data")) {
        std::string hex;
        OptText(v, "data", where, hex);
        // Empty hex text passes and gives an answer without bytes. The kind is not set in this
        // branch and stays as the structure starts.
        if (!ParseHexBytes(hex, e.data) || e.data.size() > 65000) Fail(where + ".data", "hex bytes expected");
    } else if (Member(v, "error")) {
        e.kind = sim::HostRecordScript::Kind::Error;
        Opt(v, "error", where, e.error);
        if (!e.error) Fail(where + ".error", "a ZEM error is not 0");
    } else {
        bool silent = false;
        OptBool(v, "silent", where, silent);
        // "silent": false counted as the one answer above, yet it would describe none, so only
        // true is accepted.
        if (!silent) Fail(where + ".silent", "true expected");
        e.kind = sim::HostRecordScript::Kind::Silent;
    }
    return e;
}

// {"slot": n, "port": p, "objects": [{"index": i, "subindex": s, "data": "hex"}],
//  "errors": [{"index": i, "result": r}], "silent": false}
EtherCatSlaveScenario ParseEtherCatSlave(const Value& v, const std::string& where)
{
    Object(v, where, {"slot", "port", "objects", "errors", "silent"});
    EtherCatSlaveScenario s;
    if (!Member(v, "slot")) Fail(where + ".slot", "required");
    Opt(v, "slot", where, s.slot);
    Opt(v, "port", where, s.port);
    OptBool(v, "silent", where, s.silent);
    // Objects and errors are two independent lists, both optional; an index may appear in either,
    // and they are not compared with each other here.
    if (const Value* objects = Member(v, "objects")) {
        const Value& a = Array(*objects, where + ".objects");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
            const std::string w = where + ".objects[" + std::to_string(i) + "]";
            Object(a[i], w, {"index", "subindex", "data"});
            EtherCatObjectScenario o;
            if (!Member(a[i], "index")) Fail(w + ".index", "required");
            Opt(a[i], "index", w, o.index);
            Opt(a[i], "subindex", w, o.subindex);
            std::string hex;
            OptText(a[i], "data", w, hex);
            if (!ParseHexBytes(hex, o.data)) Fail(w + ".data", "hex bytes");
            s.objects.push_back(std::move(o));
        }
    }
    if (const Value* errors = Member(v, "errors")) {
        const Value& a = Array(*errors, where + ".errors");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
            const std::string w = where + ".errors[" + std::to_string(i) + "]";
            Object(a[i], w, {"index", "result"});
            uint16_t index = 0;
            uint32_t result = 0;
            Opt(a[i], "index", w, index);
            Opt(a[i], "result", w, result);
            // result starts at 0, so a missing "result" is caught here together with a written 0.
            if (!result) Fail(w + ".result", "a non-zero ZEM result");
            s.errors.emplace_back(index, result);
        }
    }
    return s;
}

// {"moduleIdent": m, "submoduleIdent": s, "inputBytes": n, "outputBytes": n, "inputOffset": o,
//  "outputOffset": o, "placed": true, "mailboxes": false, "inputs": "hex", "portSettings": ["hex", ...],
//  "dataStep": 0|1|2|4|8}
TerminalScenario ParseTerminal(const Value& v, const std::string& where)
{
    // The sizes are read before the data, because the input bytes are checked against inputBytes
    // further down.
    Object(v, where, {"moduleIdent", "submoduleIdent", "inputBytes", "outputBytes", "inputOffset", "outputOffset",
                      "placed", "mailboxes", "inputs", "portSettings", "dataStep"});
    TerminalScenario t;
    if (!Member(v, "moduleIdent")) Fail(where + ".moduleIdent", "required");
    Opt(v, "moduleIdent", where, t.moduleIdent);
    Opt(v, "submoduleIdent", where, t.submoduleIdent);
    Opt(v, "inputBytes", where, t.inputBytes);
    Opt(v, "outputBytes", where, t.outputBytes);
    // The linked object reports sizes in bits, the image offsets are 16 bits.
    if (t.inputBytes > 0xFFFF || t.outputBytes > 0xFFFF) Fail(where, "at most 65535 bytes of data");
    Opt(v, "inputOffset", where, t.inputOffset);
    Opt(v, "outputOffset", where, t.outputOffset);
    if (t.inputOffset > 0xFFFF || t.outputOffset > 0xFFFF) Fail(where, "offsets up to 65535");
    OptBool(v, "placed", where, t.placed);
    OptBool(v, "mailboxes", where, t.mailboxes);
    Opt(v, "dataStep", where, t.dataStep);
    if (t.dataStep > 8) Fail(where + ".dataStep", "at most 8 bytes");
    std::string hex;
    OptText(v, "inputs", where, hex);
    if (!ParseHexBytes(hex, t.inputs)) Fail(where + ".inputs", "hex bytes");
    // Fewer bytes than inputBytes are accepted: 4 bytes of "inputs" with an inputBytes of 8 pass,
    // 9 do not.
    if (t.inputs.size() > t.inputBytes) Fail(where + ".inputs", "more bytes than inputBytes");
    if (t.mailboxes && !t.inputs.empty()) Fail(where + ".inputs", "a terminal with mailboxes has no input data");
    if (const Value* settings = Member(v, "portSettings")) {
        const Value& a = Array(*settings, where + ".portSettings");
        for (size_t i = 0; i < a.Size(); ++i) {
            const std::string w = where + ".portSettings[" + std::to_string(i) + "]";
            // Declared inside the loop so that each record starts empty; ParseHexBytes would
            // otherwise append it to the one before.
            std::vector<uint8_t> record;
            if (!ParseHexBytes(Text(a[i], w), record)) Fail(w, "hex bytes");
            if (record.size() > sim::kSimTerminalSettingsSize) Fail(w, "at most 40 bytes");
            t.portSettings.push_back(std::move(record));
        }
    }
    return t;
}

// Where a component's image begins for its stations' submodules: past the status and control words of
// the stations (at offset 0 of their areas), in each of its two areas of this many bytes.
constexpr uint32_t kImageStart = 16;
// Counted from offset 0, so the first 16 bytes are part of it and 4080 remain for data: 16 + 4080
// = 4096 just fits, one byte more is refused. The error text in LayOutImage has the number written
// out.
constexpr uint32_t kImageArea = 4096;

// A component's station submodules, one after the other in its image: the data it sends in area 1, the
// data it receives in area 0. A controller sends its devices' outputs (OutputDataLength) and receives
// their inputs; a device the other way round.
void LayOutImage(ComponentScenario& c, const std::string& where)
{
    const bool controller = c.role == sim::Role::Controller;
    // 64-bit sums: a 32-bit length near 4 GiB would wrap them back into the image.
    uint64_t sent = kImageStart, received = kImageStart;
    // The two directions are packed separately, without gaps. For a controller with two
    // submodules, one of 4 output and 2 input bytes and one of 8 output bytes, the outputs lie at
    // 16 and 20 and the input at 16; sent ends at 28 and received at 18.
    for (auto& station : c.stationBlock.stations)
        for (auto& device : station.devices)
            for (auto& sub : device.submodules) {
                const uint32_t cbSent = controller ? sub.outputLength : sub.inputLength;
                const uint32_t cbReceived = controller ? sub.inputLength : sub.outputLength;
                // A direction without data gets no offset and takes no room; its configValue stays
                // as it was.
                if (cbSent) {
                    // The cast cannot cut anything off: the test at the end of the previous round
                    // kept the running offset within 4096.
                    sub.configValue = uint16_t(sent);
                    sent += cbSent;
                }
                if (cbReceived) {
                    sub.configValue2 = uint16_t(received);
                    received += cbReceived;
                }
                if (sent > kImageArea || received > kImageArea)
                    Fail(where + ".stations",
                         "the stations' IO data exceed the component's image (4096 bytes each way)");
            }
    // Tells later steps that the offsets are valid: ParseIoData refuses data without it, and
    // ParseScenario gives only such components a linked object of their own. In hardware mode this
    // function is not called and the flag stays unset.
    c.imageLaidOut = true;
}

// The station table has room for stationCount stations, and a controller's for its own one more; the
// own station and the supervisor take one each. A block that does not fit is refused as a whole (0x70A).
// Two stations of one name would both answer to it (a device) or wait for one device (a controller).
constexpr int16_t kInitSingleStation = 0x4000;  // the role record's init flag: a table of one station

// Needs the role record complete, including stationCount, initFlags and the controller's own
// station, so it runs after ParseComponent has read them.
void CheckStations(const ComponentScenario& c, const std::string& where)
{
    const auto& stations = c.stationBlock.stations;
    const bool controller = c.role == sim::Role::Controller;
    // Read as a signed word: if the top bit (0x8000) is set the value is negative, and the test
    // for room below is skipped.
    const int16_t initFlags = int16_t(c.roleRecord.initFlags);
    if (!c.hardwareMode && initFlags >= 0) {
        // With 0x4000 set the room is 1 whatever stationCount says. A controller needs one place
        // more than its list: two stations need 3, so a stationCount of 2 is refused, while a
        // device with two stations passes.
        const size_t room = (initFlags & kInitSingleStation) ? 1u : c.roleRecord.stationCount;
        const size_t needed = stations.size() + (controller ? 1u : 0u);
        if (room < needed)
            Fail(where + ".stationCount", std::to_string(room) + " gives room for too few stations: the block has " +
                                              std::to_string(stations.size()) +
                                              (controller ? ", and the supervisor takes one more" : ""));
    }
    for (size_t i = 0; i < stations.size(); ++i) {
        const std::string& name = stations[i].nameOfStation;
        // Stations without a name are not compared, so several of them may stand in one block.
        if (name.empty()) continue;
        const std::string w = where + ".stations[" + std::to_string(i) + "].NameOfStation";
        if (controller && name == c.roleRecord.ownStation.nameOfStation)
            Fail(w, "\"" + name + "\" is the controllerStation's");
        // Looks only at earlier stations, so each pair is compared once and the later one is
        // reported.
        for (size_t j = 0; j < i; ++j)
            if (stations[j].nameOfStation == name)
                Fail(w, "\"" + name + "\" is stations[" + std::to_string(j) + "]'s: each station needs its own");
    }
}

// "outputData" of the submodules of a controller's stations and "inputData" of those of a device's own,
// in the order the station block holds them.
void ParseIoData(const Value& stations, ComponentScenario& c, const std::string& where)
{
    // A second walk over JSON that ParseStation has already checked, so the arrays can be used
    // without testing their types again. It must run after LayOutImage, whose flag it tests.
    const bool controller = c.role == sim::Role::Controller;
    for (rapidjson::SizeType i = 0; i < stations.Size(); ++i) {
        const Value* devs = Member(stations[i], "devices");
        for (rapidjson::SizeType d = 0; devs && d < devs->Size(); ++d) {
            const Value* mods = Member((*devs)[d], "modules");
            // Counts the submodules over all modules of one device, as the device keeps them in
            // one list. With two submodules in the first module, the first of the second module
            // has n = 2.
            uint32_t n = 0;
            for (rapidjson::SizeType m = 0; mods && m < mods->Size(); ++m) {
                const Value* subs = Member((*mods)[m], "submodules");
                // n is advanced in the loop header so that a submodule left by continue below is
                // counted too; otherwise later data would be tied to the wrong submodule.
                for (rapidjson::SizeType k = 0; subs && k < subs->Size(); ++k, ++n) {
                    const std::string w = where + ".stations[" + std::to_string(i) + "].devices[" + std::to_string(d) +
                                          "].modules[" + std::to_string(m) + "].submodules[" + std::to_string(k) + "]";
                    // The key that belongs to the other role is reported, since the lookup below
                    // asks only for the key of this role and would pass over it silently.
                    if (Member((*subs)[k], "outputData") && !controller)
                        Fail(w + ".outputData",
                             "only the submodules of a controller's stations (a device's own: inputData)");
                    if (Member((*subs)[k], "inputData") && controller)
                        Fail(w + ".inputData",
                             "only the submodules of a device's own station (a controller's: outputData)");
                    const char* key = controller ? "outputData" : "inputData";
                    const Value* data = Member((*subs)[k], key);
                    if (!data) continue;
                    const std::string wk = w + "." + key;
                    const sim::SubmoduleDesc& sub = c.stationBlock.stations[i].devices[d].submodules[n];
                    // Length 0 means that LayOutImage gave this direction no offset, so there
                    // would be no place for the data.
                    if ((controller ? sub.outputLength : sub.inputLength) == 0)
                        Fail(wk, controller ? "the submodule has no OutputDataLength"
                                            : "the submodule has no InputDataLength");
                    if (!c.imageLaidOut) Fail(wk, "a component in hardware mode has no image of the scenario's");
                    // Refers to the submodule by station, device and position rather than by
                    // pointer, so the entry stays valid when the component is moved or copied. The
                    // "false" is the counter flag, which the text "counter" turns on.
                    IoDataScenario o{i, d, n, false, {}};
                    const std::string text = Text(*data, wk);
                    if (text == "counter")
                        o.counter = true;
                    else if (!ParseHexBytes(text, o.pattern) || o.pattern.empty())
                        Fail(wk, "\"counter\" or hex bytes");
                    // A shorter pattern repeats; bytes past the submodule's would never be sent.
                    const uint32_t cb = controller ? sub.outputLength : sub.inputLength;
                    if (o.pattern.size() > cb)
                        Fail(wk, std::to_string(o.pattern.size()) + " bytes, the submodule has " + std::to_string(cb));
                    (controller ? c.outputData : c.inputData).push_back(std::move(o));
                }
            }
        }
    }
}

// Reads one component and checks what can be judged from it alone; names, cables and shared
// objects are left to ParseScenario. The order of the steps matters: the role comes early because
// many keys are allowed in one role only, and the stations come after the values that their checks
// compare against.
ComponentScenario ParseComponent(const Value& v, const std::string& where)
{
    Object(v, where,
           {"name", "role", "objectId", "ioDeviceNumber", "logSourceName", "componentPort", "zemNetId",
            "operatingMode", "stationCount", "cycleTimeUs", "initFlags", "initWord", "singleStationIP", "ports",
            "tasks", "linkedIoObject", "linkedObject", "processImage", "syncClock", "controllerStation", "MRP",
            "SNMP", "stations", "zemReads", "zem", "ioObjects", "moduleStates", "MII", "PHY", "LED",
            "hostRecords", "etherCatSlaves", "terminals", "hardwareMode", "cyclicOption", "bridgeDelayNs",
            "gatewayTunnelPeer", "deviceImage"});
    ComponentScenario c;
    OptText(v, "name", where, c.name);
    // The name is the component's object name, log source and what cables and output lines go by.
    if (c.name.empty()) Fail(where + ".name", "required (the component's name)");
    std::string role;
    OptText(v, "role", where, role);
    if (role == "device")
        c.role = sim::Role::Device;
    else if (role == "controller")
        c.role = sim::Role::Controller;
    else
        Fail(where + ".role", "role is device or controller");
    sim::RoleRecordDesc& rec = c.roleRecord;
    // The role is kept in three places, the component, its role record and its station block, and
    // different functions read different ones; they must stay equal.
    rec.role = c.role;
    c.stationBlock.role = c.role;
    Opt(v, "objectId", where, c.objectId);
    Opt(v, "ioDeviceNumber", where, c.ioDeviceNumber);
    // The default is the name cut to 31 characters. A "logSourceName" given in the scenario
    // replaces it and is not cut: a longer one is an error.
    rec.logSourceName = c.name.substr(0, 31);
    OptText(v, "logSourceName", where, rec.logSourceName);
    if (rec.logSourceName.size() > 31) Fail(where + ".logSourceName", "longer than 31 characters");
    Opt(v, "componentPort", where, rec.componentPort);
    // Without a port of its own the component answers no ZEM request, its configuration among them.
    if (!rec.componentPort) Fail(where + ".componentPort", "required, from 1 to 65535 (the component's ZEM port)");
    if (const Value* id = Member(v, "zemNetId")) {
        // Six numbers: components of one scenario share a router and need net ids of their own.
        std::string text = Text(*id, where + ".zemNetId");
        std::array<uint8_t, 6> netId{};
        size_t pos = 0;
        for (size_t i = 0; i < 6; ++i) {
            // The first five numbers end at a dot, the sixth at the end of the text. In
            // "1.2.3.4.5.6.7" the sixth piece is therefore "6.7", which is no number, and the id
            // is refused; with too few dots find gives npos and it fails as well.
            size_t dot = i < 5 ? text.find('.', pos) : text.size();
            uint64_t b = 0;
            if (dot == std::string::npos || !ParseNumberText(text.substr(pos, dot - pos), b) || b > 255)
                Fail(where + ".zemNetId", "six numbers 0-255 separated by dots");
            netId[i] = uint8_t(b);
            pos = dot + 1;
        }
        if (!netId[4] || !netId[5]) Fail(where + ".zemNetId", "bytes 5 and 6 must not be 0");
        // The router would take requests to the component for its own and answer none of them.
        if (std::memcmp(netId.data(), sim::CSimMessageRouter::kDefaultNetId.b, 6) == 0)
            Fail(where + ".zemNetId", text + " is the runtime's own net id; the component needs one of its own");
        rec.zemNetId = netId;
    }
    Opt(v, "operatingMode", where, c.operatingMode);
    // An explicit 0 passes in the device role; only another value is refused.
    if (c.operatingMode && c.role != sim::Role::Controller)
        Fail(where + ".operatingMode", "only in the controller role");
    Opt(v, "stationCount", where, rec.stationCount);
    OptBool(v, "hardwareMode", where, c.hardwareMode);
    if (c.hardwareMode && c.role != sim::Role::Device) Fail(where + ".hardwareMode", "only in the device role");
    Opt(v, "cyclicOption", where, c.cyclicOption);
    Opt(v, "cycleTimeUs", where, c.cycleUs);
    // The task driver runs periods of 125 µs to 1 s.
    if (c.cycleUs < 125 || c.cycleUs > 1000000) Fail(where + ".cycleTimeUs", "from 125 to 1000000");
    // Microseconds to units of 100 ns: 1000 becomes 10000. The range test above comes first and
    // keeps the product at 10000000 or less.
    rec.cycleTime100ns = c.cycleUs * 10;
    Opt(v, "initFlags", where, rec.initFlags);
    Opt(v, "initWord", where, rec.initWord);
    OptIp(v, "singleStationIP", where, rec.singleStationIp);
    if (const Value* ports = Member(v, "ports")) {
        const Value& a = Array(*ports, where + ".ports");
        // "ports" may be left out, but an empty array is an error.
        if (a.Size() == 0 || a.Size() > 2) Fail(where + ".ports", "one or two ports");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
            std::string w = where + ".ports[" + std::to_string(i) + "]";
            Object(a[i], w,
                   {"adapter", "MAC", "interface", "timedSend", "timestampSend", "capabilities", "fullDuplex",
                    "linkSpeed", "speedMbps", "clockOffsetNs", "clockDriftPpb", "cable", "allMulticast", "txDelayNs", "rxDelayNs"});
            PortScenario port;
            Opt(a[i], "adapter", w, port.adapter);
            // port.mac is set only if the key is there, so a missing address can be told from a
            // given one, which the interface test below relies on.
            if (Member(a[i], "MAC")) {
                sim::Mac mac{};
                OptMac(a[i], "MAC", w, mac);
                port.mac = mac;
            }
            if (const Value* ifname = Member(a[i], "interface")) {
                port.interfaceName = Text(*ifname, w + ".interface");
                CheckInterfaceName(port.interfaceName, w + ".interface");
                // The adapter reports the interface's own MAC; set that with ip link instead.
                if (port.mac) Fail(w + ".MAC", "not together with an interface (the port has the interface's MAC)");
            }
            OptBool(a[i], "timedSend", w, port.timedSend);
            OptBool(a[i], "timestampSend", w, port.timestampSend);
            OptBool(a[i], "allMulticast", w, port.allMulticast);
            Opt(a[i], "txDelayNs", w, port.txDelayNs);
            Opt(a[i], "rxDelayNs", w, port.rxDelayNs);
            Opt(a[i], "capabilities", w, port.capabilities);
            // Up to a day ahead or behind; drift within the simulated adapter's limit.
            OptSigned(a[i], "clockOffsetNs", w, 86400000000000, port.clockOffsetNs);
            // OptSigned writes 64 bits, so the value passes through a local; it is narrowed only
            // after the limit has been applied.
            int64_t drift = 0;
            OptSigned(a[i], "clockDriftPpb", w, sim::CSimAdapter::kMaxDriftPpb, drift);
            port.clockDriftPpb = int32_t(drift);
            // An interface stamps on the kernel's clock.
            if (!port.interfaceName.empty())
                for (const char* name : {"clockOffsetNs", "clockDriftPpb"})
                    if (Member(a[i], name)) Fail(w + "." + name, "not together with an interface");
            OptBool(a[i], "fullDuplex", w, port.fullDuplex);
            // "linkSpeed" and the older "speedMbps" name the same setting.
            const char* speedName = Member(a[i], "linkSpeed") ? "linkSpeed" : "speedMbps";
            if (Member(a[i], "linkSpeed") && Member(a[i], "speedMbps")) Fail(w, "linkSpeed and speedMbps together");
            // speedName is the key the scenario used, so both the path in Number's message and the
            // one below name what was written. Without either key the default speed goes through
            // the same test.
            Opt(a[i], speedName, w, port.speedMbps);
            if (port.speedMbps != 10 && port.speedMbps != 100 && port.speedMbps != 1000)
                Fail(w + "." + speedName, "10, 100 or 1000");
            // Only the form is checked here. The component named may stand later in the array and
            // not be parsed yet, so CheckCables looks it up afterwards and fills in
            // componentIndex.
            if (const Value* cable = Member(a[i], "cable")) {
                const std::string cw = w + ".cable";
                Object(*cable, cw, {"to", "port", "delayNs", "breaks"});
                if (!port.interfaceName.empty()) Fail(cw, "not together with an interface");
                PortScenario::Cable k;
                if (!Member(*cable, "to")) Fail(cw, "to (the other component's name) is required");
                OptText(*cable, "to", cw, k.component);
                Opt(*cable, "port", cw, k.port);
                Opt(*cable, "delayNs", cw, k.delayNs);
                if (k.port == 0) Fail(cw + ".port", "port numbers count from 1");
                if (const Value* breaks = Member(*cable, "breaks")) {
                    const Value& b = Array(*breaks, cw + ".breaks");
                    for (rapidjson::SizeType j = 0; j < b.Size(); ++j) {
                        const std::string bw = cw + ".breaks[" + std::to_string(j) + "]";
                        Object(b[j], bw, {"at", "for"});
                        PortScenario::Cable::Break br;
                        // Runs the same range test for both times, pairing each key with the field
                        // it fills. "at" is required; "for" may be missing, which leaves
                        // forSeconds at its default.
                        for (auto [name, out] : {std::pair{"at", &br.atSeconds}, std::pair{"for", &br.forSeconds}}) {
                            const Value* t = Member(b[j], name);
                            if (!t) {
                                if (std::string(name) == "at") Fail(bw + ".at", "seconds into the run expected");
                                continue;
                            }
                            if (!t->IsNumber() || !(t->GetDouble() >= 0) || t->GetDouble() > 1e6)
                                Fail(bw + "." + name, "seconds from 0 to 1000000");
                            *out = t->GetDouble();
                        }
                        k.breaks.push_back(br);
                    }
                }
                port.cable = k;
            }
            c.ports.push_back(port);
        }
    }
    // Stands after "ports" because it counts them. The delay goes through a local so that
    // c.bridgeDelayNs is set only if the key is there.
    if (Member(v, "bridgeDelayNs")) {
        uint32_t delay = 0;
        Opt(v, "bridgeDelayNs", where, delay);
        if (c.ports.size() != 2) Fail(where + ".bridgeDelayNs", "a bridge needs two ports");
        c.bridgeDelayNs = delay;
    }
    if (const Value* tasks = Member(v, "tasks")) {
        Object(*tasks, where + ".tasks", {"cycle", "io"});
        Opt(*tasks, "cycle", where + ".tasks", c.cycleTask);
        Opt(*tasks, "io", where + ".tasks", c.ioTask);
    }
    Opt(v, "linkedIoObject", where, c.linkedIoObject);
    Opt(v, "linkedObject", where, c.linkedObject);
    Opt(v, "processImage", where, c.processImage);
    Opt(v, "syncClock", where, c.syncClock);
    if (const Value* own = Member(v, "controllerStation")) {
        if (c.role != sim::Role::Controller) Fail(where + ".controllerStation", "only in the controller role");
        ParseStation(*own, where + ".controllerStation", rec.ownStation, true);
        // ParseStation accepts "devices" for any station, so they have to be refused here.
        if (!rec.ownStation.devices.empty()) Fail(where + ".controllerStation", "carries no devices");
    }
    if (const Value* mrp = Member(v, "MRP")) {
        const std::string w = where + ".MRP";
        // The key alone turns this on, even with an empty object.
        c.mrp = true;
        Object(*mrp, w, {"role", "domain", "ringPorts", "domains"});
        // The device role takes its MRP role from the controller's records; only the table is its own.
        if (c.role != sim::Role::Controller && (Member(*mrp, "role") || Member(*mrp, "ringPorts")))
            Fail(w, "role and ringPorts only in the controller role");
        // In the device role these two reads of role and ringPorts find nothing, as the test above
        // has refused the keys; "domain" is allowed in both roles.
        Opt(*mrp, "role", w, rec.mrpRole);
        Opt(*mrp, "domain", w, rec.mrpDomain);
        Opt(*mrp, "ringPorts", w, rec.mrpRingPorts);
        if (const Value* domains = Member(*mrp, "domains")) {
            const Value& a = Array(*domains, w + ".domains");
            for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
                c.mrpDomains.push_back(ParseMrpDomain(a[i], w + ".domains[" + std::to_string(i) + "]"));
        }
    }
    if (const Value* mii = Member(v, "MII")) {
        const std::string w = where + ".MII";
        Object(*mii, w, {"busyPeriods", "stuck"});
        // An empty "MII" object still sets c.mii, with the default options; without the key it
        // stays unset. "LED" below works the same way.
        sim::SimMiiOptions o;
        Opt(*mii, "busyPeriods", w, o.busyPeriods);
        if (const Value* stuck = Member(*mii, "stuck")) {
            if (!stuck->IsBool()) Fail(w + ".stuck", "true or false");
            o.stuck = stuck->GetBool();
        }
        c.mii = o;
    }
    if (const Value* phy = Member(v, "PHY")) {
        if (!phy->IsBool()) Fail(where + ".PHY", "true or false");
        c.phyRegisters = phy->GetBool();
    }
    if (const Value* image = Member(v, "deviceImage")) {
        if (!image->IsBool()) Fail(where + ".deviceImage", "true or false");
        c.deviceImage = image->GetBool();
    }
    if (const Value* led = Member(v, "LED")) {
        const std::string w = where + ".LED";
        Object(*led, w, {"addressSwitch", "hardwareId"});
        ComponentScenario::LedAreas a;
        Opt(*led, "addressSwitch", w, a.addressSwitch);
        Opt(*led, "hardwareId", w, a.hardwareId);
        c.led = a;
    }
    if (const Value* snmp = Member(v, "SNMP")) {
        Object(*snmp, where + ".SNMP", {"readCommunity", "writeCommunity", "mode"});
        Opt(*snmp, "mode", where + ".SNMP", c.snmpMode);
        std::string ro, rw;
        // The presence of the key decides whether the community is set, whatever its text; a key
        // left out can be told apart later.
        if (Member(*snmp, "readCommunity")) {
            OptText(*snmp, "readCommunity", where + ".SNMP", ro);
            c.snmpReadCommunity = ro;
        }
        if (Member(*snmp, "writeCommunity")) {
            OptText(*snmp, "writeCommunity", where + ".SNMP", rw);
            c.snmpWriteCommunity = rw;
        }
        for (const auto* t : {&c.snmpReadCommunity, &c.snmpWriteCommunity})
            if (*t && (*t)->size() > 240) Fail(where + ".SNMP", "community longer than 240 characters");
    }
    if (const Value* stations = Member(v, "stations")) {
        const Value& a = Array(*stations, where + ".stations");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
            sim::StationDesc s;
            ParseStation(a[i], where + ".stations[" + std::to_string(i) + "]", s);
            c.stationBlock.stations.push_back(std::move(s));
        }
        // These three steps depend on each other: CheckStations needs the whole list, LayOutImage
        // assigns offsets from the lengths, and ParseIoData needs both the lengths and the flag
        // that LayOutImage sets.
        CheckStations(c, where);
        if (!c.hardwareMode) LayOutImage(c, where);
        ParseIoData(a, c, where);
    }
    // "zemReads" and "zem" fill one list: the entries of "zemReads" come first, each group in the
    // order written.
    if (const Value* reads = Member(v, "zemReads")) {
        const Value& a = Array(*reads, where + ".zemReads");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
            c.zem.push_back(ParseZemRead(a[i], where + ".zemReads[" + std::to_string(i) + "]"));
    }
    if (const Value* zem = Member(v, "zem")) {
        const Value& a = Array(*zem, where + ".zem");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
            c.zem.push_back(ParseZemEntry(a[i], where + ".zem[" + std::to_string(i) + "]"));
    }
    if (const Value* objects = Member(v, "ioObjects")) {
        const Value& a = Array(*objects, where + ".ioObjects");
        if (a.Size() > kMaxIoObjects) Fail(where + ".ioObjects", "at most 64 IO objects");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
            c.ioObjects.push_back(ParseIoObject(a[i], where + ".ioObjects[" + std::to_string(i) + "]"));
    }
    // [{"slot": n, "state": s}]
    if (const Value* states = Member(v, "moduleStates")) {
        const Value& a = Array(*states, where + ".moduleStates");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
            const std::string w = where + ".moduleStates[" + std::to_string(i) + "]";
            Object(a[i], w, {"slot", "state"});
            ModuleStateScenario m;
            if (!Member(a[i], "slot")) Fail(w + ".slot", "required");
            Opt(a[i], "slot", w, m.slot);
            Opt(a[i], "state", w, m.state);
            c.moduleStates.push_back(m);
        }
    }
    if (const Value* records = Member(v, "hostRecords")) {
        const Value& a = Array(*records, where + ".hostRecords");
        // Set by the key itself, so an empty array also asks for the handler and needs an
        // initWord.
        c.hostRecordHandler = true;
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
            c.hostRecords.push_back(ParseHostRecord(a[i], where + ".hostRecords[" + std::to_string(i) + "]"));
    }
    // The handler listens at the init word's port, where the device sends its host records: without it
    // there would be no handler and every record would time out.
    if (c.hostRecordHandler && c.roleRecord.initWord == 0)
        Fail(where + ".hostRecords", "needs an initWord (the port the device sends its host records to)");
    OptBool(v, "gatewayTunnelPeer", where, c.gatewayTunnelPeer);
    // Has to follow "hostRecords", which sets the flag tested here.
    if (c.gatewayTunnelPeer && !c.hostRecordHandler) Fail(where + ".gatewayTunnelPeer", "needs hostRecords");
    if (const Value* slaves = Member(v, "etherCatSlaves")) {
        const Value& a = Array(*slaves, where + ".etherCatSlaves");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
            c.etherCatSlaves.push_back(ParseEtherCatSlave(a[i], where + ".etherCatSlaves[" + std::to_string(i) + "]"));
    }
    if (const Value* terminals = Member(v, "terminals")) {
        const Value& a = Array(*terminals, where + ".terminals");
        if (a.Size() > 0xFFFE) Fail(where + ".terminals", "at most 65534 slots");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
            c.terminals.push_back(ParseTerminal(a[i], where + ".terminals[" + std::to_string(i) + "]"));
    }
    return c;
}

// What the configuration builder would refuse is a scenario error here, before anything runs.
// Each cable names a port of another component that is not on an interface, and that port's own
// cable, if it has one, names this port back with the same delay.
void CheckCables(Scenario& s)
{
    // Expects CheckDistinct to have run: a cable finds its partner by name, and with two
    // components of one name the last match would be taken.
    for (size_t k = 0; k < s.components.size(); ++k)
        for (size_t p = 0; p < s.components[k].ports.size(); ++p) {
            auto& cable = s.components[k].ports[p].cable;
            if (!cable) continue;
            const std::string w = "components[" + std::to_string(k) + "].ports[" + std::to_string(p) + "].cable";
            // The number of components stands for "not found"; it is no valid index.
            size_t other = s.components.size();
            for (size_t j = 0; j < s.components.size(); ++j)
                if (s.components[j].name == cable->component) other = j;
            if (other == s.components.size() || other == k) Fail(w + ".to", "names no other component");
            if (cable->port > s.components[other].ports.size())
                Fail(w + ".port", cable->component + " has no such port");
            // Kept for later users of the cable, so the order of the components must not change
            // after this.
            cable->componentIndex = uint32_t(other);
            // Cable ports count from 1 and the vector from 0. ParseComponent refused port 0 and
            // the test above the upper end, so the index is in range.
            const PortScenario& far = s.components[other].ports[cable->port - 1];
            if (!far.interfaceName.empty()) Fail(w + ".port", "that port is on an interface");
            // One description is enough for a cable, so a far port without one is accepted. p
            // counts from 0: for components[0].ports[1] the far side has to say "port": 2.
            if (far.cable && (far.cable->component != s.components[k].name || far.cable->port != p + 1 ||
                              far.cable->delayNs != cable->delayNs))
                Fail(w, "that port's cable goes elsewhere or has another delay");
        }
}

// A copied component that keeps its name, object id or ZEM port would otherwise fail only when it
// starts (0x9811070F), or be mistaken for the first one by a cable.
void CheckDistinct(const Scenario& s)
{
    // Compares each pair once and reports the later component, for example "components[1].name:
    // the same as components[0]: each component needs its own". An objectId of 0 is not compared,
    // so several components may leave it out.
    for (size_t k = 0; k < s.components.size(); ++k)
        for (size_t j = 0; j < k; ++j) {
            const ComponentScenario& a = s.components[j];
            const ComponentScenario& b = s.components[k];
            const std::string w = "components[" + std::to_string(k) + "].";
            const std::string other = " as components[" + std::to_string(j) + "]: each component needs its own";
            if (!b.name.empty() && b.name == a.name) Fail(w + "name", "the same" + other);
            if (b.objectId && b.objectId == a.objectId) Fail(w + "objectId", "the same" + other);
            if (b.roleRecord.componentPort && b.roleRecord.componentPort == a.roleRecord.componentPort)
                Fail(w + "componentPort", "the same" + other);
        }
}

// Builds the records only to see whether the builder throws; the results are dropped. Its message
// gets the component's path in front, which the builder does not know. A component without
// stations has only its role record built.
void CheckBuilds(const ComponentScenario& c, const std::string& where)
{
    try {
        sim::BuildRoleRecord(c.roleRecord);
        if (!c.stationBlock.stations.empty()) sim::BuildStationBlock(c.stationBlock);
    } catch (const std::exception& e) {
        Fail(where, e.what());
    }
}

}  // namespace

// On success out is replaced and the result is true. On failure error holds one message, the first
// problem met, and out is untouched, because the work is done on a local Scenario that is moved
// out at the end.
bool ParseScenario(const std::string& json, Scenario& out, std::string& error)
{
    // Done on the raw text, before a document tree exists. NestingDepth stops at 33, so the error
    // can name only the limit.
    if (NestingDepth(json, kMaxNesting) > kMaxNesting) {
        error = "scenario: nested deeper than " + std::to_string(kMaxNesting) + " levels";
        return false;
    }
    rapidjson::Document doc;
    // Iterative: the parser's own stack does not grow with the nesting.
    doc.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
    if (doc.HasParseError()) {
        error = "JSON error at offset " + std::to_string(doc.GetErrorOffset()) + ": " +
                rapidjson::GetParseError_En(doc.GetParseError());
        return false;
    }
    try {
        Object(doc, "scenario", {"description", "components"});
        Scenario s;
        OptText(doc, "description", "scenario", s.description);
        const Value* comps = Member(doc, "components");
        if (!comps) Fail("scenario", "components missing");
        const Value& a = Array(*comps, "components");
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
            const std::string where = "components[" + std::to_string(i) + "]";
            s.components.push_back(ParseComponent(a[i], where));
            // Run right after its component, so that errors come in the order of the file.
            CheckBuilds(s.components.back(), where);
        }
        if (s.components.empty()) Fail("components", "empty: a scenario runs at least one controller or device");
        // Must come before CheckCables, which finds components by name.
        CheckDistinct(s);
        CheckCables(s);
        // A laid-out image is the component's own: the IO task writes what it sends there and takes what
        // it received from there.
        for (size_t k = 0; k < s.components.size(); ++k) {
            ComponentScenario& c = s.components[k];
            // 0 means that no object is linked, so such components share nothing.
            if (!c.imageLaidOut || c.linkedIoObject == 0) continue;
            for (size_t j = 0; j < s.components.size(); ++j)
                if (j != k && s.components[j].linkedIoObject == c.linkedIoObject) {
                    // Changes only the component at hand, so the last one of a group keeps the id.
                    // If components 0 and 1 both link object 5, component 0 moves to the base + 0;
                    // when component 1 is looked at, no one else has 5 and it stays. A component
                    // without a laid-out image is not moved.
                    c.linkedIoObject = kOwnLinkedIoObjectBase + uint32_t(k);
                    break;
                }
        }
        // One socket per interface: two ports on one interface would each see the other's frames.
        std::vector<std::string> interfaces;
        // Covers the ports of all components, so two components cannot share an interface either.
        for (size_t k = 0; k < s.components.size(); ++k)
            for (size_t p = 0; p < s.components[k].ports.size(); ++p) {
                const std::string& name = s.components[k].ports[p].interfaceName;
                if (name.empty()) continue;
                for (const auto& seen : interfaces)
                    if (seen == name)
                        Fail("components[" + std::to_string(k) + "].ports[" + std::to_string(p) + "].interface",
                             name + " is used by another port");
                interfaces.push_back(name);
            }
        out = std::move(s);
        return true;
    } catch (const std::exception& e) {
        // Besides ParseError this takes any other standard exception, so those raised by the
        // functions called also end as an error text.
        error = e.what();
        return false;
    }
}

// The error text comes from the reader or from the parser, whichever fails; on failure out keeps
// its old content.
bool LoadScenarioFile(const std::string& path, Scenario& out, std::string& error)
{
    // The same bounded reader as the host's other inputs: an endless file is refused, not read whole.
    std::vector<uint8_t> bytes;
    if (!ReadBoundedFile(path, bytes, error)) return false;
    return ParseScenario(std::string(bytes.begin(), bytes.end()), out, error);
}

namespace {

// "IG:IO:REST" with an optional "@STATION"; REST is handed back unparsed.
// A trailing "@STATION" taken off the text into the request.
bool SplitZemStation(std::string& body, ZemRequest& r)
{
    // Takes the last "@": "4@3" leaves "4" in body and station 3 in the request. Without one both
    // stay as they were and the result is true. "4@" fails, as an empty text is no number, and so
    // does a station above 65535.
    if (auto at = body.rfind('@'); at != std::string::npos) {
        uint64_t st = 0;
        if (!ParseNumberText(body.substr(at + 1), st) || st > 0xFFFF) return false;
        r.station = int32_t(st);
        body = body.substr(0, at);
    }
    return true;
}

// For "0xF302:0x10:4@2" this gives station 2, group 0xF302, offset 16 and the rest "4". The
// station goes first, so the rest is free of it. The rest may hold further colons, which the
// notify and readwrite forms split themselves.
bool SplitZemOption(const std::string& text, ZemRequest& r, std::string& rest)
{
    std::string body = text;
    if (!SplitZemStation(body, r)) return false;
    auto c1 = body.find(':');
    // If there is no first colon, c2 takes over npos, so the one test below covers both missing
    // colons.
    auto c2 = c1 == std::string::npos ? c1 : body.find(':', c1 + 1);
    if (c2 == std::string::npos) return false;
    uint64_t ig = 0, io = 0;
    if (!ParseNumberText(body.substr(0, c1), ig) || !ParseNumberText(body.substr(c1 + 1, c2 - c1 - 1), io))
        return false;
    // ParseNumberText accepts 64 bits, so the 32-bit limit is tested before the casts.
    if (ig > UINT32_MAX || io > UINT32_MAX) return false;
    r.indexGroup = uint32_t(ig);
    r.indexOffset = uint32_t(io);
    // The spelling of the user is kept for ZemAddressText, which then prints 0x10 as 0x10 and not
    // as 16.
    r.groupText = body.substr(0, c1);
    r.offsetText = body.substr(c1 + 1, c2 - c1 - 1);
    rest = body.substr(c2 + 1);
    return true;
}

}  // namespace

// Splits "0x10:0:4+2.5" at the last plus into the rest "0x10:0:4" and 2.5 seconds. Without a plus
// the rest is the whole text and atSeconds is left alone. The option parsers below assign their
// whole request, so a time stored here is lost if the same object is handed to them afterwards.
bool SplitZemTime(const std::string& text, ZemRequest& out, std::string& rest)
{
    rest = text;
    const auto plus = text.rfind('+');
    if (plus == std::string::npos) return true;
    const std::string seconds = text.substr(plus + 1);
    char* end = nullptr;
    const double s = std::strtod(seconds.c_str(), &end);
    // strtod also accepts "nan" and "inf". The negated comparison refuses the first, which is not
    // >= 0, and the upper limit the second.
    if (seconds.empty() || !end || *end || !(s >= 0) || s > 1e6) return false;
    out.atSeconds = s;
    rest = text.substr(0, plus);
    return true;
}

// Like the other option parsers, it works on a local request and assigns out only at the end, so a
// refused text leaves the caller's request as it was.
bool ParseZemReadOption(const std::string& text, ZemRequest& out)
{
    ZemRequest r;
    std::string rest;
    uint64_t len = 0;
    if (!SplitZemOption(text, r, rest) || !ParseNumberText(rest, len) || len > UINT32_MAX) return false;
    r.kind = ZemRequest::Kind::Read;
    r.length = uint32_t(len);
    out = r;
    return true;
}

bool ParseZemWriteOption(const std::string& text, ZemRequest& out)
{
    ZemRequest r;
    std::string rest;
    if (!SplitZemOption(text, r, rest) || !ParseHexBytes(rest, r.data)) return false;
    r.kind = ZemRequest::Kind::Write;
    // The length follows from the data. Empty hex text is accepted and gives a write of 0 bytes.
    r.length = uint32_t(r.data.size());
    out = r;
    return true;
}

bool ParseZemNotifyOption(const std::string& text, ZemRequest& out)
{
    ZemRequest r;
    std::string rest;
    if (!SplitZemOption(text, r, rest)) return false;
    // The attribute block has a fixed 32 bytes: the four numbers fill the first 16, little-endian,
    // and the rest stays 0. MakeZemRequest copies it from r.data as it is.
    r.data.assign(32, 0);
    for (int i = 0; i < 4; ++i) {
        const auto colon = rest.find(':');
        // A colon must follow the first three numbers and must not follow the fourth, so both too
        // few and too many numbers are refused.
        if ((colon == std::string::npos) != (i == 3)) return false;
        uint64_t v = 0;
        if (!ParseNumberText(rest.substr(0, colon), v) || v > UINT32_MAX) return false;
        StoreLe32(r.data.data() + 4 * i, uint32_t(v));
        if (i < 3) rest = rest.substr(colon + 1);
    }
    r.kind = ZemRequest::Kind::Notify;
    // The first of the four numbers serves as the length too: with 4:3:100:100 after the offset,
    // the request shows a length of 4.
    r.length = LoadLe32(r.data.data());
    out = r;
    return true;
}

// The text is a handle with an optional station, such as "17@2". The handle travels in
// indexOffset, from where MakeZemRequest hands it to DeleteNotification, and its spelling is kept
// in offsetText for the output.
bool ParseZemUnnotifyOption(const std::string& text, ZemRequest& out)
{
    ZemRequest r;
    std::string body = text;
    uint64_t handle = 0;
    if (!SplitZemStation(body, r) || !ParseNumberText(body, handle) || handle > UINT32_MAX) return false;
    r.indexOffset = uint32_t(handle);
    r.offsetText = body;
    r.kind = ZemRequest::Kind::Unnotify;
    out = r;
    return true;
}

bool ParseZemReadWriteOption(const std::string& text, ZemRequest& out)
{
    ZemRequest r;
    std::string rest;
    uint64_t len = 0;
    if (!SplitZemOption(text, r, rest)) return false;
    // The rest is the number of bytes to read, a colon and the data to write. Only the first colon
    // splits, so quoted text may contain more of them.
    const auto colon = rest.find(':');
    if (colon == std::string::npos || !ParseNumberText(rest.substr(0, colon), len) || len > UINT32_MAX) return false;
    const std::string data = rest.substr(colon + 1);
    // Text in quotes is sent as its characters, without the quotes and without a closing zero:
    // "AB" gives 0x41 0x42. The size test keeps a single quote from counting as both the opening
    // and the closing one.
    if (data.size() >= 2 && data.front() == '"' && data.back() == '"')
        r.data.assign(data.begin() + 1, data.end() - 1);
    else if (!ParseHexBytes(data, r.data))
        return false;
    r.kind = ZemRequest::Kind::ReadWrite;
    // This is the length to read; the length to write is the size of r.data, and the two need not
    // agree.
    r.length = uint32_t(len);
    out = r;
    return true;
}

}  // namespace host
