// Calendar arithmetic, ISO 8601 parsing and formatting for the module's time scales.
#include "framework/DateTime.h"

#include <climits>
#include <cstring>
#include "framework/BoundedBuffer.h"

namespace {

constexpr uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr uint64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr uint64_t kTicksPerHour = 60 * kTicksPerMinute;
constexpr int64_t kSeconds1601To1970 = int64_t(kTicks1601To1970 / kTicksPerSecond);
constexpr int64_t kSeconds1601To2000 = int64_t(kTicks1601To2000 / kTicksPerSecond);
constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr uint32_t kDaysPer400Years = 146097;
constexpr uint32_t kDaysPer100Years = 36524;
constexpr uint32_t kDaysPer4Years = 1461;

bool IsLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days of the year before the first of the month (1-12).
uint32_t DaysBeforeMonth(uint32_t month, bool leap)
{
    return kDaysBeforeMonth[month - 1] + (leap && month > 2 ? 1u : 0u);
}

// Days from 1601-01-01 to January 1st of the year (1601 starts a 400-year cycle).
uint64_t DaysFrom1601(uint32_t year)
{
    uint64_t n = year - 1601;
    return n * 365 + n / 4 - n / 100 + n / 400;
}

// ---- parsing ----

// Fields of a date-time text as read; fraction and zone are kept only as far as read.
struct IsoFields {
    uint32_t field[6];       // year, month, day, hour, minute, second
    uint32_t nanoseconds;    // the first nine fraction digits
    int64_t offsetSeconds;   // zone offset east of UTC
};

constexpr uint32_t kNumberTooLong = UINT32_MAX;   // more than nine digits

class CIsoScanner {
public:
    explicit CIsoScanner(const char* text) : m_reader(text, text ? std::strlen(text) : 0) {}

    int Peek(size_t ahead = 0) const { return ahead < m_reader.Remaining() ? m_reader.Current()[ahead] : -1; }
    bool AtEnd() const { return m_reader.Remaining() == 0; }
    bool DigitAt(size_t ahead) const { return Peek(ahead) >= '0' && Peek(ahead) <= '9'; }
    bool Accept(char c)
    {
        if (Peek() != c) return false;
        m_reader.Skip(1);
        return true;
    }
    // One digit as its value, or -1 when the next character is not a digit.
    int Digit()
    {
        if (!DigitAt(0)) return -1;
        int d = Peek() - '0';
        m_reader.Skip(1);
        return d;
    }
    // A run of one or more digits; values with more than nine digits read as kNumberTooLong.
    bool Number(uint32_t& value)
    {
        if (!DigitAt(0)) return false;
        uint32_t v = 0;
        int count = 0;
        for (int d; (d = Digit()) >= 0; ++count)
            if (count < 9) v = v * 10 + uint32_t(d);
        value = count > 9 ? kNumberTooLong : v;
        return true;
    }

private:
    CBoundedReader m_reader;
};

// Reads year-month-dayThour:minute:second as far as it goes; returns the number of fields.
// A separator is taken only together with the number behind it, so that the rest of the
// text starts right after the last field read.
int ScanFields(CIsoScanner& s, IsoFields& f)
{
    static constexpr char kSeparator[5] = {'-', '-', 'T', ':', ':'};
    int count = 0;
    for (; count < 6; ++count) {
        if (count > 0) {
            if (s.Peek() != kSeparator[count - 1] || !s.DigitAt(1)) break;
            s.Accept(kSeparator[count - 1]);
        }
        if (!s.Number(f.field[count])) break;
    }
    return count;
}

// A text parses when year to minute are there and every field is in its range. The day is
// only checked against 31: a day beyond the month's end rolls over into the next month.
bool FieldsInRange(const IsoFields& f)
{
    return f.field[0] <= 9999 && f.field[1] >= 1 && f.field[1] <= 12 && f.field[2] >= 1 && f.field[2] <= 31 &&
           f.field[3] <= 23 && f.field[4] <= 59 && f.field[5] <= 59;
}

// Fraction and zone as the converters read them: whatever follows is ignored; the offset is
// taken digit by digit (tens of hours, hours, optional ':', tens of minutes, minutes) and
// keeps what was read before the first non-digit.
void ReadRestLoosely(CIsoScanner& s, IsoFields& f)
{
    if (s.Accept('.')) {
        uint32_t scale = 100000000;
        for (int d; (d = s.Digit()) >= 0; scale /= 10) f.nanoseconds += uint32_t(d) * scale;
    }
    int sign = s.Accept('+') ? 1 : s.Accept('-') ? -1 : 0;
    if (sign == 0) return;
    static constexpr int kWeight[4] = {36000, 3600, 600, 60};
    for (int i = 0; i < 4; ++i) {
        if (i == 2) s.Accept(':');
        int d = s.Digit();
        if (d < 0) break;
        f.offsetSeconds += sign * d * kWeight[i];
    }
}

// The exact forms: [.digits] then the end, "Z" and the end, or +hh / -hh with optional
// [:]mm and the end.
bool RestIsExact(CIsoScanner& s)
{
    if (s.Accept('.')) {
        uint32_t fraction;
        if (!s.Number(fraction)) return false;
    }
    if (s.AtEnd()) return true;
    if (s.Accept('Z')) return s.AtEnd();
    if (!s.Accept('+') && !s.Accept('-')) return false;
    if (s.Digit() < 0 || s.Digit() < 0) return false;
    if (s.AtEnd()) return true;
    s.Accept(':');
    return s.Digit() >= 0 && s.Digit() >= 0 && s.AtEnd();
}

bool ParseIso(const char* text, IsoFields& f)
{
    f = IsoFields{};
    CIsoScanner s(text);
    if (ScanFields(s, f) < 5 || !FieldsInRange(f)) return false;
    ReadRestLoosely(s, f);
    return true;
}

// Whole-second ticks of the parsed date and time (fraction and zone not applied).
uint64_t WholeSecondTicks(const IsoFields& f)
{
    CalendarTime cal{};
    cal.year = uint16_t(f.field[0]);
    cal.month = uint16_t(f.field[1]);
    cal.day = uint16_t(f.field[2]);
    cal.hour = uint16_t(f.field[3]);
    cal.minute = uint16_t(f.field[4]);
    cal.second = uint16_t(f.field[5]);
    return CalendarToFileTime(cal);
}

// ---- formatting ----

// Zero-padded to at least `width` digits; returns the characters written.
size_t WriteDecimal(char* p, uint32_t value, int width)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < width) digits[n++] = '0';
    for (int i = 0; i < n; ++i) p[i] = digits[n - 1 - i];
    return size_t(n);
}

// "YYYY-MM-DDThh:mm:ss" (a year beyond 9999 takes five digits); returns the length.
size_t WriteCalendar(char* p, const CalendarTime& c)
{
    size_t n = WriteDecimal(p, c.year, 4);
    p[n++] = '-';
    n += WriteDecimal(p + n, c.month, 2);
    p[n++] = '-';
    n += WriteDecimal(p + n, c.day, 2);
    p[n++] = 'T';
    n += WriteDecimal(p + n, c.hour, 2);
    p[n++] = ':';
    n += WriteDecimal(p + n, c.minute, 2);
    p[n++] = ':';
    n += WriteDecimal(p + n, c.second, 2);
    return n;
}

// Whole seconds of the ticks, then '.' and the fraction of `digits` places without trailing
// zeros when it is not zero, then the NUL. At most 5+15+1+9+1 = 31 characters.
void WriteIso(char* p, uint64_t wholeTicks, uint32_t fraction, int digits)
{
    size_t n = WriteCalendar(p, FileTimeToCalendar(wholeTicks));
    if (fraction != 0) {
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        p[n++] = '.';
        n += WriteDecimal(p + n, fraction, digits);
    }
    p[n] = '\0';
}

}  // namespace

uint64_t CalendarToFileTime(const CalendarTime& cal)
{
    if (cal.month < 1 || cal.month > 12) return 0;
    uint32_t year = cal.year < 1601 ? 1601 : cal.year;
    uint64_t days = DaysFrom1601(year) + DaysBeforeMonth(cal.month, IsLeapYear(year));
    // Unsigned arithmetic: a day 0 steps back one day, as the formula says.
    return (days + cal.day - 1) * kTicksPerDay + cal.hour * kTicksPerHour + cal.minute * kTicksPerMinute +
           cal.second * kTicksPerSecond + cal.milliseconds * uint64_t(10000);
}

CalendarTime FileTimeToCalendar(uint64_t ticks)
{
    CalendarTime c{};
    uint64_t days = ticks / kTicksPerDay;
    uint64_t rest = ticks % kTicksPerDay;
    c.hour = uint16_t(rest / kTicksPerHour);
    rest %= kTicksPerHour;
    c.minute = uint16_t(rest / kTicksPerMinute);
    rest %= kTicksPerMinute;
    c.second = uint16_t(rest / kTicksPerSecond);
    c.milliseconds = uint16_t(rest % kTicksPerSecond / 10000);
    c.dayOfWeek = uint16_t((days + 1) % 7);   // 1601-01-01 was a Monday

    // Whole 400-, 100-, 4- and 1-year spans from 1601; the last of each of the shorter spans
    // within its parent holds the leap day, hence the caps at 3.
    uint32_t year = 1601 + uint32_t(days / kDaysPer400Years) * 400;   // fits 16 bits for any u64
    uint32_t d = uint32_t(days % kDaysPer400Years);
    uint32_t n = d / kDaysPer100Years < 3 ? d / kDaysPer100Years : 3;
    year += n * 100;
    d -= n * kDaysPer100Years;
    year += d / kDaysPer4Years * 4;
    d %= kDaysPer4Years;
    n = d / 365 < 3 ? d / 365 : 3;
    year += n;
    d -= n * 365;   // day of the year, 0-based

    bool leap = IsLeapYear(year);
    uint32_t month = 12;
    while (DaysBeforeMonth(month, leap) > d) --month;
    c.year = uint16_t(year);
    c.month = uint16_t(month);
    c.day = uint16_t(d - DaysBeforeMonth(month, leap) + 1);
    return c;
}

bool IsIsoDateTime(const char* text)
{
    IsoFields f{};
    CIsoScanner s(text);
    return ScanFields(s, f) >= 5 && FieldsInRange(f) && RestIsExact(s);
}

bool IsoToDateTime(const char* text, uint32_t* pValue)
{
    *pValue = 0;
    IsoFields f;
    if (!ParseIso(text, f)) return false;
    int64_t seconds = int64_t(WholeSecondTicks(f) / kTicksPerSecond) - kSeconds1601To1970;
    if (seconds < 0 || seconds > int64_t(UINT32_MAX)) return false;
    *pValue = uint32_t(seconds);
    return true;
}

bool IsoToDcTime(const char* text, int64_t* pValue)
{
    *pValue = 0;
    IsoFields f;
    if (!ParseIso(text, f)) return false;
    int64_t seconds = int64_t(WholeSecondTicks(f) / kTicksPerSecond) - kSeconds1601To2000 - f.offsetSeconds;
    __int128 ns = __int128(seconds) * kNanosecondsPerSecond + f.nanoseconds;
    if (ns < INT64_MIN || ns > INT64_MAX) return false;
    *pValue = int64_t(ns);
    return true;
}

bool IsoToFileTime(const char* text, uint64_t* pValue)
{
    *pValue = 0;
    IsoFields f;
    if (!ParseIso(text, f)) return false;
    uint64_t ticks = WholeSecondTicks(f) + f.nanoseconds / 100;
    if (f.offsetSeconds >= 0) {
        uint64_t east = uint64_t(f.offsetSeconds) * kTicksPerSecond;
        if (east > ticks) return false;   // before 1601
        *pValue = ticks - east;
        return true;
    }
    *pValue = ticks + uint64_t(-f.offsetSeconds) * kTicksPerSecond;
    return true;
}

uint32_t IsoToDateTime(const char* text)
{
    uint32_t v;
    IsoToDateTime(text, &v);
    return v;
}

int64_t IsoToDcTime(const char* text)
{
    int64_t v;
    IsoToDcTime(text, &v);
    return v;
}

uint64_t IsoToFileTime(const char* text)
{
    uint64_t v;
    IsoToFileTime(text, &v);
    return v;
}

bool DateTimeToIso(uint32_t seconds, char* buffer, size_t length)
{
    if (!buffer || length <= 23) return false;
    WriteIso(buffer, kTicks1601To1970 + seconds * kTicksPerSecond, 0, 0);
    return true;
}

bool DcTimeToIso(int64_t nanoseconds, char* buffer, size_t length)
{
    if (!buffer || length <= 31) return false;
    // Floor division, so that instants before 2000 keep a positive fraction.
    int64_t seconds = nanoseconds / kNanosecondsPerSecond;
    int64_t fraction = nanoseconds % kNanosecondsPerSecond;
    if (fraction < 0) {
        fraction += kNanosecondsPerSecond;
        --seconds;
    }
    // |seconds| < 9.3e9, so the ticks stay within 1708..2293 and positive.
    uint64_t ticks = uint64_t(int64_t(kTicks1601To2000) + seconds * int64_t(kTicksPerSecond));
    WriteIso(buffer, ticks, uint32_t(fraction), 9);
    return true;
}

bool FileTimeToIso(uint64_t ticks, char* buffer, size_t length)
{
    if (!buffer || length <= 31) return false;
    WriteIso(buffer, ticks - ticks % kTicksPerSecond, uint32_t(ticks % kTicksPerSecond), 7);
    return true;
}
