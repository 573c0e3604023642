// Numbers of a JSON text are taken as text from the reader and converted here: the installed
// RapidJSON's own full-precision conversion reads outside its tables for some inputs, while the C++
// library's (std::from_chars) is exact and safe for any text the reader accepts as a number.
#pragma once
#include <cstddef>
#include <cstdint>

struct JsonNumberValue {
    // TooBig: a number no double carries, by the rule of JsonNumberRange.h.
    enum Kind { Invalid, Int, Uint, Int64, Uint64, Double, TooBig } kind = Invalid;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0.0;
};

// The value of one JSON number text (not terminated), kinded as the reader would report it: the
// smallest of int, unsigned, int64 and uint64 that holds an integer, else a double. TooBig for a
// number out of a double's range by digits or exponent; Invalid for a text too long to convert or a
// value that still overflows.
JsonNumberValue ConvertJsonNumber(const char* text, size_t length);

// Hands the number to the handler's event of its kind; false (the reader's termination) when the
// number is refused.
template <class Handler>
bool DispatchJsonNumberValue(Handler& handler, const JsonNumberValue& v)
{
    switch (v.kind) {
    case JsonNumberValue::Int: return handler.Int(int(v.i));
    case JsonNumberValue::Uint: return handler.Uint(unsigned(v.u));
    case JsonNumberValue::Int64: return handler.Int64(v.i);
    case JsonNumberValue::Uint64: return handler.Uint64(v.u);
    case JsonNumberValue::Double: return handler.Double(v.d);
    default: return false;
    }
}

template <class Handler>
bool DispatchJsonNumber(Handler& handler, const char* text, size_t length)
{
    return DispatchJsonNumberValue(handler, ConvertJsonNumber(text, length));
}
