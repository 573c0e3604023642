/*
 * Writes floats and doubles straight into the writer's buffer with the module's own formatting,
 * and pairs a key with its value for the callers. The number methods repeat what the base class
 * does around a value: separator first, text next, EndValue last.
 */
#include "symbolsvc/JsonLibWriter.h"
#include <cstring>

bool CJsonLibWriter::Float(float x)
{
    if (!Open()) return false;
    Prefix(rapidjson::kNumberType);
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    // The longest text is reserved first and the unused rest is popped: "1.5" keeps 3 characters.
    char* p = os_->Push(kJsonNumberReserve);
    // With the sign masked off, 0x7F800000 is infinity and larger patterns are NaN; JSON has no
    // number for either.
    char* end = (bits & 0x7FFFFFFF) >= 0x7F800000 ? static_cast<char*>(std::memcpy(p, "null", 4)) + 4
                                                  : FormatJsonFloat(x, p, GetMaxDecimalPlaces());
    os_->Pop(kJsonNumberReserve - size_t(end - p));
    return EndValue(true);
}

bool CJsonLibWriter::Double(double x)
{
    if (!Open()) return false;
    Prefix(rapidjson::kNumberType);
    char* p = os_->Push(kJsonNumberReserve);
    char* end = FormatJsonDouble(x, p, GetMaxDecimalPlaces());
    os_->Pop(kJsonNumberReserve - size_t(end - p));
    return EndValue(true);
}

bool JsonWriteFloat(CJsonLibWriter& w, float x)
{
    return w.Float(x);
}
bool JsonWriteDouble(CJsonLibWriter& w, double x)
{
    return w.Double(x);
}

bool JsonKeyStartObject(CJsonLibWriter& w, const char* key)
{
    // When the key is refused the value is not attempted, so no value stands without its key.
    return w.Key(key) && w.StartObject();
}
bool JsonKeyString(CJsonLibWriter& w, const char* key, const char* text)
{
    return w.Key(key) && w.String(text);
}
bool JsonKeyInt64(CJsonLibWriter& w, const char* key, int64_t v)
{
    return w.Key(key) && w.Int64(v);
}
bool JsonKeyUint(CJsonLibWriter& w, const char* key, uint32_t v)
{
    return w.Key(key) && w.Uint(v);
}
bool JsonKeyInt(CJsonLibWriter& w, const char* key, int32_t v)
{
    return w.Key(key) && w.Int(v);
}
bool JsonKeyStartArray(CJsonLibWriter& w, const char* key)
{
    return w.Key(key) && w.StartArray();
}
