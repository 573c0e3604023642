// Conversions between the module's three time scales and ISO 8601 text, all UTC in the
// Gregorian calendar: 100-ns ticks since 1601-01-01 (system time), u32 seconds since
// 1970-01-01 (PLC type DT) and signed nanoseconds since 2000-01-01 (distributed clock).
#pragma once
#include <cstddef>
#include <cstdint>

struct CalendarTime {
    uint16_t year;
    uint16_t month;       // 1-12
    uint16_t dayOfWeek;   // 0 Sunday ... 6 Saturday
    uint16_t day;         // 1-31
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};
static_assert(sizeof(CalendarTime) == 16);

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kTicksPerDay = 864000000000;
constexpr uint64_t kTicks1601To1970 = 116444736000000000;
constexpr uint64_t kTicks1601To2000 = 125911584000000000;   // 145,731 days

// Ticks of a calendar record (the weekday is ignored). Days beyond the month's end roll over
// into the next month; years before 1601 count as 1601; a month outside 1-12 gives 0.
uint64_t CalendarToFileTime(const CalendarTime& cal);
CalendarTime FileTimeToCalendar(uint64_t ticks);

// Accepts year-month-dayThour:minute[:second][.fraction][Z|+hh[[:]mm]|-hh[[:]mm]].
bool IsIsoDateTime(const char* text);
// Each gives 0 when the text does not parse or its instant is outside the target's range.
uint32_t IsoToDateTime(const char* text);   // fraction and zone offset ignored
int64_t IsoToDcTime(const char* text);      // up to 9 fraction digits, zone offset applied
uint64_t IsoToFileTime(const char* text);   // up to 7 fraction digits, zone offset applied
// The same, false (and 0) when the text does not parse or its instant is outside the range, so
// that 0 for the range's first instant is told from no value.
bool IsoToDateTime(const char* text, uint32_t* pValue);
bool IsoToDcTime(const char* text, int64_t* pValue);
bool IsoToFileTime(const char* text, uint64_t* pValue);

// Write "YYYY-MM-DDThh:mm:ss" and its NUL; false without writing when the buffer is too short
// (24 bytes needed for DateTimeToIso, 32 for the others, which add ".fraction" when not zero).
bool DateTimeToIso(uint32_t seconds, char* buffer, size_t length);
bool DcTimeToIso(int64_t nanoseconds, char* buffer, size_t length);
bool FileTimeToIso(uint64_t ticks, char* buffer, size_t length);
