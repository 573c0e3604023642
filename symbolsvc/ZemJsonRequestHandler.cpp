/*
 * Answers JSON requests while they are being parsed: each reader event moves a state machine that
 * writes the reply as it goes. A symbol name is resolved to an address and a type, a following
 * value is stored there through a stack of targets, and the next key or the closing brace reads
 * the value back into the reply. What one symbol resolved is dropped before the next is looked up.
 * The value writers then turn memory into JSON by walking type entries, with limits on nesting and
 * on pointers followed.
 */
#include "symbolsvc/ZemJsonRequestHandler.h"
#include <cstring>
#include <new>
#include "framework/Base64.h"
#include "framework/ByteOrder.h"
#include "framework/DateTime.h"
#include "symbols/CopyBitField.h"
#include "symbols/SymbolNames.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/JsonDataType.h"
#include "symbolsvc/JsonMemberPlan.h"
#include "symbolsvc/JsonMemory.h"
#include "symbolsvc/JsonValueBinding.h"
#include "symbolsvc/JsonValueTypes.h"

namespace {

// The lengths must agree first, so a key that only begins with the wanted word does not match.
// Case is ignored: "Symbol" and "SYMBOL" are the same key.
bool NameIs(const char* name, rapidjson::SizeType length, const char* want)
{
    return std::strlen(want) == length && strncasecmp(name, want, length) == 0;
}

// Flag bits of a type or member entry, as the value walk tests them: a pointer is followed, a null
// reference is written as null, and a property is read through its accessor.
constexpr uint32_t kSubItemPointer = 0x4;
constexpr uint32_t kSubItemReference = 0x8;
constexpr uint32_t kSubItemProperty = 0x40;

}  // namespace

// Writes into the reply text kept by the server when the slot yields one, and into its own buffer
// otherwise. The own buffer asks for no capacity in the first case, so m_pKeptReply has to be
// initialised ahead of the members that test it.
CZemJsonRequestHandler::CZemJsonRequestHandler(CZemWatchServerR0& server)
    : m_pServer(&server),
      m_pKeptReply(AcquireJsonReplyText(server.JsonReplySlot())),
      m_ownReply(nullptr, m_pKeptReply ? 0 : 256),
      m_reply(m_pKeptReply ? m_pKeptReply->text : m_ownReply),
      m_writer(m_reply)
{
}

// A parse that stops midway can leave lock levels open. However many there are, the server's lock
// was taken once, so a single unlock gives it back.
CZemJsonRequestHandler::~CZemJsonRequestHandler()
{
    ClearResolution();
    if (m_nPlcLockCount) m_pServer->UnlockPlcMemory();
    ReleaseJsonReplyText(m_pKeptReply);
}

bool CZemJsonRequestHandler::RawNumber(const char* text, rapidjson::SizeType length, bool copy)
{
    // Returning false makes the reader stop, so a number that is too big ends the whole parse with
    // its offset noted.
    const JsonNumberValue v = ConvertJsonNumber(text, length);
    if (v.kind == JsonNumberValue::TooBig) {
        // In place the text is the request's own; a copy says nothing of where it stood.
        m_numberTooBigAt = !copy && m_pInPlaceText ? size_t(text - m_pInPlaceText) : 0;
        return false;
    }
    return DispatchJsonNumberValue(*this, v);
}

// Levels nest: only the first takes the server's lock and only the last gives it back, so a value
// walk can lock again inside a request that already holds it.
void CZemJsonRequestHandler::LockLevel()
{
    if (m_nPlcLockCount++ == 0) m_pServer->LockPlcMemory();
}

void CZemJsonRequestHandler::UnlockLevel()
{
    if (m_nPlcLockCount && --m_nPlcLockCount == 0) m_pServer->UnlockPlcMemory();
}

const uint8_t* CZemJsonRequestHandler::Named(const char* name)
{
    return name && *name ? NamedN(name, std::strlen(name)) : nullptr;
}

// A cache of 64 slots in front of FindDataType, where a miss replaces what the slot held. A name
// that was not found is kept as null and is not searched again. The name must end with a NUL at n,
// because the search itself is given no length.
const uint8_t* CZemJsonRequestHandler::NamedN(const char* name, size_t n)
{
    if (!n) return nullptr;
    if (n > sizeof(NamedType::name)) return m_pServer->FindDataType(name);
    // Type names are short: the length and the first 8 bytes (below 8 the first and last 4, which
    // overlap) tell them apart; longer ones compare the rest too.
    uint64_t head = 0;
    if (n >= 8) {
        std::memcpy(&head, name, 8);
    } else if (n >= 4) {
        uint32_t first, last;
        std::memcpy(&first, name, 4);
        std::memcpy(&last, name + n - 4, 4);
        head = first | uint64_t(last) << 32;
    } else {
        // "INT" becomes 0x544E49, its first letter in the lowest byte.
        for (size_t i = 0; i < n; ++i) head |= uint64_t(uint8_t(name[i])) << (8 * i);
    }
    // The top 6 bits of the product give a slot from 0 to 63. Names that share a slot only push
    // each other out, as the full name is compared before a hit counts.
    NamedType& slot = m_named[((head + n) * 0x9E3779B97F4A7C15ull) >> 58];
    if (slot.length == n && slot.head == head && (n <= 8 || std::memcmp(slot.name, name + 8, n - 8) == 0))
        return slot.type;
    slot.type = m_pServer->FindDataType(name);
    slot.head = head;
    slot.length = n;
    if (n > 8) std::memcpy(slot.name, name + 8, n - 8);
    return slot.type;
}

// Leaves nothing of one symbol for the next, including a property's handle, which ResolveSymbol
// keeps held, and the value block made for its setter.
void CZemJsonRequestHandler::ClearResolution()
{
    if (m_hProperty) m_pServer->ReleaseHandle(m_hProperty);
    m_hProperty = 0;
    m_pProperty = nullptr;
    jsonmem::Free(m_pPropertyValue);
    m_pPropertyValue = nullptr;
    m_bPropertySet = false;
    m_bPropertyReference = false;
    m_cbPropertyValue = 0;
    m_nDataTypeId = 0;
    m_cbSize = 0;
    m_pSymbolEntry = nullptr;
    m_pDataType = nullptr;
    // All bits set means that the symbol is not a single bit; 0 could not say so, being a valid
    // bit number.
    m_nBitOffset = 0xFFFFFFFF;
    m_pAddress = nullptr;
    m_pMethod = nullptr;
    QvRelease(m_pMethodInterface);
    m_bMethodAdjust = false;
    m_methodCall.Reset();
    m_nTextParam = m_nArrayParam = kNoParam;
}

// True lets the event go on. When "datatype" is followed by anything but a string, the answer is
// null, and the state has moved on before it is written.
bool CZemJsonRequestHandler::TypeNameNotString()
{
    if (m_state != JsonReqTypeName || Depth() != m_nRequestLevel) return true;
    m_state = JsonReqAnswered;
    return m_writer.Null();
}

bool CZemJsonRequestHandler::StartObject()
{
    // Both the type name test and the step to the next array element act on the enclosing level,
    // so they come before the push.
    if (!TypeNameNotString() || !NextArrayElement(false)) return false;
    if (Echoing() && !m_writer.StartObject()) return false;
    return m_valueStack.Push();
}

bool CZemJsonRequestHandler::EndObject(rapidjson::SizeType)
{
    if (Depth() == m_nRequestLevel) {
        // The lock held for storing goes first; reading the value back takes its own, and property
        // accessors lock for themselves.
        if (m_bValueLockHeld) {
            UnlockLevel();
            m_bValueLockHeld = false;
        }
        // A request still in the resolved state has not put its value out yet. Keys such as "info"
        // do that before their own answer and leave another state, so the value is not written
        // twice.
        if (m_state == JsonReqResolved && !ExecuteRequest()) return false;
        m_state = JsonReqIdle;
        ClearResolution();
        if (!m_writer.EndObject()) return false;
    } else if (Depth() == m_nRequestLevel + 1 && m_state == JsonReqParameters) {
        // Closing the parameter object only returns to the resolved state. The method is called by
        // the next request key or by the request's closing brace.
        m_state = JsonReqResolved;
    } else if (Echoing() && !m_writer.EndObject()) {
        return false;
    }
    return m_valueStack.Pop();
}

bool CZemJsonRequestHandler::StartArray()
{
    if (!TypeNameNotString()) return false;
    // An array around the requests puts them one level deeper: in [{...}] the request object sits
    // at depth 2, not 1.
    if (Depth() == 0) ++m_nRequestLevel;
    if (Echoing() && !m_writer.StartArray()) return false;
    // An array as an element of an array input takes its place like any element.
    if (InParameterArray() && !NextParameterElement(false)) return false;
    // Copied before the push, because Current() names the new level afterwards.
    const JsonValueStackEntry owner = m_valueStack.Current();
    if (!m_valueStack.Push()) return false;
    if (!Binding() || Depth() <= m_nRequestLevel) return true;
    // Three kinds of target share the array syntax: an array input of a method, a variant, and a
    // plain array in memory.
    if (InParameterArray()) return StartParameterArray(owner);
    if ((owner.wDimension & kJsonEntryVariant) && Depth() >= 3) return StartVariantArray(owner);
    return BindJsonArrayLevel(*m_pServer, owner, &m_valueStack.Current());
}

bool CZemJsonRequestHandler::EndArray(rapidjson::SizeType)
{
    if (!NextArrayElement(true)) return false;
    if (Echoing() && !m_writer.EndArray()) return false;
    if (!m_valueStack.Pop()) return false;
    // Undoes the step made when the outermost array opened, and does not go below 1, the level of
    // a request without an array around it.
    if (Depth() == 0 && m_nRequestLevel > 1) --m_nRequestLevel;
    return true;
}

// The depth decides whose key this is. Deeper than the request it names an input, a part of a
// variant or a member of the bound value; above the request it is at most copied; at the request's
// own level it is one of the words RequestKey knows.
bool CZemJsonRequestHandler::Key(const char* name, rapidjson::SizeType length, bool)
{
    if (Depth() == m_nRequestLevel + 1 && m_state == JsonReqParameters && m_methodCall.Method())
        return ParameterKey(name, length);
    if (Depth() > m_nRequestLevel) {
        const JsonValueStackEntry& parent = m_valueStack.Parent();
        const bool variant = m_state == JsonReqVariantType || m_state == JsonReqVariantValue;
        // Without a type and an address in the parent there is nothing to bind, and the key is
        // copied or passed over without failing the parse.
        if ((Binding() || variant) && parent.pDataType && parent.pPosition) {
            if (variant || !std::strcmp(TypeName(parent.pDataType), "VARIANTTYPE")) return VariantKey(name, length);
            return BindJsonMember(*m_pServer, parent, name, length, &m_valueStack.Current());
        }
        return !Echoing() || m_writer.Key(name, length);
    }
    if (Depth() < m_nRequestLevel) return !Echoing() || m_writer.Key(name, length);
    // A new request key ends the value before it, so the lock is dropped before that key can run a
    // method or an accessor.
    if (m_bValueLockHeld) {
        UnlockLevel();
        m_bValueLockHeld = false;
    }
    return RequestKey(name, length);
}

bool CZemJsonRequestHandler::RequestKey(const char* name, rapidjson::SizeType length)
{
    // Every key that gets a value in the reply is written with it, whatever the state before.
    if (NameIs(name, length, "symbol")) {
        m_state = JsonReqSymbolName;
        return m_writer.Key(name, length);
    }
    // No key is written here. The reply's "value" comes from ExecuteRequest later, so it shows
    // what memory holds after the store and not what the request sent.
    if (NameIs(name, length, "value") && (m_state == JsonReqResolved || m_state == JsonReqAnswered)) {
        // Bound to the resolved symbol; after an answer the value is consumed. A property's value goes
        // to a block of its own, and its accessors lock for themselves.
        if (m_state == JsonReqResolved && m_pProperty) return PresetProperty();
        if (m_state == JsonReqResolved) {
            LockLevel();
            m_bValueLockHeld = true;
        }
        return true;
    }
    if (NameIs(name, length, "parameter") && m_state == JsonReqResolved && m_methodCall.Method()) {
        // Inputs of the resolved method; without one the key is copied as any other.
        m_state = JsonReqParameters;
        return true;
    }
    // With no symbol before it, "datatype" is followed by the name of a type to describe. After a
    // resolved symbol the same key asks for that symbol's type, further down.
    if (m_state == JsonReqIdle && NameIs(name, length, "datatype")) {
        m_state = JsonReqTypeName;
        return m_writer.Key(name, length);
    }
    if (m_state == JsonReqIdle && NameIs(name, length, "symbols")) {
        m_state = JsonReqAnswered;
        return m_writer.Key(name, length) && WriteSymbolList();
    }
    // The pending value goes out before the next answer: {"symbol":"A","info":0} gives symbol,
    // value and info in that order. The resolution stays in place, since the answers below still
    // read it.
    if (m_state == JsonReqResolved && !ExecuteRequest()) return false;
    if (NameIs(name, length, "datatype")) {
        m_state = JsonReqAnswered;
        if (!m_writer.Key(name, length)) return false;
        return m_pDataType ? m_writer.String(TypeName(m_pDataType)) : m_writer.Null();
    }
    if (NameIs(name, length, "info")) {
        m_state = JsonReqAnswered;
        return m_writer.Key(name, length) && WriteInfo();
    }
    if (NameIs(name, length, "timestamp")) {
        m_state = JsonReqAnswered;
        return m_writer.Key(name, length) && WriteTimestamp();
    }
    m_state = JsonReqPassThrough;
    return m_writer.Key(name, length);
}

// The caller has already made the echoing write when this runs, and echoed is its result, or true
// when nothing is echoed. What remains is to take the next element's place, store the value and
// step on.
template <class Store>
bool CZemJsonRequestHandler::Scalar(bool echoed, Store store)
{
    if (!TypeNameNotString() || !NextElement(false) || (Echoing() && !echoed)) return false;
    JsonValueStackEntry& e = m_valueStack.Current();
    // A property's setter is called only for a value that was stored.
    if (Binding() && e.pDataType && e.pPosition && store(e) == JsonStore::Stored && m_pProperty)
        m_bPropertySet = true;
    // Steps on whether or not the value was stored. For [1,null,3] on 2-byte elements, 1 goes to
    // offset 0, offset 2 keeps its old value and 3 goes to offset 4. A bit target has no whole
    // bytes to step over.
    if (e.pPosition && !(e.wBit & kJsonEntryBit)) e.pPosition += e.cbSize;
    Drain();
    return true;
}

bool CZemJsonRequestHandler::String(const char* text, rapidjson::SizeType length, bool)
{
    // A string at the request's level right after "symbol" is the name to resolve. It is echoed
    // first, so the reply repeats the name even when the lookup fails.
    if (m_state == JsonReqSymbolName && Depth() == m_nRequestLevel) {
        if (!m_writer.String(text, length)) return false;
        ClearResolution();
        // A text with a NUL inside would be looked up by its first part only, so it counts as
        // unknown.
        if (std::strlen(text) == length) m_pAddress = ResolveSymbol(text);
        if (!m_pAddress) {
            // A raised resolution stops the parse; a name that is merely unknown gets an "error"
            // object and the remaining requests go on.
            if (m_bResolveRaised) return false;
            m_state = JsonReqAnswered;
            return m_writer.Key("error") && m_writer.StartObject() && m_writer.Key(text, length) &&
                   m_writer.String("unknown") && m_writer.EndObject();
        }
        if (m_pMethod) {
            m_state = JsonReqResolved;
            return PrepareMethodCall();
        }
        if (m_pProperty) {
            m_state = JsonReqResolved;
            return BindProperty();
        }
        JsonValueStackEntry& e = m_valueStack.Current();
        // Makes the whole symbol the target of a later "value": its type, its first byte, its size
        // and the end of its memory.
        e = JsonValueStackEntry{m_pDataType, m_pAddress, m_cbSize, 0, 0, m_pAddress + m_cbSize};
        // The flag and the bit number share one field, so bit 3 is stored as kJsonEntryBit + 3.
        if (m_nBitOffset != 0xFFFFFFFF) e.wBit = uint16_t(kJsonEntryBit + m_nBitOffset);
        m_state = JsonReqResolved;
        return true;
    }
    if (m_state == JsonReqTypeName && Depth() == m_nRequestLevel) {
        const uint8_t* type = std::strlen(text) == length ? Named(text) : nullptr;
        return type ? WriteDataTypeJson(m_writer, type) : m_writer.Null();
    }
    if (m_state == JsonReqVariantType) return VariantType(text, length);
    if (m_nTextParam != kNoParam && m_state == JsonReqParameters && Depth() == m_nRequestLevel + 1)
        return ParameterText(text, length);
    return Scalar(!Echoing() || m_writer.String(text, length),
                  [&](JsonValueStackEntry& e) { return StoreJsonString(e, text, length); });
}

bool CZemJsonRequestHandler::Null()
{
    // A null leaves the target's bytes as they are but still uses up its place in an array.
    return Scalar(!Echoing() || m_writer.Null(), [](JsonValueStackEntry&) { return JsonStore::Ignored; });
}

bool CZemJsonRequestHandler::Bool(bool b)
{
    // True and false are stored as the integers 1 and 0, so a numeric target takes them too.
    return Scalar(!Echoing() || m_writer.Bool(b), [&](JsonValueStackEntry& e) { return StoreJsonInteger(e, b ? 1 : 0); });
}

bool CZemJsonRequestHandler::Int(int i)
{
    return Scalar(!Echoing() || m_writer.Int(i), [&](JsonValueStackEntry& e) { return StoreJsonInteger(e, i); });
}

bool CZemJsonRequestHandler::Uint(unsigned u)
{
    return Scalar(!Echoing() || m_writer.Uint(u), [&](JsonValueStackEntry& e) { return StoreJsonInteger(e, u); });
}

bool CZemJsonRequestHandler::Int64(int64_t v)
{
    return Scalar(!Echoing() || m_writer.Int64(v), [&](JsonValueStackEntry& e) { return StoreJsonInteger(e, v); });
}

bool CZemJsonRequestHandler::Uint64(uint64_t v)
{
    // Has a store of its own because values above the signed 64-bit maximum would turn negative in
    // the signed one.
    return Scalar(!Echoing() || m_writer.Uint64(v), [&](JsonValueStackEntry& e) { return StoreJsonUint64(e, v); });
}

bool CZemJsonRequestHandler::Double(double v)
{
    return Scalar(!Echoing() || m_writer.Double(v), [&](JsonValueStackEntry& e) { return StoreJsonDouble(e, v); });
}

// Returns the address of the symbol's value, or null with everything cleared again. The type, size
// and bit number are left in the members for the steps that follow.
uint8_t* CZemJsonRequestHandler::ResolveSymbol(const char* path)
{
    ClearResolution();
    m_bResolveRaised = false;
    uint32_t result = 0;
    const uint32_t handle = m_pServer->ZemSearchSymbol(path, uint32_t(std::strlen(path)), &result);
    if (!handle) return nullptr;
    uint8_t* address = nullptr;
    if (!(handle & kZemHandleDynamic)) {
        ZemSymbolRef* ref = m_pServer->GetCurrentSymbolEntry(handle);
        if (ref && ref->pEntry) {
            const uint8_t* s = ref->pEntry;
            const uint64_t extent = CZemWatchServerR0::SymbolExtent(s);
            // Goes in as the wanted byte count and comes back as what the address covers.
            uint32_t want = uint32_t(extent);
            address = m_pServer->SymbolAddress(ref, &want, 0);
            // The value is read and written whole: an address for fewer bytes is none.
            if (want < extent) address = nullptr;
            m_pSymbolEntry = s;
            m_pDataType = ref->pDType ? ref->pDType : Named(SymTypeName(s));
            m_cbSize = SymSize(s);
            m_nDataTypeId = SymDataType(s);
            // The offset of such a symbol counts bits, and its low three bits are the place within
            // the byte: offset 21 is bit 5.
            if (SymFlags(s) & kSymFlagBitAddress) m_nBitOffset = SymOffset(s) & 7;
        }
    } else {
        address = ResolveDynamic(handle);
    }
    // A property's handle stays held for its accessors until the request object ends.
    if (handle != m_hProperty) m_pServer->ReleaseHandle(handle);
    // The branches above may have set a type and size although no address came out, so these are
    // dropped too.
    if (!address) ClearResolution();
    return address;
}

bool CZemJsonRequestHandler::ExecuteRequest()
{
    // Nothing resolved means nothing to write, which is no failure.
    if (!m_pAddress) return true;
    if (m_methodCall.Method()) return ExecuteMethod();
    if (m_pProperty) return ExecuteProperty();
    if (!m_writer.Key("value")) return false;
    if (m_nBitOffset != 0xFFFFFFFF) return m_writer.Bool((*m_pAddress >> m_nBitOffset) & 1);
    return WriteResolvedValue(m_pAddress);
}

bool CZemJsonRequestHandler::WriteResolvedValue(const uint8_t* value)
{
    LockLevel();
    // Each value starts with the full allowance of pointers to follow.
    m_nHops = 0;
    const bool ok = WriteValue(m_nDataTypeId, m_pDataType, m_cbSize, value);
    UnlockLevel();
    if (!ok) return false;
    uint16_t count = 0;
    const uint8_t* en = m_pDataType ? TypeEnumerators(m_pDataType, &count) : nullptr;
    const uint32_t size = en ? TypeSize(m_pDataType) : 0;
    // An enumerator is a length byte, the name, one more byte and the value. For "Run" in a 2-byte
    // enum the value lies at offset 5 and the next record at 7. The first equal value supplies the
    // name; with no match, or an enum wider than the value, no "enum" key is written.
    for (uint32_t i = 0; i < count && size <= m_cbSize; ++i, en += 2 + en[0] + size) {
        if (std::memcmp(en + 2 + en[0], value, size) == 0)
            return m_writer.Key("enum") && m_writer.String(reinterpret_cast<const char*>(en + 1), en[0]);
    }
    return true;
}

bool CZemJsonRequestHandler::WriteSymbolList()
{
    if (!m_writer.StartArray()) return false;
    // Without symbol data the list is an empty array, not an error.
    if (ZemSymbolData* p = m_pServer->GetSymbolData()) {
        for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
            const uint8_t* s = p->pSymbolArray[i].pEntry;
            m_writer.StartObject();
            JsonKeyString(m_writer, "symbol", SymName(s));
            JsonKeyString(m_writer, "datatype", SymTypeName(s));
            m_writer.EndObject();
        }
    }
    return m_writer.EndArray();
}

bool CZemJsonRequestHandler::WriteInfo()
{
    const char* comment;
    uint32_t size, count;
    const uint8_t* (*attribute)(const uint8_t*, uint32_t);
    const uint8_t* owner;
    // The symbol's own comment, size and attributes come first; the type's stand in when only a
    // type is known, and with neither the answer is null.
    if (m_pSymbolEntry) {
        owner = m_pSymbolEntry;
        comment = SymComment(owner);
        size = SymSize(owner);
        count = 0;
        while (GetSymbolAttribute(owner, count)) ++count;
        // Both sources hand out attribute records of the same form, so one loop below serves
        // either through this pointer.
        attribute = GetSymbolAttribute;
    } else if (m_pDataType) {
        owner = m_pDataType;
        comment = TypeComment(owner);
        size = TypeSize(owner);
        count = GetDataTypeAttributeCount(owner);
        attribute = GetDataTypeAttribute;
    } else {
        return m_writer.Null();
    }
    m_writer.StartObject();
    if (*comment) JsonKeyString(m_writer, "comment", comment);
    JsonKeyUint(m_writer, "size", size);
    if (count) {
        JsonKeyStartArray(m_writer, "attributes");
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* a = attribute(owner, i);
            m_writer.StartObject();
            JsonKeyString(m_writer, "name", reinterpret_cast<const char*>(a + 2));
            // The record starts with the two lengths, then the name and a byte after it. A name of
            // 4 characters puts the value at offset 7, and an attribute without a value gets no
            // "value" key.
            if (a[1]) JsonKeyString(m_writer, "value", reinterpret_cast<const char*>(a + 3 + a[0]));
            m_writer.EndObject();
        }
        m_writer.EndArray();
    }
    return m_writer.EndObject();
}

bool CZemJsonRequestHandler::WriteTimestamp()
{
    const uint64_t t = m_pServer->GetValueTimestamp();
    char text[kJsonScratchText];
    // A timestamp of 0 or one that cannot be formatted is answered with null.
    return t && FileTimeToIso(t, text, sizeof text) ? m_writer.String(text) : m_writer.Null();
}

bool CZemJsonRequestHandler::WriteValue(uint32_t typeId, const uint8_t* type, uint32_t size, const uint8_t* data)
{
    return WriteValueAt(typeId, type, size, data, 0);
}

bool CZemJsonRequestHandler::WriteArray(uint32_t typeId, const uint8_t* elemType, const uint8_t* data, uint32_t size,
                                        const uint8_t* dims, uint32_t count)
{
    return WriteArrayAt(typeId, elemType, data, size, dims, count, 0);
}

// Follows names until it reaches the entry that lays out the value, then hands over to the writer
// for a variant, a structure, an array or a scalar. Depth grows with each nested call, so a type
// that contains itself ends in failure and not in endless recursion.
bool CZemJsonRequestHandler::WriteValueAt(uint32_t id, const uint8_t* entry, uint32_t size, const uint8_t* data,
                                          uint32_t depth)
{
    if (depth > kMaxJsonWalkDepth) return false;
    // Aliases and pointers, each step counted.
    for (uint32_t steps = 0; entry; ++steps) {
        // Aliases that name each other in a circle would keep this loop going for ever.
        if (steps > kMaxJsonWalkDepth) return false;
        const uint8_t* r = NamedN(TypeTypeName(entry), TypeTypeLength(entry));
        // A name that leads to no known type ends the walk, and the value is written by the entry
        // and id reached so far.
        if (!r) break;
        const bool pointer = (TypeFlags(entry) & kSubItemPointer) || TypeHasName(entry, "POINTER TO ", true);
        if (!pointer) {
            if ((TypeFlags(entry) & kSubItemReference) && size >= 8 && !LoadLe64(data)) return m_writer.Null();
            // An entry with members or dimensions already describes the layout, and BOOL is kept
            // as it is; anything else is an alias and is replaced by the type it names.
            if (TypeSubItems(entry) || TypeDimensions(entry) || TypeHasName(entry, "BOOL", false)) break;
            entry = r;
            id = TypeDataType(r);
            continue;
        }
        if (size < 8) return false;
        const uint64_t address = LoadLe64(data);
        // A null pointer and one hop too many both give null and not a failure, so a linked list
        // that loops back on itself is cut off and the rest of the reply still comes out.
        if (!address || m_nHops >= kMaxJsonNesting) return m_writer.Null();
        ++m_nHops;
        data = reinterpret_cast<const uint8_t*>(uintptr_t(address));
        // The target is read with its own size.
        size = TypeSize(r);
        id = TypeDataType(r);
        entry = r;
    }
    // Asked before the members, so a variant goes to its own writer whatever its entry lists.
    if (entry && TypeHasName(entry, "VARIANTTYPE", false)) return WriteVariant(data, size, depth);
    if (entry && TypeSubItems(entry)) return WriteMembers(entry, data, size, depth);
    if (entry && TypeDimensions(entry))
        return WriteArrayAt(id, NamedN(TypeTypeName(entry), TypeTypeLength(entry)), data, size, TypeArrayInfo(entry),
                            TypeDimensions(entry),
                            depth + 1);
    return WriteScalar(id, entry, size, data);
}

bool CZemJsonRequestHandler::WriteMembers(const uint8_t* type, const uint8_t* data, uint32_t size, uint32_t depth)
{
    Drain();
    if (!m_writer.StartObject()) return false;
    // The block's plan says which members are plain scalars; without one their types are looked up.
    const JsonMemberPlan* plan = FindJsonMemberPlans(m_pServer->GetSymbolData(), type);
    const uint8_t* m = TypeFirstMember(type);
    // The plan has one element per member in the same order and has to move on together with the
    // entry, also where the body continues early.
    for (uint32_t i = TypeSubItems(type); i > 0; --i, m += EntryLength(m), plan = plan ? plan + 1 : nullptr) {
        const bool keyed = plan && plan->bPlainKey ? m_writer.PlainKey(TypeName(m), TypeNameLength(m))
                                                   : m_writer.Key(TypeName(m), TypeNameLength(m));
        if (!keyed) return false;
        const uint32_t offset = TypeOffset(m), msize = TypeSize(m);
        if (TypeFlags(m) & kSubItemProperty) {
            if (!WriteProperty(type, m, data, size, depth + 1)) return false;
            continue;
        }
        if (TypeFlags(m) & kTypeFlagBitSized) {
            // Offset and size count bits here, so a structure of 4 bytes allows up to bit 32. More
            // than 32 bits would not fit the buffer below.
            if (uint64_t(offset) + msize > uint64_t(size) * 8 || msize > 32) return false;
            if (msize == 1) {
                // Offset 13 reads bit 5 of byte 1.
                if (!m_writer.Bool((data[offset / 8] >> (offset % 8)) & 1)) return false;
                continue;
            }
            // Zeroed first, so the bits above a narrow field read as 0.
            uint8_t bits[4] = {};
            CopyBitField(msize, bits, data, 0, offset);
            if (!m_writer.Uint(LoadLe32(bits))) return false;
            continue;
        }
        // Added in 64 bits, since a 32-bit sum could wrap and let a member outside the value pass.
        if (uint64_t(offset) + msize > size) return false;
        // A member of a base type, as the value walk would take it: its type by name, then the scalar.
        const JsonMemberPlan own = plan ? *plan : PlanJsonMember(m_pServer->GetSymbolData(), m);
        if (own.pScalarType) {
            if (!WriteMemberScalar(own.nScalarId, own.pScalarType, msize, data + offset)) return false;
            continue;
        }
        // Put back after each member, so the limit counts pointers along one path and siblings do
        // not use up each other's share.
        const uint32_t hops = m_nHops;
        const bool ok = WriteValueAt(TypeDataType(m), m, msize, data + offset, depth + 1);
        m_nHops = hops;
        if (!ok) return false;
    }
    return m_writer.EndObject();
}

bool CZemJsonRequestHandler::WriteArrayAt(uint32_t id, const uint8_t* elemType, const uint8_t* data, uint32_t size,
                                          const uint8_t* dims, uint32_t n, uint32_t depth)
{
    if (depth > kMaxJsonWalkDepth || !m_writer.StartArray()) return false;
    // Each dimension takes 8 bytes with its element count in the second half, and the next one
    // follows at dims + 8. A 2 by 3 array of 2-byte values has 12 bytes: the outer step is 12 / 2
    // = 6 and the inner one 6 / 3 = 2.
    const uint32_t count = LoadLe32(dims + 4);
    // An empty dimension is an empty array; a failed element fails the array.
    const uint32_t elem = count ? size / count : 0;
    // Elements of a base type are scalars of the array's type id, one after the other.
    if (n < 2 && (!elemType || (!TypeTypeLength(elemType) && !TypeSubItems(elemType) && !TypeDimensions(elemType) &&
                                !TypeHasName(elemType, "VARIANTTYPE", false))))
        return WriteScalars(id, elemType, elem, data, count) && m_writer.EndArray();
    for (uint32_t i = 0; i < count; ++i) {
        Drain();
        const uint8_t* p = data + uint64_t(i) * elem;
        const uint32_t hops = m_nHops;
        // The last dimension writes values; the ones before it write a nested array for each of
        // their elements.
        const bool ok = n < 2 ? WriteValueAt(id, elemType, elem, p, depth + 1)
                              : WriteArrayAt(id, elemType, p, elem, dims + 8, n - 1, depth + 1);
        m_nHops = hops;
        if (!ok) return false;
    }
    return m_writer.EndArray();
}

bool CZemJsonRequestHandler::WriteMemberScalar(uint32_t id, const uint8_t* type, uint32_t size, const uint8_t* data)
{
    // The common numbers without WriteScalar's checks for texts and dates.
    switch (id) {
        case ZemTypeInt16:
            // A size too small leaves the switch, so that WriteScalar's width check decides on it.
            if (size >= 2) return m_writer.Int(int16_t(LoadLe16(data)));
            break;
        case ZemTypeInt32:
            if (size >= 4) return m_writer.Int(int32_t(LoadLe32(data)));
            break;
        case ZemTypeReal32:
            if (size >= 4) {
                // Copied and not read through a float pointer, because a packed member need not be
                // aligned.
                float f;
                std::memcpy(&f, data, 4);
                return m_writer.Double(f);
            }
            break;
        case ZemTypeReal64:
            if (size >= 8) {
                double d;
                std::memcpy(&d, data, 8);
                return m_writer.Double(d);
            }
            break;
        default:
            break;
    }
    return WriteScalar(id, type, size, data);
}

bool CZemJsonRequestHandler::WriteScalars(uint32_t id, const uint8_t* type, uint32_t size, const uint8_t* data,
                                          uint32_t count)
{
    // Has to come before the width check: an empty array arrives with element size 0, which that
    // check would refuse.
    if (!count) return true;
    // One test covers all elements, as they share one size; the loops below load without testing
    // again.
    if (size < ZemTypeWidth(id)) return false;
    auto each = [&](auto write) {
        // The step is the element size passed in, which may be wider than the number itself.
        for (uint32_t i = 0; i < count; ++i, data += size) {
            if (!write(data)) return false;
            Drain();
        }
        return true;
    };
    // The common number arrays in one loop each; the others element by element.
    switch (id) {
        case ZemTypeReal32:
            return each([&](const uint8_t* p) {
                float f;
                std::memcpy(&f, p, 4);
                return m_writer.Double(f);
            });
        case ZemTypeReal64:
            return each([&](const uint8_t* p) {
                double d;
                std::memcpy(&d, p, 8);
                return m_writer.Double(d);
            });
        case ZemTypeInt16:
            return each([&](const uint8_t* p) { return m_writer.Int(int16_t(LoadLe16(p))); });
        case ZemTypeInt32:
            return each([&](const uint8_t* p) { return m_writer.Int(int32_t(LoadLe32(p))); });
        default:
            return each([&](const uint8_t* p) { return WriteScalar(id, type, size, p); });
    }
}

// Writes one value by its type id. Numbers, texts and bits have their JSON form; any other id
// gives its raw bytes as Base64.
bool CZemJsonRequestHandler::WriteScalar(uint32_t id, const uint8_t* type, uint32_t size, const uint8_t* data)
{
    if (size < ZemTypeWidth(id)) return false;
    // Only 32- and 64-bit integers can be dates.
    const JsonDateKind date = id == ZemTypeUint32 || id == ZemTypeInt64 ? DateKindOfType(type) : JsonDateKind::None;
    char text[kJsonScratchText];
    switch (id) {
        case ZemTypeInt16:
            return m_writer.Int(int16_t(LoadLe16(data)));
        case ZemTypeInt32:
            return m_writer.Int(int32_t(LoadLe32(data)));
        case ZemTypeInt8:
            return m_writer.Int(int8_t(data[0]));
        case ZemTypeReal32: {
            float f;
            std::memcpy(&f, data, 4);
            return m_writer.Double(f);
        }
        case ZemTypeReal64: {
            double d;
            std::memcpy(&d, data, 8);
            return m_writer.Double(d);
        }
        case ZemTypeUint8:
            return m_writer.Uint(data[0]);
        case ZemTypeUint16:
            return m_writer.Uint(LoadLe16(data));
        case ZemTypeUint32:
            if (date == JsonDateKind::Seconds1970)
                return FormatJsonDate(date, data, text, sizeof text) ? m_writer.String(text) : m_writer.Null();
            return m_writer.Uint(LoadLe32(data));
        case ZemTypeInt64:
            if (date == JsonDateKind::Nanoseconds2000 || date == JsonDateKind::Ticks1601)
                return FormatJsonDate(date, data, text, sizeof text) ? m_writer.String(text) : m_writer.Null();
            return m_writer.Int64(int64_t(LoadLe64(data)));
        case ZemTypeUint64:
            return m_writer.Uint64(LoadLe64(data));
        case ZemTypeString: {
            // Held from measuring the text to writing it, so that the length found belongs to the
            // text that is copied.
            LockLevel();
            // Bounded by the value: a full STRING(n) has no NUL.
            const bool ok = m_writer.String(reinterpret_cast<const char*>(data),
                                            rapidjson::SizeType(strnlen(reinterpret_cast<const char*>(data), size)));
            UnlockLevel();
            return ok;
        }
        case ZemTypeBit:
            return m_writer.Bool(data[0] != 0);
        default:
            break;
    }
    // The count includes the closing NUL, which is why a complete encoding returns need - 1
    // characters.
    const size_t need = Base64EncodedLength(size, false);
    char small[kJsonScratchText];
    // Short values are encoded on the stack; only a longer one takes memory, which is freed below
    // once the text is written.
    char* b64 = need <= sizeof small ? small : jsonmem::AllocArray<char>(need);
    // Without memory the value cannot be given: the request fails rather than answer null for it.
    if (!b64) return false;
    bool ok;
    if (Base64Encode(data, size, b64, need, false, false) == need - 1)
        ok = m_writer.String(b64, rapidjson::SizeType(need - 1));
    else
        ok = m_writer.Null();
    if (b64 != small) jsonmem::Free(b64);
    return ok;
}
