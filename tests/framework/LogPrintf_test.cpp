// Log messages: the packed form, its limits, and the text the runtime's logger makes of it, compared
// with what the C library prints for the same format and arguments.
#include "framework/LogPrintf.h"
#include <gtest/gtest.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "framework/LogMessage.h"
#include "platform/ResultCodes.h"
#include "sim/Logger.h"

// Its own namespace: the folder's sources may be compiled together.
namespace log_printf_test {

namespace {

// A source that keeps the bytes it would send to the logger.
class CCaptureSource : public CLogSource {
public:
    QvResult SendLogMessage(CLogMessage* m) override
    {
        m->SetSourceName("Capture");
        m->SetTimestamp(133500000000000000ull);
        const uint8_t* p = m->MoveHeaderToFront();
        bytes.assign(p, p + m->GetTotalLength());
        inlineArea = m->IsInline();
        return 0;
    }
    std::vector<uint8_t> bytes;
    bool inlineArea = true;
};

// LogVPrintf without the compiler's format check, so that refused conversions can be tried too.
QvResult Log(CLogSource* source, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QvResult r = LogVPrintf(source, kLogLevelInfo, format, args);
    va_end(args);
    return r;
}

std::string Decoded(const CCaptureSource& src)
{
    sim::LogRecord record;
    std::string error;
    EXPECT_TRUE(sim::DecodeLogMessage(src.bytes.data(), src.bytes.size(), &record, &error)) << error;
    return record.text;
}

template <class... A>
void ExpectLikeC(const char* format, A... args)
{
    char expected[2048];
    std::snprintf(expected, sizeof expected, format, args...);
    CCaptureSource src;
    ASSERT_EQ(Log(&src, format, args...), 0u) << format;
    EXPECT_EQ(Decoded(src), expected) << format;
}

TEST(LogPrintf, LoggerTextMatchesTheCLibrary)
{
    ExpectLikeC("%d|%i|%u|%x|%X|%o|%c", -7, 42, 3000000000u, 0xbeefu, 0xbeefu, 8u, 'Z');
    ExpectLikeC("[%5d|%-5d|%05d|%+d|% d|%#x|%#o]", 42, 42, 42, 42, 42, 255u, 8u);
    ExpectLikeC("%*d|%-*d|%.*f|%*.*e", 6, 7, 4, 8, 3, 3.14159, 12, 2, 6.02e23);
    ExpectLikeC("%e|%f|%g|%E|%G|%.2f|%10.3e", 1.5e-7, 2.25, 1e20, 12345.678, 0.0001, 99.999, -5.5);
    ExpectLikeC("%llu|%llx|%llX|%lli", 18446744073709551615ull, 0x123456789abcdefull, 0xFEDCBA9876543210ull, -5ll);
    ExpectLikeC("%ld|%lu|%lx|%lf", -123456L, 4000000000UL, 0xabcdUL, 0.5);
    ExpectLikeC("%s|%10s|%-10s|%.3s|%s", "abc", "right", "left", "truncate", "");
    ExpectLikeC("100%% of %d%%", 5);
    ExpectLikeC("%p %p", static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1234));
    ExpectLikeC("%s: Profinet IO -> AR with \"%s\" is released (device \"%s\")!", "Device 1", "ctrl-a", "io-1");
    ExpectLikeC("%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

TEST(LogPrintf, PackedLayout)
{
    CCaptureSource src;
    ASSERT_EQ(Log(&src, "%d %s", 7, "ab"), 0u);
    ASSERT_EQ(src.bytes.size(), 62u);  // header, 13 data bytes, closing 0
    const uint8_t* p = src.bytes.data();
    EXPECT_EQ(LoadLe32(p + kLogHdrDataLength), 13u);
    EXPECT_EQ(LoadLe32(p + kLogHdrFlags), kLogLevelInfo);
    EXPECT_EQ(LoadLe64(p + kLogHdrTimestamp), 133500000000000000ull);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + kLogHdrSourceName)), "Capture");
    const uint8_t data[] = {'%', 'd', ' ', '%', 's', 0, 7, 0, 0, 0, 'a', 'b', 0, 0};
    EXPECT_EQ(std::memcmp(p + kLogHeaderSize, data, sizeof data), 0);

    // Sizes by conversion: %llu and %p 8 bytes, %c 4, %% nothing, q a marker byte and 8 bytes.
    auto argBytes = [](const CCaptureSource& s, const char* format) {
        return LoadLe32(s.bytes.data() + kLogHdrDataLength) - uint32_t(std::strlen(format) + 1);
    };
    CCaptureSource s1, s2, s3, s4, s5, s6;
    ASSERT_EQ(Log(&s1, "%llu", 1ull), 0u);
    ASSERT_EQ(Log(&s2, "%p", &s2), 0u);
    ASSERT_EQ(Log(&s3, "%c", 'c'), 0u);
    ASSERT_EQ(Log(&s4, "%f", 1.0), 0u);
    ASSERT_EQ(Log(&s5, "50%%"), 0u);
    ASSERT_EQ(Log(&s6, "%q", 1ll), 0u);
    EXPECT_EQ(argBytes(s1, "%llu"), 8u);
    EXPECT_EQ(argBytes(s2, "%p"), 8u);
    EXPECT_EQ(argBytes(s3, "%c"), 4u);
    EXPECT_EQ(argBytes(s4, "%f"), 8u);
    EXPECT_EQ(argBytes(s5, "50%%"), 0u);
    EXPECT_EQ(argBytes(s6, "%q"), 9u);
    CCaptureSource q;
    ASSERT_EQ(Log(&q, "%q|%Q", -2ll, 3ull), 0u);
    EXPECT_EQ(Decoded(q), "-2|3");

    // Flag 0x40 never travels.
    CCaptureSource w;
    ASSERT_EQ(LogPrintf(&w, 0x40 | kLogLevelWarning, "x"), 0u);
    EXPECT_EQ(LoadLe32(w.bytes.data() + kLogHdrFlags), kLogLevelWarning);
}

TEST(LogPrintf, RefusedFormatsAndArguments)
{
    struct Case {
        const char* format;
        QvResult result;
    } cases[] = {
        {"%lld", qv::ZEMERR_INVALIDPARM}, {"%hd", qv::ZEMERR_INVALIDPARM}, {"%n", qv::ZEMERR_INVALIDPARM},
        {"%,d", qv::ZEMERR_INVALIDPARM},  {"50%", qv::ZEMERR_INVALIDPARM}, {"%lls", qv::ZEMERR_INVALIDPARM},
        {"%F", qv::ZEMERR_INVALIDPARM},   {"%5", qv::ZEMERR_INVALIDPARM},  {"%d", 0},
    };
    for (auto& c : cases) {
        CCaptureSource src;
        EXPECT_EQ(Log(&src, c.format, 1), c.result) << c.format;
        EXPECT_EQ(src.bytes.empty(), c.result != 0) << c.format;
    }
    CCaptureSource src;
    EXPECT_EQ(Log(&src, nullptr), qv::ZEMERR_INVALIDPARM);
    EXPECT_EQ(Log(&src, "%s", static_cast<const char*>(nullptr)), qv::ZEMERR_NOMEMORY);
    EXPECT_EQ(Log(nullptr, "x"), qv::ZEMERR_INVALIDPARM);
    CLogSource plain;  // a source that cannot send
    EXPECT_EQ(Log(&plain, "x"), qv::ZEMERR_UNKNOWNCODE);
    EXPECT_STREQ(plain.GetName(), "Unknown Device");
}

TEST(LogPrintf, ArgumentCountLimit)
{
    CCaptureSource src;
    // 15 arguments fit the descriptor, 16 do not; with a pointer last only 14.
    EXPECT_EQ(Log(&src, "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), 0u);
    EXPECT_EQ(Log(&src, "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
              qv::ZEMERR_NOMEMORY);
    EXPECT_EQ(Log(&src, "%d%d%d%d%d%d%d%d%d%d%d%d%d%p", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, &src), 0u);
    EXPECT_EQ(Log(&src, "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%p", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, &src),
              qv::ZEMERR_NOMEMORY);
    // Far more conversions than arguments allowed: refused without reading past the 17 parsed codes.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "%d";
    EXPECT_EQ(Log(&src, many.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17), qv::ZEMERR_NOMEMORY);
}

TEST(LogPrintf, FormatLengthLimitAndHeapBlock)
{
    std::string format(846, 'x');
    CCaptureSource src;
    ASSERT_EQ(Log(&src, format.c_str()), 0u);
    EXPECT_FALSE(src.inlineArea);
    EXPECT_EQ(src.bytes.size(), kLogHeaderSize + 847 + 1);
    EXPECT_EQ(Decoded(src), format);
    format += 'x';
    EXPECT_EQ(Log(&src, format.c_str()), qv::ZEMERR_INVALIDPARM);

    // 125 characters still fit inline, 126 move to the heap block.
    CCaptureSource a, b;
    ASSERT_EQ(Log(&a, std::string(125, 'y').c_str()), 0u);
    ASSERT_EQ(Log(&b, std::string(126, 'y').c_str()), 0u);
    EXPECT_TRUE(a.inlineArea);
    EXPECT_FALSE(b.inlineArea);
}

// A string argument longer than the room left is cut and marked instead of running past the data area;
// the arguments behind it keep their room.
TEST(LogPrintf, LongStringIsCutToTheRoomLeft)
{
    const std::string name(600, 'n');
    struct Case {
        std::string format;
        const char* ending;  // how the decoded text must end
    } cases[] = {
        {"%s", "nnn..."},
        {"[%s] %d %s", "nnn...] 42 tail"},
        {std::string(200, 'f') + "%s", "nnn..."},
        {"%s|%s|%s", "nnn...|nnnnnnnnnnnnn...|nnnnnnnnnnnnn..."},  // later strings keep 16 bytes each
    };
    for (auto& c : cases) {
        CCaptureSource src;
        const std::string& n = name;
        QvResult r = c.format == "[%s] %d %s" ? Log(&src, c.format.c_str(), n.c_str(), 42, "tail")
                                              : Log(&src, c.format.c_str(), n.c_str(), n.c_str(), n.c_str());
        ASSERT_EQ(r, 0u) << c.format;
        const uint32_t dataLength = LoadLe32(src.bytes.data() + kLogHdrDataLength);
        const uint32_t area = src.inlineArea ? CLogMessage::kInlineSize : uint32_t(c.format.size()) + 131;
        EXPECT_LT(dataLength, area) << c.format;  // the closing 0 still inside the area
        EXPECT_EQ(src.bytes.size(), kLogHeaderSize + dataLength + 1);
        EXPECT_EQ(src.bytes.back(), 0);
        const std::string text = Decoded(src);
        ASSERT_GE(text.size(), std::strlen(c.ending));
        EXPECT_EQ(text.substr(text.size() - std::strlen(c.ending)), c.ending) << text;
    }
}

TEST(LogMessage, SourceNameAndTotalLength)
{
    CLogMessage m;
    m.Reset(kLogLevelError);
    EXPECT_TRUE(m.SetSourceName("exactly16chars!!"));
    EXPECT_EQ(std::memcmp(m.Header() + kLogHdrSourceName, "exactly16chars!!", 16), 0);
    EXPECT_FALSE(m.SetSourceName("seventeen chars!!"));
    for (uint32_t i = 0; i < kLogSourceNameSize; ++i) EXPECT_EQ(m.Header()[kLogHdrSourceName + i], 0);
    EXPECT_EQ(m.GetTotalLength(), kLogHeaderSize + 1);
    EXPECT_TRUE(m.Append("abc", 3));
    EXPECT_EQ(m.GetTotalLength(), kLogHeaderSize + 4);
    EXPECT_EQ(m.Room(), CLogMessage::kInlineSize - 4);
}

}  // namespace

}  // namespace log_printf_test
