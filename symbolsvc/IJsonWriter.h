// JSON events the value and attribute views write to. A host may pass its own implementation;
// the module's is CJsonWriter. Event operations return 0 to go on, anything else stops the view.
#pragma once
#include <cstdint>
#include "platform/Unknown.h"

class IJsonWriter : public IQvUnknown {
public:
    virtual QvResult StartObject() = 0;
    virtual QvResult EndObject() = 0;
    virtual QvResult StartArray() = 0;
    virtual QvResult EndArray() = 0;
    virtual QvResult Key(const char* text) = 0;
    virtual QvResult String(const char* text) = 0;
    virtual QvResult Int(int32_t v) = 0;
    virtual QvResult Uint(uint32_t v) = 0;
    virtual QvResult Int64(int64_t v) = 0;
    virtual QvResult Uint64(uint64_t v) = 0;
    virtual QvResult Float(float v) = 0;
    virtual QvResult Double(double v) = 0;
    virtual QvResult Bool(bool v) = 0;
    virtual QvResult Null() = 0;
    virtual QvResult Reserved1() = 0;
    virtual QvResult Reserved2() = 0;
    virtual QvResult DateTimeSeconds(uint32_t seconds) = 0;
    virtual QvResult DateTimeNanoseconds(int64_t nanoseconds) = 0;
    virtual QvResult DateTimeFileTime(uint64_t ticks) = 0;
    virtual QvResult RawObject(const char* json) = 0;
    virtual QvResult RawArray(const char* json) = 0;
    virtual QvResult KeyString(const char* key, const char* text) = 0;
    virtual QvResult KeyInt(const char* key, int32_t v) = 0;
    virtual QvResult KeyDouble(const char* key, double v) = 0;
    virtual QvResult KeyBool(const char* key, bool v) = 0;
    virtual QvResult KeyNull(const char* key) = 0;
    virtual QvResult KeyDateTimeSeconds(const char* key, uint32_t seconds) = 0;
    virtual QvResult KeyDateTimeNanoseconds(const char* key, int64_t nanoseconds) = 0;
    virtual QvResult KeyDateTimeFileTime(const char* key, uint64_t ticks) = 0;
    virtual QvResult Reserved3() = 0;
    // The text and its NUL into the buffer; a null buffer asks for the length (text + 1).
    virtual QvResult GetText(char* buffer, uint32_t* pLength) = 0;
    virtual QvResult Reset() = 0;

protected:
    ~IJsonWriter() = default;
};
