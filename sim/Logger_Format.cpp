// Turning a packed log message back into text: the format text is walked conversion by conversion and
// each conversion is printed by the C library with its packed argument.
#include <bit>
#include <cstring>
#include <ctime>
#include <string_view>
#include "framework/BoundedBuffer.h"
#include "framework/LogWire.h"
#include "sim/Logger.h"

namespace sim {

namespace {

// Widths and precisions beyond this are clamped, and a single conversion may print at most this much:
// the text comes from the module and must not make the logger allocate without bound.
constexpr int kMaxStar = 4096;
// Compared with the measured length before a buffer is made. A width written in the format itself,
// as in %70000u, is not clamped by kMaxStar and is refused here.
constexpr int kMaxConversionText = 65536;

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Appends the reason to the text so far, so the reader sees where formatting stopped, and returns
// false for use in a return statement.
bool Fail(std::string* out, const char* why)
{
    *out += " <";
    *out += why;
    *out += ">";
    return false;
}

// Prints one value with snprintf. T has to be the type the conversion in spec expects, and nStars
// has to equal the number of '*' in spec, because snprintf takes both on trust. Convert sees to
// the type, FormatPackedLog to the stars.
template <class T>
bool Print(std::string* out, const std::string& spec, const int* stars, int nStars, T value)
{
    auto run = [&](char* buf, size_t cb) {
        switch (nStars) {
            case 0:
                return std::snprintf(buf, cb, spec.c_str(), value);
            case 1:
                return std::snprintf(buf, cb, spec.c_str(), stars[0], value);
            default:
                return std::snprintf(buf, cb, spec.c_str(), stars[0], stars[1], value);
        }
    };
    // The first run only measures. The buffer then gets one byte more for the terminator, which
    // the resize takes off again.
    const int need = run(nullptr, 0);
    if (need < 0) return Fail(out, "conversion failed");
    if (need > kMaxConversionText) return Fail(out, "conversion too wide");
    std::string text(size_t(need) + 1, '\0');
    run(text.data(), text.size());
    text.resize(size_t(need));
    *out += text;
    return true;
}

// One conversion letter with its packed argument.
bool Convert(char c, std::string spec, const int* stars, int nStars, bool longLong, CBoundedReader& args,
             std::string* out)
{
    // With ll the argument takes 8 bytes, and only i, u, x and X are accepted. The prefix was left
    // out of spec by the caller and is put back here, so that the C library reads a long long.
    if (longLong) {
        if (c != 'i' && c != 'u' && c != 'x' && c != 'X') return Fail(out, "ll with this conversion");
        uint64_t v = 0;
        if (!args.Le64(v)) return Fail(out, "argument missing");
        spec += "ll";
        spec += c;
        if (c == 'i') return Print(out, spec, stars, nStars, static_cast<long long>(v));
        return Print(out, spec, stars, nStars, static_cast<unsigned long long>(v));
    }
    switch (c) {
        case 'd':
        case 'i':
        // A character is packed in 4 bytes like an int, so it is read in the same way.
        case 'c': {
            uint32_t v = 0;
            if (!args.Le32(v)) return Fail(out, "argument missing");
            spec += c;
            return Print(out, spec, stars, nStars, static_cast<int>(static_cast<int32_t>(v)));
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            uint32_t v = 0;
            if (!args.Le32(v)) return Fail(out, "argument missing");
            spec += c;
            return Print(out, spec, stars, nStars, static_cast<unsigned>(v));
        }
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G': {
            // Floating-point arguments are packed as the 8 bytes of a double; bit_cast takes over
            // the bit pattern without converting the number.
            uint64_t v = 0;
            if (!args.Le64(v)) return Fail(out, "argument missing");
            spec += c;
            return Print(out, spec, stars, nStars, std::bit_cast<double>(v));
        }
        case 'p': {
            uint64_t v = 0;
            if (!args.Le64(v)) return Fail(out, "argument missing");
            spec += 'p';
            return Print(out, spec, stars, nStars, reinterpret_cast<void*>(static_cast<uintptr_t>(v)));
        }
        case 'P': {
            uint64_t v = 0;
            if (!args.Le64(v)) return Fail(out, "argument missing");
            // Uses a fixed format in place of spec, so flags and widths have no effect: 0x1F
            // prints as 000000000000001F. The star count is 0 because this format has no '*', even
            // if the original text had one.
            return Print(out, "%016llX", stars, 0, static_cast<unsigned long long>(v));
        }
        case 'q':
        case 'Q': {
            uint8_t marker = 0;
            uint64_t v = 0;
            // A quad argument takes 9 bytes: a marker byte and then the value. A wrong marker
            // means that format and arguments are out of step, so nothing further is read.
            if (!args.U8(marker) || marker != kLogQuadMarker || !args.Le64(v)) return Fail(out, "quad argument bad");
            spec += c == 'q' ? "lld" : "llu";
            if (c == 'q') return Print(out, spec, stars, nStars, static_cast<long long>(v));
            return Print(out, spec, stars, nStars, static_cast<unsigned long long>(v));
        }
        case 's':
        case 'a': {
            const uint8_t* start = args.Current();
            // The terminator has to lie within the remaining arguments, since snprintf reads the
            // string in place up to it. An empty remainder is not searched.
            const void* nul = args.Remaining() ? std::memchr(start, 0, args.Remaining()) : nullptr;
            if (!nul) return Fail(out, "string argument without terminator");
            // Steps over the text and its terminator, even when a precision prints only part of
            // it, so the next conversion starts at its own argument.
            args.Skip(size_t(static_cast<const uint8_t*>(nul) - start) + 1);
            spec += 's';
            return Print(out, spec, stars, nStars, reinterpret_cast<const char*>(start));
        }
        default:
            return Fail(out, "unknown conversion");
    }
}

}  // namespace

// Text before the first NUL is the format, and the bytes after it are the arguments, used up from
// left to right. For "n=%u", NUL and 07 00 00 00, the length is 9, the format takes 4, the
// arguments take 4 and the result is "n=7". Arguments left over at the end are not reported as an
// error.
bool FormatPackedLog(const uint8_t* data, size_t length, std::string* out)
{
    out->clear();
    const void* nul = length ? std::memchr(data, 0, length) : nullptr;
    if (!nul) return Fail(out, "text without terminator");
    const char* format = reinterpret_cast<const char*>(data);
    const size_t formatLength = size_t(static_cast<const uint8_t*>(nul) - data);
    CBoundedReader args(data + formatLength + 1, length - formatLength - 1);

    for (size_t i = 0; i < formatLength; ++i) {
        if (format[i] != '%') {
            out->push_back(format[i]);
            continue;
        }
        // Flags, width and precision are gathered here and the conversion letter is added by
        // Convert, so the C library sees only letters that were checked against their argument
        // type.
        std::string spec = "%";
        int stars[2] = {};
        int nStars = 0;
        bool isLong = false;
        bool longLong = false;
        size_t j = i + 1;
        for (;; ++j) {
            if (j >= formatLength) return Fail(out, "conversion at the end");
            const char c = format[j];
            // Ends the conversion with a plain percent sign; anything gathered before it, as in
            // "%5%", is dropped.
            if (c == '%') {
                out->push_back('%');
                break;
            }
            if (c == ',') return Fail(out, "',' in a conversion");
            // Positions would make the C library read arguments it was not given.
            if (c == '$') return Fail(out, "positional conversion");
            if (c == '*') {
                uint32_t v = 0;
                // Two stars are the most a conversion can use, one for width and one for
                // precision, and stars has room for just two. Each takes 4 bytes ahead of the
                // value.
                if (nStars == 2 || !args.Le32(v)) return Fail(out, "width argument bad");
                int star = static_cast<int32_t>(v);
                // The sign is kept, as a negative width means left alignment: 5000 becomes 4096
                // and -5000 becomes -4096.
                stars[nStars++] = star > kMaxStar ? kMaxStar : star < -kMaxStar ? -kMaxStar : star;
                spec += '*';
                continue;
            }
            if (!IsLetter(c)) {
                spec += c;
                continue;
            }
            if (c == 'l' && !isLong && !longLong) {
                if (j + 1 < formatLength && format[j + 1] == 'l') {
                    longLong = true;
                    ++j;
                } else {
                    // A single l is swallowed and does not reach spec: "%lu" reads 4 bytes and
                    // prints as "%u", whatever the size of long on this platform.
                    isLong = true;
                }
                continue;
            }
            // Any other letter ends the conversion. Modifiers such as h also land here and fail as
            // unknown.
            if (!Convert(c, spec, stars, nStars, longLong, args, out)) return false;
            break;
        }
        // j stands on the last character of the conversion, and the loop's own increment moves
        // past it.
        i = j;
    }
    return true;
}

// On failure the record may be partly filled: once the lengths are right, time, flags and source
// are set, and the text holds what could be formatted before the mismatch.
bool DecodeLogMessage(const uint8_t* message, size_t length, LogRecord* out, std::string* error)
{
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (!message || length < kLogHeaderSize) return fail("shorter than the header");
    const uint32_t dataLength = LoadLe32(message + kLogHdrDataLength);
    // The subtraction cannot wrap, because the length was checked against the header size just
    // before. Bytes after the data area are ignored.
    if (dataLength > length - kLogHeaderSize) return fail("data length beyond the message");
    out->time = LoadLe64(message + kLogHdrTimestamp);
    out->flags = LoadLe32(message + kLogHdrFlags);
    const char* name = reinterpret_cast<const char*>(message + kLogHdrSourceName);
    // A name that fills the whole field has no terminator, so the search stops at the field size.
    out->source.assign(name, strnlen(name, kLogSourceNameSize));
    if (!FormatPackedLog(message + kLogHeaderSize, dataLength, &out->text)) return fail("text does not match");
    return true;
}

// Compares the whole word, so a level combined with further bits is shown in hexadecimal.
std::string LogLevelName(uint32_t flags)
{
    switch (flags) {
        case kLogLevelInfo:
            return "info";
        case kLogLevelWarning:
            return "warning";
        case kLogLevelError:
            return "error";
        default: {
            char buf[24];
            std::snprintf(buf, sizeof buf, "level 0x%x", flags);
            return buf;
        }
    }
}

std::string LogTimeText(uint64_t time100ns)
{
    // 100-ns ticks from 1601-01-01 to 1970-01-01.
    constexpr uint64_t kUnixEpoch = 116444736000000000ull;
    // Times before 1970 are shown as the start of 1970 instead of wrapping.
    const uint64_t since = time100ns > kUnixEpoch ? time100ns - kUnixEpoch : 0;
    const time_t seconds = time_t(since / 10000000u);
    // The rest below one second, cut down to milliseconds: 12345678 units are 1 second and 2345678
    // units, which gives .234.
    const unsigned millis = unsigned(since % 10000000u / 10000u);
    struct tm parts {};
    gmtime_r(&seconds, &parts);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03u", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
    return buf;
}

std::string FormatLogLine(const LogRecord& record)
{
    // Some texts end in their own line break; the line has one already.
    std::string_view text = record.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // Only the printed copy loses its trailing line breaks. The record keeps its text, and breaks
    // inside the text stay in the line.
    return LogTimeText(record.time) + " " + LogLevelName(record.flags) + " [" + record.source + "] " +
           std::string(text);
}

}  // namespace sim
