#include "framework/LogPrintf.h"
#include <cstring>
#include "framework/LogMessage.h"
#include "platform/ResultCodes.h"

namespace {

// Room the inline area must keep for arguments; a longer format moves to a heap block.
constexpr uint32_t kArgumentRoom = 129;
constexpr uint32_t kFormatLimit = 976;
constexpr uint32_t kHeapExtra = 131;

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Descriptor characters an argument takes.
uint32_t DescriptorCost(char code)
{
    return code == 'P' || code == 'L' || code == 'Q' ? 4 : 2;
}

// Room kept for an argument behind a string that must be cut: its packed size, and for a string its
// first kKeptText characters and the NUL, so that a short text behind a long one survives whole.
constexpr uint32_t kKeptText = 16;
uint32_t KeptSize(char code, size_t textLength)
{
    switch (code) {
        case 'D':
        case 'P':
        case 'L':
            return 8;
        case 'Q':
            return 9;
        case 'S':
            return uint32_t(textLength < kKeptText ? textLength : kKeptText) + 1;
        default:
            return 4;
    }
}

// Lengths of the string arguments (others 0), read from a copy of the argument list.
void MeasureStrings(const char* codes, uint32_t count, va_list args, size_t* lengths)
{
    for (uint32_t k = 0; k < count; ++k) {
        lengths[k] = 0;
        switch (codes[k]) {
            case 'l':
                va_arg(args, long);
                break;
            case 'L':
            case 'Q':
                va_arg(args, long long);
                break;
            case 'D':
                va_arg(args, double);
                break;
            case 'P':
                va_arg(args, void*);
                break;
            case 'S':
                if (const char* s = va_arg(args, const char*)) lengths[k] = strnlen(s, kKeptText);
                break;
            default:
                va_arg(args, int);
                break;
        }
    }
}

// The code of a conversion letter; 0 when the letter (or its modifier) is not accepted.
char CodeFor(char c, bool longLong, bool isLong)
{
    if (longLong) return (c == 'i' || c == 'u' || c == 'x' || c == 'X') ? 'L' : 0;
    switch (c) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            return isLong ? 'l' : 'i';
        case 'c':
            return 'i';
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G':
            return 'D';
        case 'p':
        case 'P':
            return 'P';
        case 'q':
        case 'Q':
            return 'Q';
        case 's':
        case 'a':
            return 'S';
        default:
            return 0;
    }
}

// reserve: what the arguments behind need, or at least minimum when the room is too short for that.
bool AppendString(CLogMessage* message, const char* text, uint32_t reserve, uint32_t minimum)
{
    const uint32_t room = message->Room();
    if (room < reserve + 1) reserve = minimum;
    if (room < reserve + 1) return false;
    const uint32_t avail = room - reserve;  // bytes for the text and its NUL
    const size_t len = strnlen(text, avail);
    if (len < avail) return message->Append(text, uint32_t(len + 1));
    // Too long: cut it where the room ends and mark the cut.
    static const char kCut[] = "...";
    const uint32_t keep = avail - 1;
    const uint32_t mark = keep >= 3 ? 3 : 0;
    return message->Append(text, keep - mark) && message->Append(kCut, mark) && message->Append(kCut + 3, 1);
}

}  // namespace

QvResult LogParseFormat(const char* format, uint32_t length, char* codes, uint32_t* pCount)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < length && format[i] && count <= kLogMaxCodes; ++i) {
        if (format[i] != '%') continue;
        bool isLong = false;
        bool longLong = false;
        for (++i;; ++i) {
            if (i >= length || !format[i]) return qv::ZEMERR_INVALIDPARM;
            const char c = format[i];
            if (c == '%') break;
            if (c == ',') return qv::ZEMERR_INVALIDPARM;
            if (c == '*') {
                if (count > kLogMaxCodes) break;
                codes[count++] = '*';
                continue;
            }
            if (!IsLetter(c)) continue;
            if (c == 'l' && !isLong && !longLong) {
                if (i + 1 < length && format[i + 1] == 'l') {
                    longLong = true;
                    ++i;
                } else {
                    isLong = true;
                }
                continue;
            }
            const char code = CodeFor(c, longLong, isLong);
            if (!code) return qv::ZEMERR_INVALIDPARM;
            if (count <= kLogMaxCodes) codes[count++] = code;
            break;
        }
    }
    *pCount = count;
    return 0;
}

QvResult LogPackArguments(const char* codes, CLogMessage* message, va_list args, uint32_t count)
{
    if (count > kLogMaxCodes + 1) return qv::ZEMERR_NOMEMORY;
    size_t lengths[kLogMaxCodes + 1];
    va_list measure;
    va_copy(measure, args);
    MeasureStrings(codes, count, measure, lengths);
    va_end(measure);

    uint32_t descriptor = 2;  // "%s" of the format text
    for (uint32_t k = 0; k < count; ++k) {
        const char code = codes[k];
        if (message->Room() == 0) return qv::ZEMERR_NOMEMORY;
        descriptor += DescriptorCost(code);
        if (descriptor > kLogDescriptorLimit) return qv::ZEMERR_NOMEMORY;

        uint32_t reserve = 0;  // room kept for the arguments behind this one
        uint32_t minimum = 0;  // what they need at the very least
        for (uint32_t j = k + 1; j < count; ++j) {
            reserve += KeptSize(codes[j], lengths[j]);
            minimum += KeptSize(codes[j], 0);
        }

        bool ok = false;
        switch (code) {
            case 'i':
            case '*': {
                const int32_t v = va_arg(args, int);
                ok = message->Append(&v, 4);
                break;
            }
            case 'l': {
                // Packed as 4 bytes as on the runtime, where long is 32 bits wide.
                const int32_t v = int32_t(va_arg(args, long));
                ok = message->Append(&v, 4);
                break;
            }
            case 'L': {
                const long long v = va_arg(args, long long);
                ok = message->Append(&v, 8);
                break;
            }
            case 'D': {
                const double v = va_arg(args, double);
                ok = message->Append(&v, 8);
                break;
            }
            case 'P': {
                const uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(va_arg(args, void*)));
                ok = message->Append(&v, 8);
                break;
            }
            case 'Q': {
                const long long v = va_arg(args, long long);
                ok = message->Room() >= 9 && message->Append(&kLogQuadMarker, 1) && message->Append(&v, 8);
                break;
            }
            case 'S': {
                const char* s = va_arg(args, const char*);
                if (!s) return qv::ZEMERR_NOMEMORY;
                ok = AppendString(message, s, reserve, minimum);
                break;
            }
            default:
                return qv::ZEMERR_INVALIDPARM;
        }
        if (!ok) return qv::ZEMERR_NOMEMORY;
    }
    return 0;
}

QvResult LogVPrintf(CLogSource* source, uint32_t flags, const char* format, va_list args)
{
    CLogMessage message;
    message.Reset(flags & ~kLogFlagStripped);
    if (!format || !source) return qv::ZEMERR_INVALIDPARM;

    const size_t n = strnlen(format, kFormatLimit);
    if (n + kArgumentRoom >= kFormatLimit) return qv::ZEMERR_INVALIDPARM;
    if (n + kArgumentRoom >= CLogMessage::kInlineSize && !message.UseHeapBlock(uint32_t(n) + kHeapExtra))
        return qv::ZEMERR_NOMEMORY;
    if (!message.Append(format, uint32_t(n) + 1)) return qv::ZEMERR_NOMEMORY;

    char codes[kLogMaxCodes + 1];
    uint32_t count = 0;
    if (LogParseFormat(format, uint32_t(n), codes, &count) != 0) return qv::ZEMERR_INVALIDPARM;
    va_list copy;
    va_copy(copy, args);
    const QvResult packed = LogPackArguments(codes, &message, copy, count);
    va_end(copy);
    if (packed != 0) return packed;
    return source->SendLogMessage(&message);
}

QvResult LogPrintf(CLogSource* source, uint32_t flags, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QvResult r = LogVPrintf(source, flags, format, args);
    va_end(args);
    return r;
}
