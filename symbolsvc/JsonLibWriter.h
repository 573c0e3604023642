// The library writer: RapidJSON's Writer over a StringBuffer with the module's float and double
// output. It refuses what would break its level stack: a closing bracket of the wrong kind or without
// an open level, and any value after a complete root.
#pragma once
#include <cstdint>
#include <cstring>
#include "framework/SmallCopy.h"
#include "symbolsvc/JsonNumber.h"
#include "symbolsvc/RapidJson.h"

class CJsonLibWriter : public rapidjson::Writer<rapidjson::StringBuffer> {
    using Base = rapidjson::Writer<rapidjson::StringBuffer>;

public:
    // The level stack starts with 512 bytes.
    static constexpr size_t kLevelDepth = 512 / sizeof(Level);

    explicit CJsonLibWriter(rapidjson::StringBuffer& out) : Base(out, nullptr, kLevelDepth)
    {
        SetMaxDecimalPlaces(kJsonMaxDecimalPlaces);
    }

    bool Null() { return Open() && Base::Null(); }
    bool Bool(bool b) { return Open() && Base::Bool(b); }
    bool Int(int i) { return Open() && Base::Int(i); }
    bool Uint(unsigned u) { return Open() && Base::Uint(u); }
    bool Int64(int64_t i) { return Open() && Base::Int64(i); }
    bool Uint64(uint64_t u) { return Open() && Base::Uint64(u); }
    bool String(const char* s, rapidjson::SizeType n) { return Open() && Base::String(s, n); }
    bool String(const char* s) { return String(s, rapidjson::SizeType(std::strlen(s))); }
    bool Key(const char* s, rapidjson::SizeType n) { return Open() && Base::Key(s, n); }
    bool Key(const char* s) { return Key(s, rapidjson::SizeType(std::strlen(s))); }
    // A key known to need no escapes, as Key writes it: its separator, the quoted text.
    bool PlainKey(const char* s, rapidjson::SizeType n)
    {
        if (level_stack_.Empty()) return Key(s, n);
        Level* level = level_stack_.template Top<Level>();
        if (level->inArray || level->valueCount % 2) return Key(s, n);
        const bool comma = level->valueCount > 0;
        char* p = os_->Push(size_t(n) + 2 + comma);
        if (comma) *p++ = ',';
        *p++ = '"';
        CopySmall(reinterpret_cast<uint8_t*>(p), reinterpret_cast<const uint8_t*>(s), n);
        p[n] = '"';
        ++level->valueCount;
        return true;
    }
    bool StartObject() { return Open() && Base::StartObject(); }
    bool StartArray() { return Open() && Base::StartArray(); }
    bool EndObject(rapidjson::SizeType = 0) { return Top(false) && Base::EndObject(); }
    bool EndArray(rapidjson::SizeType = 0) { return Top(true) && Base::EndArray(); }
    bool RawValue(const char* json, size_t n, rapidjson::Type type) { return Open() && Base::RawValue(json, n, type); }
    bool Float(float x);
    bool Double(double x);

    // Empties the text and starts a new document.
    void ResetText()
    {
        os_->Clear();
        Reset(*os_);
    }
    // Levels open now.
    size_t Depth() const { return level_stack_.GetSize() / sizeof(Level); }

private:
    bool Open() const { return !(hasRoot_ && level_stack_.Empty()); }
    bool Top(bool inArray) const
    {
        return !level_stack_.Empty() && level_stack_.template Top<Level>()->inArray == inArray;
    }
};

// The number outputs over a library writer; both write the separator.
bool JsonWriteFloat(CJsonLibWriter& w, float x);
bool JsonWriteDouble(CJsonLibWriter& w, double x);

// A key, then the value.
bool JsonKeyStartObject(CJsonLibWriter& w, const char* key);
bool JsonKeyString(CJsonLibWriter& w, const char* key, const char* text);
bool JsonKeyInt64(CJsonLibWriter& w, const char* key, int64_t v);
bool JsonKeyUint(CJsonLibWriter& w, const char* key, uint32_t v);
bool JsonKeyInt(CJsonLibWriter& w, const char* key, int32_t v);
bool JsonKeyStartArray(CJsonLibWriter& w, const char* key);
