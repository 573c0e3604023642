/*
 * Turns the reader's events into writes to a typed value through a stack of targets. StartObject
 * and StartArray push a level, Key or the array binding gives it place and type, and scalar events
 * store there and move on. The End events pop, which also moves the outer entry past the finished
 * value.
 */
#include "symbolsvc/JsonToValueHandler.h"
#include <cstring>
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/JsonValueBinding.h"

CJsonToValueHandler::CJsonToValueHandler(CZemWatchServerR0& server, const uint8_t* type, uint8_t* data, uint32_t size)
    : m_server(server)
{
    m_stack.Current() = JsonValueStackEntry{type, data, size, 0, 0, data + size};
}

bool CJsonToValueHandler::ValidTarget()
{
    JsonValueStackEntry& e = m_stack.Current();
    if (!e.pPosition) return false;
    if (!m_stack.Index()) return true;
    const JsonValueStackEntry& p = m_stack.Parent();
    // The parent stays put while its elements are stored, so its end bounds them: three 2-byte
    // elements in a 6-byte parent leave the position at +6, and a fourth is refused.
    return e.pPosition < p.pPosition + p.cbSize;
}

bool CJsonToValueHandler::Advance()
{
    JsonValueStackEntry& e = m_stack.Current();
    // A bit entry's size counts bits, so it must not move a byte pointer.
    if (!(e.wBit & kJsonEntryBit)) e.pPosition += e.cbSize;
    return true;
}

bool CJsonToValueHandler::Stored(JsonStore s)
{
    return s == JsonStore::Stored && Advance();
}

bool CJsonToValueHandler::StartObject()
{
    return ValidTarget() && m_stack.Current().pDataType && m_stack.Push();
}

bool CJsonToValueHandler::EndObject(rapidjson::SizeType)
{
    return m_stack.Pop();
}

bool CJsonToValueHandler::EndArray(rapidjson::SizeType)
{
    return m_stack.Pop();
}

bool CJsonToValueHandler::StartArray()
{
    if (!ValidTarget() || !m_stack.Current().pDataType || !m_stack.Push()) return false;
    return BindJsonArrayLevel(m_server, m_stack.Parent(), &m_stack.Current());
}

bool CJsonToValueHandler::Key(const char* name, rapidjson::SizeType length, bool)
{
    // The import takes only members it can type: its text must fill what it names.
    return m_stack.Index() && BindJsonMember(m_server, m_stack.Parent(), name, length, &m_stack.Current()) &&
           m_stack.Current().pDataType;
}

bool CJsonToValueHandler::Int64(int64_t v)
{
    return ValidTarget() && m_stack.Current().pDataType && Stored(StoreJsonInteger(m_stack.Current(), v));
}

bool CJsonToValueHandler::Uint64(uint64_t v)
{
    return ValidTarget() && m_stack.Current().pDataType && Stored(StoreJsonUint64(m_stack.Current(), v));
}

bool CJsonToValueHandler::Double(double v)
{
    return ValidTarget() && m_stack.Current().pDataType && Stored(StoreJsonDouble(m_stack.Current(), v));
}

bool CJsonToValueHandler::String(const char* text, rapidjson::SizeType length, bool)
{
    if (!ValidTarget() || !m_stack.Current().pDataType) return false;
    const JsonStore s = StoreJsonString(m_stack.Current(), text, length);
    // Ignored, as for a text too long for its string, keeps the old bytes and still moves on;
    // Mismatch and Outside end the import.
    return s == JsonStore::Ignored ? Advance() : Stored(s);
}

bool CJsonToValueHandler::Null()
{
    return ValidTarget() && Advance();
}
