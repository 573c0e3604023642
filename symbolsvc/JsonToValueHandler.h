// Reader handler of a JSON value import: stores the document's values into a copy of a value of a
// named data type. Every event returns false for what the target cannot take.
#pragma once
#include <cstdint>
#include "symbolsvc/JsonValueStack.h"
#include "symbolsvc/JsonRawNumber.h"
#include "symbolsvc/RapidJson.h"

class CZemWatchServerR0;

class CJsonToValueHandler {
public:
    CJsonToValueHandler(CZemWatchServerR0& server, const uint8_t* type, uint8_t* data, uint32_t size);

    bool StartObject();
    bool EndObject(rapidjson::SizeType);
    bool StartArray();
    bool EndArray(rapidjson::SizeType);
    bool Key(const char* name, rapidjson::SizeType length, bool copy);
    bool String(const char* text, rapidjson::SizeType length, bool copy);
    bool Null();
    bool Bool(bool b) { return Int64(b ? 1 : 0); }
    bool Int(int i) { return Int64(i); }
    bool Uint(unsigned u) { return Int64(u); }
    bool Int64(int64_t v);
    bool Uint64(uint64_t v);
    bool Double(double v);
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        return DispatchJsonNumber(*this, text, length);
    }

private:
    // The current entry may take a value: it has a position inside its parent.
    bool ValidTarget();
    bool Stored(JsonStore s);
    bool Advance();

    CZemWatchServerR0& m_server;
    CJsonValueStack<20> m_stack;
};
