/*
 * Checks conversions between ISO 8601 text, calendar fields and three time counts: 100-nanosecond
 * ticks since 1601, signed nanoseconds since 2000, and unsigned 32-bit seconds since 1970. The
 * tests go from known dates to loose and strict parsing, field limits, the first and last instants
 * of each count, and buffer sizes, and end with random data from a Python reference. IsIsoDateTime
 * is stricter than the converters, so a text it rejects may still convert. The plain converters
 * answer 0 on failure, which is also a valid instant; the forms with an output pointer return a
 * bool to separate the two.
 */
#include "framework/DateTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ReferenceRunner.h"

// Its own namespace: the folder's sources may be compiled together.
namespace date_time_test {

namespace {

using testref::RunReference;
using testref::FromHex;
using testref::Hex;

// Builds a tick count from calendar fields. The weekday is passed as 0 whatever the date, so these
// tests rely on the conversion ignoring it.
uint64_t Ticks(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0, uint16_t second = 0,
               uint16_t ms = 0)
{
    return CalendarToFileTime(CalendarTime{year, month, 0, day, hour, minute, second, ms});
}

// Formats ticks as text; 32 is the smallest buffer size FileTimeToIso accepts.
std::string FileIso(uint64_t ticks)
{
    char buffer[32];
    EXPECT_TRUE(FileTimeToIso(ticks, buffer, sizeof buffer));
    return buffer;
}

TEST(DateTime, EpochConstantsAndWeekday)
{
    EXPECT_EQ(Ticks(1970, 1, 1), kTicks1601To1970);
    EXPECT_EQ(Ticks(2000, 1, 1), kTicks1601To2000);
    CalendarTime c = FileTimeToCalendar(0);
    EXPECT_EQ(c.year, 1601);
    EXPECT_EQ(c.month, 1);
    EXPECT_EQ(c.day, 1);
    EXPECT_EQ(c.dayOfWeek, 1) << "1601-01-01 was a Monday";
    // Leap days across the 100- and 400-year rules.
    EXPECT_EQ(FileIso(Ticks(2000, 2, 29)), "2000-02-29T00:00:00");
    // 1900 is divisible by 100 but not by 400, so it has no 29 February and the day rolls over to
    // 1 March.
    EXPECT_EQ(FileIso(Ticks(1900, 2, 29)), "1900-03-01T00:00:00");
    EXPECT_EQ(FileIso(Ticks(2024, 12, 31, 23, 59, 59, 999)), "2024-12-31T23:59:59.999");
    EXPECT_EQ(FileIso(Ticks(1500, 6, 15)), "1601-06-15T00:00:00") << "years before 1601 count as 1601";
    // A month outside 1 to 12 gives 0, unlike a day past the month's end, which rolls over.
    EXPECT_EQ(Ticks(2024, 0, 1), 0u);
    EXPECT_EQ(Ticks(2024, 13, 1), 0u);
}

TEST(DateTime, ParsesTheDocumentedCases)
{
    EXPECT_TRUE(IsIsoDateTime("2024-02-29T12:00"));
    EXPECT_EQ(IsoToFileTime("2024-02-29T12:00"), Ticks(2024, 2, 29, 12));
    // A day that fits 31 but not the month moves into the next one, the same as for calendar
    // fields.
    EXPECT_EQ(IsoToFileTime("2023-02-29T00:00:00"), Ticks(2023, 3, 1));
    EXPECT_EQ(IsoToFileTime("2024-04-31T00:00:00"), Ticks(2024, 5, 1));
    // Half a second is 5,000,000 ticks. The offset is subtracted to reach UTC, so midnight at
    // +01:00 is 23:00 on the day before.
    EXPECT_EQ(IsoToFileTime("2024-01-01T00:00:00.5+01:00"), Ticks(2023, 12, 31, 23) + 5000000);
    EXPECT_EQ(IsoToDcTime("2000-01-01T00:00:01.5"), 1500000000);
    EXPECT_EQ(IsoToDcTime("2000-01-01T00:00:00.123456789999"), 123456789) << "digits past nine add nothing";
    EXPECT_EQ(IsoToFileTime("1601-01-01T00:00:00.123456789"), 1234567u) << "digits past seven add nothing";
    // One day and one second are 86400 + 1. Applying the +05:00 would have moved the result back
    // by 18000 seconds.
    EXPECT_EQ(IsoToDateTime("1970-01-02T00:00:01.9+05:00"), 86401u) << "fraction and zone ignored";
    EXPECT_EQ(IsoToFileTime("2024-1-2T3:4:5"), Ticks(2024, 1, 2, 3, 4, 5));
}

// The converters read the offset digit by digit and ignore what follows.
TEST(DateTime, ConvertersReadTheOffsetLoosely)
{
    // Comparing with the same time without an offset isolates the shift. A positive offset gives a
    // negative shift, because local time ahead of UTC means an earlier instant.
    const int64_t base = IsoToDcTime("2010-06-01T12:00:00");
    // The cast makes the product 64 bits wide; 3.6 trillion nanoseconds do not fit in 32.
    const int64_t hour = 3600 * int64_t(1000000000);
    const struct {
        const char* text;
        int64_t shift;
    } cases[] = {
        {"2010-06-01T12:00:00+1", -10 * hour},   // a single digit counts as tens of hours
        {"2010-06-01T12:00:00-0130", hour + hour / 2},
        {"2010-06-01T12:00:00+01:3", -hour - hour / 2},   // the minute digit counts as tens
        {"2010-06-01T12:00:00Z", 0},
        {"2010-06-01T12:00:00xyz", 0},
        {"2010-06-01T12:00+02", -2 * hour},
    };
    for (const auto& c : cases) EXPECT_EQ(IsoToDcTime(c.text) - base, c.shift) << c.text;
}

TEST(DateTime, IsIsoDateTimeForms)
{
    // Seconds, fraction and zone are optional, the zone's minutes may follow with or without a
    // colon, and date and time fields may have a single digit.
    const char* valid[] = {
        "2024-01-01T00:00:00Z",      "2024-01-01T00:00:00",    "2024-01-01T00:00",       "2024-01-01T00:00Z",
        "2024-01-01T00:00:00.5",     "2024-01-01T00:00:00.5Z", "2024-01-01T00:00:00+01", "2024-01-01T00:00:00-0130",
        "2024-01-01T00:00:00+01:30", "2024-1-1T0:0:0",
    };
    // Unlike the converters, the validator wants a complete zone with nothing behind it. "+1" and
    // "+01:3" fail here although the converters read them as 10 hours and as 1 hour 30 minutes.
    const char* invalid[] = {
        "2024-01-01T00:00:00+1",
        "2024-01-01T00:00:00+01:3",
        "2024-01-01T00:00:00+013",
        "2024-01-01T00:00:00Zx",
        "2024-01-01T00:00:00 ",
        "2024-01-01T00:00:00.",
        "2024-01-01T00:00:00.5.",
        "2024-01-01 00:00:00",
        "2024-01-01T00",
        "2024-01-01T00:00:",
        "",
        "2024-01-01t00:00:00",
        "2024-01-01T00:00:00+01:00:00",
    };
    for (const char* t : valid) EXPECT_TRUE(IsIsoDateTime(t)) << t;
    for (const char* t : invalid) EXPECT_FALSE(IsIsoDateTime(t)) << t;
    EXPECT_FALSE(IsIsoDateTime(nullptr));
}

// A field out of its range makes the text unparsed for every function (the day only
// against 31: shorter months roll over).
TEST(DateTime, FieldsOutOfRangeDoNotParse)
{
    // Some entries aim at number parsing itself: 4294967297 is 2^32 + 1 and would wrap to month 1
    // in 32 bits, and the long run of zeros ends in a valid second but has too many digits. Year
    // 10000 is refused too, although FileTimeToIso can write a five-digit year.
    const char* texts[] = {
        "2024-00-01T00:00:00",
        "2024-13-01T00:00:00",
        "2024-99999-01T00:00:00",
        "2024-01-00T00:00:00",
        "2024-01-32T00:00:00",
        "2024-01-01T24:00:00",
        "2024-01-01T00:60:00",
        "2024-01-01T00:00:60",
        "10000-01-01T00:00",
        "2024-4294967297-01T00:00",
        "2024-01-01T00:00:0000000000000000001",
        "2024-01-01T00",
        nullptr,
    };
    for (const char* t : texts) {
        // The last entry is null, so the failure message needs a printable text in its place.
        const char* shown = t ? t : "(null)";
        EXPECT_FALSE(IsIsoDateTime(t)) << shown;
        EXPECT_EQ(IsoToFileTime(t), 0u) << shown;
        EXPECT_EQ(IsoToDcTime(t), 0) << shown;
        EXPECT_EQ(IsoToDateTime(t), 0u) << shown;
    }
    // The highest hour, minute and second are still accepted, so the limits above are not one too
    // low.
    EXPECT_EQ(IsoToFileTime("2024-01-01T23:59:59"), Ticks(2024, 1, 1, 23, 59, 59));
}

// Instants the target cannot hold give 0 rather than a wrapped value.
TEST(DateTime, OutOfTargetRangeGivesZero)
{
    EXPECT_EQ(IsoToDateTime("1969-12-31T23:59:59"), 0u);
    // This is second 4294967295, the last that fits; one second more would wrap to 0 and is
    // reported as failure.
    EXPECT_EQ(IsoToDateTime("2106-02-07T06:28:15"), UINT32_MAX);
    EXPECT_EQ(IsoToDateTime("2106-02-07T06:28:16"), 0u);
    // The largest count is 9223372036.854775807 seconds after 2000. The limits are exact to the
    // nanosecond at both ends, so the range check has to include the fraction.
    EXPECT_EQ(IsoToDcTime("2292-04-10T23:47:16.854775807"), INT64_MAX);
    EXPECT_EQ(IsoToDcTime("2292-04-10T23:47:16.854775808"), 0);
    EXPECT_EQ(IsoToDcTime("1707-09-22T00:12:43.145224192"), INT64_MIN);
    EXPECT_EQ(IsoToDcTime("1707-09-22T00:12:43.145224191"), 0);
    // Half past midnight at +01 is 23:30 on the last day of 1600, before the first tick. With -01
    // the same clock time becomes 01:30, which is 90 minutes after it.
    EXPECT_EQ(IsoToFileTime("1601-01-01T00:30:00+01"), 0u);
    EXPECT_EQ(IsoToFileTime("1601-01-01T00:30:00-01"), 90 * 60 * kTicksPerSecond);
    // The checked forms tell the range's first instant from no value.
    uint32_t seconds = 1;
    int64_t nanoseconds = 1;
    uint64_t ticks = 1;
    // The variables start at 1 so that a stored 0 can be seen. Here 0 is a real result and the
    // call returns true.
    EXPECT_TRUE(IsoToDateTime("1970-01-01T00:00:00", &seconds));
    EXPECT_EQ(seconds, 0u);
    EXPECT_FALSE(IsoToDateTime("1969-12-31T23:59:59", &seconds));
    EXPECT_TRUE(IsoToDcTime("2000-01-01T00:00:00", &nanoseconds));
    EXPECT_FALSE(IsoToDcTime("2292-04-10T23:47:16.854775808", &nanoseconds));
    EXPECT_EQ(nanoseconds, 0);
    EXPECT_TRUE(IsoToFileTime("1601-01-01T00:00:00", &ticks));
    EXPECT_FALSE(IsoToFileTime("1601-01-01T00:30:00+01", &ticks));
    EXPECT_FALSE(IsoToFileTime("2024-13-01T00:00:00", &ticks));
}

TEST(DateTime, FormatBufferSizes)
{
    char buffer[40];
    std::memset(buffer, 'x', sizeof buffer);
    // The size is checked against a fixed minimum, not the length of the text: this one needs 20
    // bytes with its NUL, yet 23 is refused and the buffer stays as it was.
    EXPECT_FALSE(DateTimeToIso(0, buffer, 23));
    EXPECT_EQ(buffer[0], 'x');
    ASSERT_TRUE(DateTimeToIso(UINT32_MAX, buffer, 24));
    EXPECT_STREQ(buffer, "2106-02-07T06:28:15");
    EXPECT_FALSE(DcTimeToIso(0, buffer, 31));
    EXPECT_FALSE(FileTimeToIso(0, buffer, 31));
    // The '2' belongs to the text formatted before, so the two refused calls wrote nothing.
    EXPECT_EQ(buffer[0], '2');
    ASSERT_TRUE(DcTimeToIso(1500000000, buffer, 32));
    // Trailing zeros of the fraction are dropped: 500000000 nanoseconds print as ".5".
    EXPECT_STREQ(buffer, "2000-01-01T00:00:01.5");
    // One nanosecond before 2000 has to borrow through all fields down to the year, while the
    // fraction stays positive.
    ASSERT_TRUE(DcTimeToIso(-1, buffer, 32));
    EXPECT_STREQ(buffer, "1999-12-31T23:59:59.999999999");
    ASSERT_TRUE(FileTimeToIso(UINT64_MAX, buffer, 32));
    EXPECT_STREQ(buffer, "60056-05-28T05:36:10.9551615");
    EXPECT_FALSE(FileTimeToIso(0, nullptr, 32));
}

// Random instants and texts against Python's datetime.
TEST(DateTime, MatchesPythonDatetime)
{
    std::vector<std::string> lines = RunReference("framework/datetime_ref.py 1110 500");
    // An exact count catches a script that stopped halfway, not just one that did not start.
    ASSERT_EQ(lines.size(), 2000u) << "reference script did not run";
    char buffer[32];
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "ft") {
            uint64_t ticks;
            std::string iso;
            // The reference gives the fields in the order year, month, weekday, day, then the
            // time, which is the order of the vector they are compared with.
            unsigned f[8];
            in >> ticks >> iso >> f[0] >> f[1] >> f[2] >> f[3] >> f[4] >> f[5] >> f[6] >> f[7];
            CalendarTime c = FileTimeToCalendar(ticks);
            EXPECT_EQ((std::vector<unsigned>{c.year, c.month, c.dayOfWeek, c.day, c.hour, c.minute, c.second,
                                             c.milliseconds}),
                      (std::vector<unsigned>(f, f + 8)))
                << line;
            // Calendar fields end at milliseconds, which are 10000 ticks each, so the way back
            // loses the remainder. The text form keeps seven decimals and must return the exact
            // tick count below.
            EXPECT_EQ(CalendarToFileTime(c), ticks - ticks % 10000) << line;
            ASSERT_TRUE(FileTimeToIso(ticks, buffer, sizeof buffer));
            EXPECT_EQ(std::string(buffer), iso) << line;
            EXPECT_EQ(IsoToFileTime(iso.c_str()), ticks) << line;
        } else if (kind == "dc") {
            int64_t ns;
            std::string iso;
            in >> ns >> iso;
            ASSERT_TRUE(DcTimeToIso(ns, buffer, sizeof buffer));
            EXPECT_EQ(std::string(buffer), iso) << line;
            EXPECT_EQ(IsoToDcTime(iso.c_str()), ns) << line;
        } else if (kind == "dt") {
            uint32_t seconds;
            std::string iso;
            in >> seconds >> iso;
            // The smallest accepted size is passed here, not that of the buffer, so random values
            // also run against that limit.
            ASSERT_TRUE(DateTimeToIso(seconds, buffer, 24));
            EXPECT_EQ(std::string(buffer), iso) << line;
            EXPECT_EQ(IsoToDateTime(iso.c_str()), seconds) << line;
        } else {
            // A line of unknown kind ends the test, so a change in the script's output cannot go
            // unnoticed.
            ASSERT_EQ(kind, "parse");
            std::string text;
            uint64_t fileTime;
            int64_t dcTime;
            uint32_t dateTime;
            in >> text >> fileTime >> dcTime >> dateTime;
            EXPECT_TRUE(IsIsoDateTime(text.c_str())) << line;
            EXPECT_EQ(IsoToFileTime(text.c_str()), fileTime) << line;
            EXPECT_EQ(IsoToDcTime(text.c_str()), dcTime) << line;
            EXPECT_EQ(IsoToDateTime(text.c_str()), dateTime) << line;
        }
    }
}

}  // namespace

}  // namespace date_time_test
