// The module's IJsonWriter over the library writer. Lives on the stack of the view that uses it and
// is never counted.
#pragma once
#include "symbolsvc/IJsonWriter.h"
#include "symbolsvc/JsonLibWriter.h"

class CJsonWriter final : public IJsonWriter {
public:
    CJsonWriter();
    ~CJsonWriter() = default;
    CJsonWriter(const CJsonWriter&) = delete;
    CJsonWriter& operator=(const CJsonWriter&) = delete;

    uint32_t AddRef() override { return 2; }
    QvResult QueryInterface(const QvGuid&, void** ppv) override;
    uint32_t Release() override { return 1; }
    QvResult StartObject() override;
    QvResult EndObject() override;
    QvResult StartArray() override;
    QvResult EndArray() override;
    QvResult Key(const char* text) override;
    QvResult String(const char* text) override;
    QvResult Int(int32_t v) override;
    QvResult Uint(uint32_t v) override;
    QvResult Int64(int64_t v) override;
    QvResult Uint64(uint64_t v) override;
    QvResult Float(float v) override;
    QvResult Double(double v) override;
    QvResult Bool(bool v) override;
    QvResult Null() override;
    QvResult Reserved1() override;
    QvResult Reserved2() override;
    QvResult DateTimeSeconds(uint32_t seconds) override;
    QvResult DateTimeNanoseconds(int64_t nanoseconds) override;
    QvResult DateTimeFileTime(uint64_t ticks) override;
    QvResult RawObject(const char* json) override;
    QvResult RawArray(const char* json) override;
    QvResult KeyString(const char* key, const char* text) override;
    QvResult KeyInt(const char* key, int32_t v) override;
    QvResult KeyDouble(const char* key, double v) override;
    QvResult KeyBool(const char* key, bool v) override;
    QvResult KeyNull(const char* key) override;
    QvResult KeyDateTimeSeconds(const char* key, uint32_t seconds) override;
    QvResult KeyDateTimeNanoseconds(const char* key, int64_t nanoseconds) override;
    QvResult KeyDateTimeFileTime(const char* key, uint64_t ticks) override;
    QvResult Reserved3() override;
    QvResult GetText(char* buffer, uint32_t* pLength) override;
    QvResult Reset() override;

    const char* Text() const { return m_text.GetString(); }
    size_t TextLength() const { return m_text.GetSize(); }

private:
    rapidjson::StringBuffer m_text;
    CJsonLibWriter m_writer;
};

// Copies a writer's text of n bytes and a NUL into a caller buffer: a null buffer asks for n + 1, a
// buffer of fewer than n + 1 bytes gets tooShort and keeps its length.
QvResult CopyJsonText(const char* text, size_t n, char* buffer, uint32_t* pLength, QvResult tooShort);
