#include "symbolsvc/JsonToValueHandler.h"
#include <cstring>
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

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
    return e.pPosition < p.pPosition + p.cbSize;
}

bool CJsonToValueHandler::Advance()
{
    JsonValueStackEntry& e = m_stack.Current();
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
    const JsonValueStackEntry& owner = m_stack.Parent();
    const uint8_t* type = owner.pDataType;
    const uint32_t d = owner.wDimension & 0x7FFF;
    const uint16_t dims = TypeDimensions(type);
    if (d >= dims) return false;
    const uint32_t count = TypeElementCount(type, d);
    if (!count) return false;
    JsonValueStackEntry& e = m_stack.Current();
    if (dims - d < 2) {
        e.pDataType = m_server.FindDataType(TypeTypeName(type));
        if (!e.pDataType) return false;
    } else {
        e.pDataType = type;
        e.wDimension = uint16_t(d + 1);
    }
    e.pPosition = owner.pPosition;
    e.cbSize = owner.cbSize / count;
    e.pEnd = owner.pPosition + owner.cbSize < owner.pEnd ? owner.pPosition + owner.cbSize : owner.pEnd;
    return true;
}

bool CJsonToValueHandler::Key(const char* name, rapidjson::SizeType length, bool)
{
    if (!m_stack.Index() || std::strlen(name) != length) return false;
    const JsonValueStackEntry& parent = m_stack.Parent();
    ZemSymbolData* p = m_server.GetSymbolData();
    if (!parent.pDataType || !parent.pPosition || !p) return false;
    const ZemDataTypeRef* ref = FindDataTypeRefN(p, TypeName(parent.pDataType), TypeNameLength(parent.pDataType));
    if (!ref) return false;
    uint16_t index = 0, nameLength = 0;
    const uint8_t* m = ref->FindSubItem(name, &index, &nameLength, -1);
    if (!m || nameLength != length) return false;
    const uint8_t* type = m_server.FindDataType(TypeTypeName(m));
    if (!type) return false;
    JsonValueStackEntry& e = m_stack.Current();
    e = JsonValueStackEntry{type, nullptr, TypeSize(m), 0, 0, parent.pPosition + parent.cbSize};
    if (e.pEnd > parent.pEnd) e.pEnd = parent.pEnd;
    const uint32_t offset = TypeOffset(m);
    if (TypeFlags(m) & kTypeFlagBitSized) {
        e.pPosition = parent.pPosition + offset / 8;
        e.wBit = uint16_t(kJsonEntryBit + offset % 8);
    } else {
        e.pPosition = parent.pPosition + offset;
    }
    return true;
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
    return s == JsonStore::Ignored ? Advance() : Stored(s);
}

bool CJsonToValueHandler::Null()
{
    return ValidTarget() && Advance();
}
