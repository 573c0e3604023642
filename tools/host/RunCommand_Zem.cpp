// orbalix-host run: ZEM reads and writes to a component or one of its stations, printed with their
// results.
#include <cctype>
#include <cstdio>
#include <cstring>
#include "platform/ResultCodes.h"
#include "tools/host/RunCommand_Internal.h"
#include "tools/host/ScenarioZemClient.h"

namespace host {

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

// Sixteen bytes a line: offset, hex, and the printable characters.
void PrintZemHex(const std::vector<uint8_t>& data)
{
    for (size_t i = 0; i < data.size(); i += 16) {
        std::printf("    %04zx:", i);
        for (size_t j = i; j < i + 16; ++j) {
            if (j < data.size())
                std::printf(" %02x", data[j]);
            else
                std::printf("   ");
        }
        std::printf("  ");
        for (size_t j = i; j < i + 16 && j < data.size(); ++j)
            std::putchar(std::isprint(data[j]) ? char(data[j]) : '.');
        std::printf("\n");
    }
}

bool PrintZemAnswer(bool write, const ZemAnswer& a)
{
    if (a.huxError) {
        std::printf(" -> HUX error 0x%X\n", a.huxError);
        return false;
    }
    std::printf(" -> result 0x%X", a.result);
    if (write) {
        if (const char* text = ZemResultText(a.result)) std::printf(" (%s)", text);
        std::printf("\n");
    } else {
        std::printf(", %zu bytes", a.data.size());
        if (a.result)
            if (const char* text = ZemResultText(a.result)) std::printf(" (%s)", text);
        std::printf("\n");
        PrintZemHex(a.data);
    }
    return a.result == 0;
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

bool MakeZemRequest(CZemClient& zem, sim::CSimRuntime& runtime, const ComponentScenario& c, const ZemRequest& r,
                    const std::string& prefix, bool bAnswerLater)
{
    const bool write = r.kind == ZemRequest::Kind::Write;
    if (r.kind == ZemRequest::Kind::Unnotify) {
        std::printf("  %szem unnotify %u", prefix.c_str(), r.indexOffset);
    } else {
        std::printf("  %szem %s 0x%X:%u:", prefix.c_str(), ZemKindText(r), r.indexGroup, r.indexOffset);
        if (write)
            std::printf("%zu bytes", r.data.size());
        else if (r.kind == ZemRequest::Kind::ReadWrite)
            std::printf("%u:%zu bytes", r.length, r.data.size());
        else
            std::printf("%u", r.length);
    }
    if (r.station >= 0) std::printf(" station %d", r.station);
    HuxAddr target = ComponentAddress(runtime, c);
    if (r.station > 0) {
        target.port = StationPort(c, uint32_t(r.station));
        if (target.port == 0) {
            std::printf(" -> station %d has no ZEM port in the scenario\n", r.station);
            return false;
        }
    }
    if (r.kind == ZemRequest::Kind::Notify) {
        uint8_t attrib[32] = {};
        std::memcpy(attrib, r.data.data(), r.data.size() < 32 ? r.data.size() : 32);
        const ZemAnswer n = zem.AddNotification(target, r.indexGroup, r.indexOffset, attrib);
        if (!n.received) {
            std::printf(" -> no answer\n");
            return false;
        }
        std::printf(" -> result 0x%X, handle %u\n", n.result, n.data.size() == 4 ? LoadLe32(n.data.data()) : 0);
        return n.result == 0;
    }
    if (r.kind == ZemRequest::Kind::Unnotify) {
        const ZemAnswer n = zem.DeleteNotification(target, r.indexOffset);
        std::printf(n.received ? " -> result 0x%X\n" : " -> no answer\n", n.result);
        return n.received && n.result == 0;
    }
    ZemAnswer a = write ? zem.Write(target, r.indexGroup, r.indexOffset, r.data)
                  : r.kind == ZemRequest::Kind::ReadWrite
                      ? zem.ReadWrite(target, r.indexGroup, r.indexOffset, r.length, r.data)
                      : zem.Read(target, r.indexGroup, r.indexOffset, r.length);
    if (!a.received) {
        std::printf(bAnswerLater ? " -> answer pending\n" : " -> no answer\n");
        return false;
    }
    return PrintZemAnswer(write, a);
}

}  // namespace host
