/*
 * Puts a status-code interface over the library's JSON writer: calls are forwarded, a false result
 * becomes an error code, and the text gathers in m_text. Dates are first turned into ISO text and
 * then written as strings. The Key helpers write a member name and its value in one call, and
 * GetText hands the finished text out through CopyJsonText. Calls must come in JSON order, with a
 * key before each value inside an object.
 */
#include "symbolsvc/JsonWriter.h"
#include <cstring>
#include "framework/DateTime.h"
#include "platform/ResultCodes.h"

namespace {

QvResult Ok(bool b)
{
    return b ? 0 : qv::QV_E_INVALIDSTATE;
}

}  // namespace

// m_text is declared before m_writer, so the buffer exists when the writer is bound to it. 256 is
// its starting capacity, not a limit.
CJsonWriter::CJsonWriter() : m_text(nullptr, 256), m_writer(m_text) {}

QvResult CJsonWriter::QueryInterface(const QvGuid&, void** ppv)
{
    // No interface is handed out; clearing the pointer keeps the caller from using a stale one.
    if (ppv) *ppv = nullptr;
    return qv::E_FAIL;
}

QvResult CJsonWriter::StartObject()
{
    return Ok(m_writer.StartObject());
}
QvResult CJsonWriter::EndObject()
{
    return Ok(m_writer.EndObject());
}
QvResult CJsonWriter::StartArray()
{
    return Ok(m_writer.StartArray());
}
QvResult CJsonWriter::EndArray()
{
    return Ok(m_writer.EndArray());
}
QvResult CJsonWriter::Key(const char* text)
{
    return text ? Ok(m_writer.Key(text)) : Null();
}
QvResult CJsonWriter::String(const char* text)
{
    return text ? Ok(m_writer.String(text)) : Null();
}
QvResult CJsonWriter::Int(int32_t v)
{
    return Ok(m_writer.Int(v));
}
QvResult CJsonWriter::Uint(uint32_t v)
{
    return Ok(m_writer.Uint(v));
}
QvResult CJsonWriter::Int64(int64_t v)
{
    return Ok(m_writer.Int64(v));
}
QvResult CJsonWriter::Uint64(uint64_t v)
{
    return Ok(m_writer.Uint64(v));
}
QvResult CJsonWriter::Float(float v)
{
    return Ok(m_writer.Float(v));
}
QvResult CJsonWriter::Double(double v)
{
    return Ok(m_writer.Double(v));
}
QvResult CJsonWriter::Bool(bool v)
{
    return Ok(m_writer.Bool(v));
}
QvResult CJsonWriter::Null()
{
    return Ok(m_writer.Null());
}
QvResult CJsonWriter::Reserved1()
{
    return qv::E_NOTIMPL;
}
QvResult CJsonWriter::Reserved2()
{
    return qv::E_NOTIMPL;
}
QvResult CJsonWriter::Reserved3()
{
    return qv::E_NOTIMPL;
}

QvResult CJsonWriter::DateTimeSeconds(uint32_t seconds)
{
    char text[24];
    // A time that does not convert becomes a JSON null, so a key already written still gets its
    // value.
    return DateTimeToIso(seconds, text, sizeof text) ? String(text) : Null();
}

QvResult CJsonWriter::DateTimeNanoseconds(int64_t nanoseconds)
{
    char text[32];
    return DcTimeToIso(nanoseconds, text, sizeof text) ? String(text) : Null();
}

QvResult CJsonWriter::DateTimeFileTime(uint64_t ticks)
{
    char text[32];
    return FileTimeToIso(ticks, text, sizeof text) ? String(text) : Null();
}

QvResult CJsonWriter::RawObject(const char* json)
{
    // The library inserts raw text without parsing it, so the caller must pass one complete,
    // well-formed object.
    return json ? Ok(m_writer.RawValue(json, std::strlen(json), rapidjson::kObjectType)) : Null();
}

QvResult CJsonWriter::RawArray(const char* json)
{
    return json ? Ok(m_writer.RawValue(json, std::strlen(json), rapidjson::kArrayType)) : Null();
}

QvResult CJsonWriter::KeyString(const char* key, const char* text)
{
    // A null text still gives the member a value, since String writes a JSON null for it.
    Key(key);
    String(text);
    return 0;
}

QvResult CJsonWriter::KeyInt(const char* key, int32_t v)
{
    Key(key);
    Int(v);
    return 0;
}

QvResult CJsonWriter::KeyDouble(const char* key, double v)
{
    Key(key);
    Double(v);
    return 0;
}

QvResult CJsonWriter::KeyBool(const char* key, bool v)
{
    Key(key);
    Bool(v);
    return 0;
}

QvResult CJsonWriter::KeyNull(const char* key)
{
    Key(key);
    Null();
    return 0;
}

QvResult CJsonWriter::KeyDateTimeSeconds(const char* key, uint32_t seconds)
{
    Key(key);
    return DateTimeSeconds(seconds);
}

QvResult CJsonWriter::KeyDateTimeNanoseconds(const char* key, int64_t nanoseconds)
{
    Key(key);
    return DateTimeNanoseconds(nanoseconds);
}

QvResult CJsonWriter::KeyDateTimeFileTime(const char* key, uint64_t ticks)
{
    Key(key);
    return DateTimeFileTime(ticks);
}

QvResult CJsonWriter::GetText(char* buffer, uint32_t* pLength)
{
    return CopyJsonText(m_text.GetString(), m_text.GetSize(), buffer, pLength, qv::QV_E_INVALIDSIZE);
}

QvResult CJsonWriter::Reset()
{
    m_writer.ResetText();
    return 0;
}

QvResult CopyJsonText(const char* text, size_t n, char* buffer, uint32_t* pLength, QvResult tooShort)
{
    if (!pLength) return qv::QV_E_INVALIDPARM;
    // The length with its NUL must fit 32 bits, so UINT32_MAX - 1 characters is the longest text
    // accepted.
    if (n >= UINT32_MAX) return tooShort;
    if (!buffer) {
        *pLength = uint32_t(n + 1);
        return 0;
    }
    // For the two characters {} a length of 2 is refused, while 3 takes the text and its NUL.
    if (*pLength < n + 1) return tooShort;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    *pLength = uint32_t(n + 1);
    return 0;
}
