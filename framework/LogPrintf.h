// printf-style log messages: the format text and its arguments are packed in binary form and the
// runtime's logger formats them. Results are ZEM error numbers: 0x70B for a bad format, 0x70A when the
// message runs out of room, or the source's send result.
#pragma once
#include <cstdarg>
#include <cstdint>
#include "framework/LogSource.h"
#include "framework/LogWire.h"

class CLogMessage;

// A message carries at most 15 arguments: the descriptor of "%s" plus two characters per argument (four
// for pointers and 64-bit integers) must stay within 32 characters.
constexpr uint32_t kLogDescriptorLimit = 32;
// The parser stops once it has more than this many codes; the descriptor refuses them anyway.
constexpr uint32_t kLogMaxCodes = 16;
// Longest format text accepted (n + 129 must stay below 976).
constexpr uint32_t kLogMaxFormatLength = 846;

QvResult LogPrintf(CLogSource* source, uint32_t flags, const char* format, ...) __attribute__((format(printf, 3, 4)));
QvResult LogVPrintf(CLogSource* source, uint32_t flags, const char* format, va_list args);

// One code per argument: 'i' int, 'l' long (packed as 4 bytes), 'L' long long, 'D' double, 'P' pointer,
// 'Q' quad (marker byte and 8 bytes), 'S' string, '*' width or precision. codes holds kLogMaxCodes + 1.
QvResult LogParseFormat(const char* format, uint32_t length, char* codes, uint32_t* pCount);
// Appends the arguments as the codes say. A string that does not fit the room left is cut and marked
// with "...", keeping room for the arguments behind it (a string behind keeps its first 16 characters);
// anything that does not fit even then gives 0x70A.
QvResult LogPackArguments(const char* codes, CLogMessage* message, va_list args, uint32_t count);
