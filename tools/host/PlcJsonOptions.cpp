// The JSON options of orbalix-host plc: requests to the 0xF070 service over ZEM, and the direct
// operations (value view, attributes, import, type at an address) on the host's own arena.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include "sim/plc/SimPlcHost.h"
#include "tools/host/HostCommands.h"
#include "tools/host/PlcCommand.h"
#include "tools/host/RunCommand_Internal.h"
#include "tools/host/Scenario.h"
#include "tools/host/ScenarioZemClient.h"

namespace host {

// Checks each option's text while the command line is parsed and appends a closure to steps that
// does the work later, when the PLC host is up. A --json request travels through the ZEM client in
// the context, while the other steps call the PLC host directly and may read or write its arena in
// place. The modifiers change a request that is already queued, through the pointer m_last shares
// with its closure. A refused call is printed and counted but leaves the step successful; no
// answer, or no memory at the address, makes it fail.
const char kPlcJsonUsage[] =
    "  --json TEXT|@FILE        a request to the JSON service (0xF070), sent with its NUL;\n"
    "    --json-offset N        its index offset (default 0), --json-read LEN its reply room (65536)\n"
    "  --json-view TYPE@IG:OFF  the value at IG:OFF as JSON\n"
    "  --json-attributes TYPE:FILTER   the type's attributes named in FILTER (names split by '|')\n"
    "  --json-import TYPE@IG:OFF:TEXT  sets the value at IG:OFF from JSON text\n"
    "  --type-at IG:OFF:SIZE    the type name of the symbol at IG:OFF\n"
    "  --timestamp T            the value time stamp the JSON service reports\n";

// Held by both the queued closure and m_last, so a modifier parsed after the closure was queued
// still reaches it.
struct JsonRequestStep {
    std::string text;
    uint32_t offset = 0;
    // 0x10000 is the 65536 that the usage text names as the default reply room.
    uint32_t room = 0x10000;
};

namespace {

constexpr uint32_t kIgJsonRequest = 0xF070;

// On failure out keeps its old value, so a bad modifier leaves the request's default in place.
bool Number32(const std::string& text, uint32_t& out)
{
    uint64_t n = 0;
    // Without the range check 4294967296 would be cut to 0 and pass as a valid number.
    if (!ParseNumberText(text, n) || n > UINT32_MAX) return false;
    out = uint32_t(n);
    return true;
}

// "IG:OFF" into its numbers.
bool ParseAddress(const std::string& text, uint32_t& group, uint32_t& offset)
{
    // Splits at the first colon. group may already be written when the offset turns out bad, so a
    // caller must use neither number after false.
    const size_t colon = text.find(':');
    return colon != std::string::npos && Number32(text.substr(0, colon), group) &&
           Number32(text.substr(colon + 1), offset);
}

// The step's line with its result, printed in one piece; a result other than 0 is a refusal.
void PrintResult(std::string line, uint32_t result)
{
    Appendf(line, " -> result 0x%X", result);
    if (result) {
        if (const char* text = ZemResultText(result)) Appendf(line, " (%s)", text);
        NoteZemRefused();
    }
    PrintWhole(line + "\n");
}

// A value of TYPE at IG:OFF in the host's arena: its size by the type's name, the arena's bytes. A
// type the server does not know is its refusal (counted, size 0); no memory there fails the step.
void* TypedValue(sim::CSimPlcHost& plc, const std::string& line, const std::string& type, uint32_t group,
                 uint32_t offset, uint32_t& size)
{
    // size tells the callers why a null pointer came back: 0 means the type was refused and
    // counted, anything else means the address has no memory. They return size == 0 as the step's
    // result, so it must stay set in the second case.
    size = 0;
    if (plc.GetDataTypeSizeByName(type.c_str(), nullptr, &size) != 0 || size == 0) {
        PrintWhole(line + " -> no type \"" + type + "\"\n");
        NoteZemRefused();
        size = 0;
        return nullptr;
    }
    // The lookup gets its own copy by pointer, so size stays the type's size for the message and
    // the callers, whatever comes back in asked.
    uint32_t asked = size;
    void* p = plc.LookupDataPtr(group, offset, &asked, nullptr);
    if (!p) {
        std::string text = line;
        Appendf(text, " -> no PLC memory at 0x%X:%u for %u bytes\n", group, offset, size);
        PrintWhole(text);
    }
    return p;
}

// Text out of one of the server's "length, then buffer" calls: asked for its length first. False
// only when the step could not be made; a refusal is counted.
template <class Call>
bool PrintText(const std::string& line, Call call)
{
    uint32_t length = 0;
    uint32_t r = call(&length, nullptr);
    std::string text;
    if (r == 0) {
        text.resize(length);
        // The second call fills the buffer that the first one measured, and its result replaces
        // the first.
        r = call(&length, text.data());
        // The length counts the closing NUL: "hello" is reported as 6 and cut to 5 here. The test
        // for 0 keeps length - 1 from wrapping to 4294967295, and a refused second call leaves no
        // half-filled text.
        text.resize(r == 0 && length ? length - 1 : 0);
    }
    PrintResult(line, r);
    if (r == 0) PrintWhole(text + "\n");
    return true;
}

// Returns false only when no answer came. A refusal is still an answer: it is counted, its
// document is printed and the step succeeds.
bool RunJsonRequest(PlcContext& c, const JsonRequestStep& s)
{
    std::vector<uint8_t> data(s.text.begin(), s.text.end());
    // The NUL is part of the request and of the printed byte count, so "{}" goes out as 3 bytes.
    data.push_back(0);
    std::string line;
    Appendf(line, "  json 0x%X:%u:%u:%zu bytes", kIgJsonRequest, s.offset, s.room, data.size());
    const ZemAnswer a = c.zem.ReadWrite(c.target, kIgJsonRequest, s.offset, s.room, data);
    if (!a.received) {
        PrintWhole(line + " -> no answer\n");
        return false;
    }
    Appendf(line, " -> result 0x%X, %zu bytes", a.result, a.data.size());
    if (a.result) {
        if (const char* text = ZemResultText(a.result)) Appendf(line, " (%s)", text);
        NoteZemRefused();
    }
    // The reply is text up to its NUL; an error reply may still carry an error document.
    size_t n = 0;
    while (n < a.data.size() && a.data[n]) ++n;
    line += '\n';
    // n stops at the first NUL or at the end of the data, so a reply without a NUL is not read
    // past its end.
    line.append(reinterpret_cast<const char*>(a.data.data()), n);
    PrintWhole(line + "\n");
    return true;
}

}  // namespace

// Repeats the names that Parse compares; an option added to one must be added to the other.
bool CPlcJsonOptions::Takes(const std::string& option)
{
    for (const char* o : {"--json", "--json-offset", "--json-read", "--json-view", "--json-import",
                          "--json-attributes", "--type-at", "--timestamp"})
        if (option == o) return true;
    return false;
}

// Every check comes before the push, so a negative answer never leaves a step behind. The object
// must live across the whole command line, because m_last carries the latest --json from one call
// to the next.
int CPlcJsonOptions::Parse(const std::string& option, const std::string& value, std::vector<PlcStep>& steps)
{
    // A reference, so that the assignment below changes the member and not a local copy.
    std::shared_ptr<JsonRequestStep>& last = m_last;
    if (option == "--json") {
        auto s = std::make_shared<JsonRequestStep>();
        if (!value.empty() && value[0] == '@') {
            std::vector<uint8_t> bytes;
            // The file is read at parse time, unlike the rest of the request's work. When that
            // fails, m_last still points to the previous --json.
            if (!ReadInputFile(value.substr(1), bytes)) return kUnreadable;
            s->text.assign(bytes.begin(), bytes.end());
        } else {
            s->text = value;
        }
        last = s;
        // Captures the pointer, not the request's contents. With --json A --json-offset 4 --json B
        // --json-read 100, A runs with offset 4 and room 65536, B with offset 0 and room 100.
        steps.push_back([s](PlcContext& c) { return RunJsonRequest(c, *s); });
        return 1;
    }
    if (option == "--json-offset" || option == "--json-read") {
        if (!last) {
            std::fprintf(stderr, "orbalix-host: %s without a --json before it\n", option.c_str());
            return -1;
        }
        if (!Number32(value, option == "--json-offset" ? last->offset : last->room)) return -1;
        return 1;
    }
    if (option == "--json-view" || option == "--json-import") {
        // TYPE@IG:OFF, and for an import :TEXT after it (the text may hold colons).
        const size_t at = value.find('@');
        if (at == std::string::npos || at == 0) return -1;
        const std::string type = value.substr(0, at);
        std::string address = value.substr(at + 1), text;
        if (option == "--json-import") {
            // For T@0x10:8:{"a":1} the colons are at 4 and 6, so the text starts at 7 and the
            // address is cut to 0x10:8. Later colons stay in the text.
            const size_t second = address.find(':', address.find(':') + 1);
            if (address.find(':') == std::string::npos || second == std::string::npos) return -1;
            text = address.substr(second + 1);
            address.resize(second);
        }
        uint32_t group = 0, offset = 0;
        if (!ParseAddress(address, group, offset)) return -1;
        if (option == "--json-view") {
            // Copies the strings and numbers, since the step runs after Parse has returned and its
            // locals are gone.
            steps.push_back([=](PlcContext& c) {
                std::string line = "  json view " + type + "@";
                Appendf(line, "0x%X:%u", group, offset);
                uint32_t size = 0;
                const void* p = TypedValue(c.plc, line, type, group, offset, size);
                if (!p) return size == 0;
                return PrintText(line,
                                 [&](uint32_t* n, char* b) { return c.plc.GetValueJson(type.c_str(), size, p, n, b); });
            });
        } else {
            steps.push_back([=](PlcContext& c) {
                std::string line = "  json import " + type + "@";
                Appendf(line, "0x%X:%u", group, offset);
                uint32_t size = 0;
                void* p = TypedValue(c.plc, line, type, group, offset, size);
                if (!p) return size == 0;
                // p points into the arena itself, so the import changes the PLC's value in place.
                PrintResult(line, c.plc.SetValueFromJson(text.c_str(), type.c_str(), size, p));
                return true;
            });
        }
        return 1;
    }
    if (option == "--json-attributes") {
        const size_t colon = value.find(':');
        if (colon == std::string::npos || colon == 0) return -1;
        // With nothing after the colon the filter is empty, and the call then gets a null pointer
        // instead of an empty string.
        const std::string type = value.substr(0, colon), filter = value.substr(colon + 1);
        steps.push_back([=](PlcContext& c) {
            return PrintText("  json attributes " + type + ":" + filter, [&](uint32_t* n, char* b) {
                return c.plc.GetTypeAttributesJson(type.c_str(), filter.empty() ? nullptr : filter.c_str(), n, b);
            });
        });
        return 1;
    }
    if (option == "--type-at") {
        // Searches from the end, so 0x10:8:4 splits into the address 0x10:8 and the size 4.
        const size_t colon = value.rfind(':');
        uint32_t group = 0, offset = 0, size = 0;
        if (colon == std::string::npos || !ParseAddress(value.substr(0, colon), group, offset) ||
            !Number32(value.substr(colon + 1), size))
            return -1;
        steps.push_back([=](PlcContext& c) {
            std::string line;
            Appendf(line, "  type at 0x%X:%u:%u", group, offset, size);
            char name[256];
            uint32_t n = sizeof name;
            const uint32_t r = c.plc.GetTypeNameAt(group, offset, size, &n, name, nullptr);
            PrintResult(line, r);
            // The buffer has no initial value, so it is read only after result 0, and strnlen
            // bounds the read should the name fill it.
            if (r == 0) PrintWhole(std::string(name, strnlen(name, sizeof name)) + "\n");
            return true;
        });
        return 1;
    }
    if (option == "--timestamp") {
        uint64_t t = 0;
        // The time stamp may use all 64 bits, so it does not go through Number32.
        if (!ParseNumberText(value, t)) return -1;
        // Takes effect when its step runs, so it must stand before the --json requests that should
        // see it.
        steps.push_back([t](PlcContext& c) {
            c.plc.SetValueTimestamp(t);
            return true;
        });
        return 1;
    }
    return 0;
}

}  // namespace host
