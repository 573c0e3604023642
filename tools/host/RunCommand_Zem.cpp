// orbalix-host run: ZEM reads and writes to a component or one of its stations, printed with their
// results.
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "platform/ResultCodes.h"
#include "tools/host/RunCommand_Internal.h"
#include "tools/host/ScenarioZemClient.h"

namespace host {

// Gives null for a code outside this list, so a caller must test the pointer before printing it
// with %s. ZemAnswerText does so and then shows the bare number.
const char* ZemResultText(uint32_t result)
{
    switch (result) {
        case 0:
            return "ok";
        case qv::ZEMERR_INTERNAL:
            return "internal error";
        case qv::ZEMERR_UNKNOWNCODE:
            return "unknown parameter code";
        case qv::ZEMERR_INVALIDGRP:
            return "index group not served";
        case qv::ZEMERR_INVALIDOFFSET:
            return "index offset not served";
        case qv::ZEMERR_INVALIDACCESS:
            return "refused in this role or state";
        case qv::ZEMERR_INVALIDSIZE:
            return "wrong length or missing data";
        case qv::ZEMERR_INVALIDDATA:
            return "invalid value";
        case qv::ZEMERR_NOTREADY:
            return "not ready";
        case qv::ZEMERR_BUSY:
            return "busy";
        case qv::ZEMERR_NOMEMORY:
            return "nothing to answer or out of memory";
        case qv::ZEMERR_INVALIDSTATE:
            return "not allowed while an AR runs";
        case qv::ZEMERR_TIMEOUT:
            return "no answer in time";
        case qv::ZEMERR_CANCELLED:
            return "cancelled by a second request";
        case qv::ZEMERR_NOTFORDEVICE:
            return "not for this device";
        default:
            return nullptr;
    }
}

namespace {
// Raised by NoteZemRefused and read by ZemRefusals; atomic, so increments from several threads are
// not lost.
std::atomic<unsigned> g_zemRefusals{0};
}  // namespace

// MakeZemRequest calls this only when an answer came back with a non-zero ZEM result. A HUX error
// or a missing answer is a failure, not a refusal, and is not counted.
void NoteZemRefused()
{
    ++g_zemRefusals;
}

unsigned ZemRefusals()
{
    return g_zemRefusals;
}

// One call adds at most 511 characters and cuts the rest without notice, so long text has to be
// built from several calls, as AppendZemHex does.
void Appendf(std::string& out, const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, not what it stored: for 600 only
    // the 511 characters in the buffer are appended. A negative result, a format error, adds
    // nothing.
    if (n > 0) out.append(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

// The text goes out in one call and is flushed at once, so a line shows up even when stdout is a
// pipe or a file. fputs ends at the first zero byte.
void PrintWhole(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Sixteen bytes a line: offset, hex, and the printable characters.
void AppendZemHex(std::string& out, const std::vector<uint8_t>& data)
{
    for (size_t i = 0; i < data.size(); i += 16) {
        Appendf(out, "    %04zx:", i);
        // Runs to 16 even on the last line and puts three blanks for each missing byte, so the
        // character column stays aligned. With 20 bytes the second line has 4 bytes and 36 blanks.
        for (size_t j = i; j < i + 16; ++j) {
            if (j < data.size())
                Appendf(out, " %02x", data[j]);
            else
                out += "   ";
        }
        out += "  ";
        for (size_t j = i; j < i + 16 && j < data.size(); ++j)
            out += std::isprint(data[j]) ? char(data[j]) : '.';
        out += '\n';
    }
}

void PrintZemHex(const std::vector<uint8_t>& data)
{
    std::string text;
    AppendZemHex(text, data);
    PrintWhole(text);
}

// Shows group and offset as the user typed them if that text was kept. Requests from "zemReads"
// carry no text and get hex for the group and decimal for the offset, such as 0x4020:16.
std::string ZemAddressText(const ZemRequest& r)
{
    std::string out;
    if (r.groupText.empty())
        Appendf(out, "0x%X", r.indexGroup);
    else
        out = r.groupText;
    out += ':';
    if (r.offsetText.empty())
        Appendf(out, "%u", r.indexOffset);
    else
        out += r.offsetText;
    return out;
}

// The part after the address depends on the kind: a ReadWrite that reads 4 bytes and writes 8 ends
// in "4:8 bytes", a plain read in its length alone.
std::string ZemRequestText(const ZemRequest& r, const char* kind)
{
    std::string out = std::string("zem ") + kind + " ";
    // A cancelled notification is known by its handle only, which travels in indexOffset; there is
    // no group to show.
    if (r.kind == ZemRequest::Kind::Unnotify) {
        out += r.offsetText.empty() ? std::to_string(r.indexOffset) : r.offsetText;
        return out;
    }
    out += ZemAddressText(r) + ":";
    if (r.kind == ZemRequest::Kind::Write)
        Appendf(out, "%zu bytes", r.data.size());
    else if (r.kind == ZemRequest::Kind::ReadWrite)
        Appendf(out, "%u:%zu bytes", r.length, r.data.size());
    else
        Appendf(out, "%u", r.length);
    return out;
}

std::string ZemAnswerText(bool write, const ZemAnswer& a)
{
    std::string out;
    // With a HUX error there is no ZEM result to show, so the text ends here.
    if (a.huxError) {
        Appendf(out, " -> HUX error 0x%X\n", a.huxError);
        return out;
    }
    Appendf(out, " -> result 0x%X", a.result);
    if (write) {
        if (const char* text = ZemResultText(a.result)) Appendf(out, " (%s)", text);
        out += '\n';
    } else {
        Appendf(out, ", %zu bytes", a.data.size());
        // A good read is not marked "(ok)" as a write is; the byte count and the dump below speak
        // for it.
        if (a.result)
            if (const char* text = ZemResultText(a.result)) Appendf(out, " (%s)", text);
        out += '\n';
        AppendZemHex(out, a.data);
    }
    return out;
}

// True only if both the HUX error and the ZEM result are 0.
bool PrintZemAnswer(bool write, const ZemAnswer& a)
{
    PrintWhole(ZemAnswerText(write, a));
    return !a.huxError && a.result == 0;
}

const char* ZemKindText(const ZemRequest& r)
{
    switch (r.kind) {
        case ZemRequest::Kind::Write:
            return "write";
        case ZemRequest::Kind::ReadWrite:
            return "readwrite";
        case ZemRequest::Kind::Notify:
            return "notify";
        case ZemRequest::Kind::Unnotify:
            return "unnotify";
        default:
            return "read";
    }
}

// Sends one request, prints it together with its answer, and sorts the outcome: Failed for no
// port, no answer or a HUX error, Refused for a non-zero ZEM result, Pending for an answer still
// expected.
ZemOutcome MakeZemRequest(CZemClient& zem, sim::CSimRuntime& runtime, const ComponentScenario& c,
                          const ZemRequest& r, const std::string& prefix, bool bAnswerLater)
{
    const bool write = r.kind == ZemRequest::Kind::Write;
    // The whole line is printed once the answer is in: log lines printed meanwhile cannot split it.
    std::string line = "  " + prefix + ZemRequestText(r, ZemKindText(r));
    if (r.station >= 0) Appendf(line, " station %d", r.station);
    HuxAddr target = ComponentAddress(runtime, c);
    // Station 0 is printed like the others but stays at the component's own port; only numbers
    // from 1 are redirected to a station's port.
    if (r.station > 0) {
        target.port = StationPort(c, uint32_t(r.station));
        if (target.port == 0) {
            Appendf(line, " -> station %d has no ZEM port in the scenario\n", r.station);
            PrintWhole(line);
            return ZemOutcome::Failed;
        }
    }
    if (r.kind == ZemRequest::Kind::Notify || r.kind == ZemRequest::Kind::Unnotify) {
        ZemAnswer n;
        if (r.kind == ZemRequest::Kind::Notify) {
            uint8_t attrib[32] = {};
            // At most 32 bytes are copied and a shorter block is filled up with zeros, so
            // AddNotification gets a full attribute block whatever the request holds.
            std::memcpy(attrib, r.data.data(), r.data.size() < 32 ? r.data.size() : 32);
            n = zem.AddNotification(target, r.indexGroup, r.indexOffset, attrib);
        } else {
            n = zem.DeleteNotification(target, r.indexOffset);
        }
        if (!n.received) {
            PrintWhole(line + " -> no answer\n");
            return ZemOutcome::Failed;
        }
        Appendf(line, " -> result 0x%X", n.result);
        // The handle is the answer's data, four little-endian bytes; data of another length prints
        // as 0.
        if (r.kind == ZemRequest::Kind::Notify && !n.result)  // a refused one has no handle
            Appendf(line, ", handle %u", n.data.size() == 4 ? LoadLe32(n.data.data()) : 0);
        PrintWhole(line + "\n");
        if (n.result) NoteZemRefused();
        return n.result ? ZemOutcome::Refused : ZemOutcome::Done;
    }
    ZemAnswer a = write ? zem.Write(target, r.indexGroup, r.indexOffset, r.data)
                  : r.kind == ZemRequest::Kind::ReadWrite
                      ? zem.ReadWrite(target, r.indexGroup, r.indexOffset, r.length, r.data)
                      : zem.Read(target, r.indexGroup, r.indexOffset, r.length);
    // A missing answer is an error only if the caller does not expect it later: bAnswerLater turns
    // Failed into Pending.
    if (!a.received) {
        PrintWhole(line + (bAnswerLater ? " -> answer pending\n" : " -> no answer\n"));
        return bAnswerLater ? ZemOutcome::Pending : ZemOutcome::Failed;
    }
    PrintWhole(line + ZemAnswerText(write, a));
    if (!a.huxError && a.result) NoteZemRefused();
    return a.huxError ? ZemOutcome::Failed : a.result ? ZemOutcome::Refused : ZemOutcome::Done;
}

}  // namespace host
