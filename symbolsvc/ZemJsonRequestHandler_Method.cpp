// Methods in JSON requests: the inputs named in the "parameter" object, the call under one level of
// the handler's PLC lock (none for methods that run unlocked), then "value" and "parameter" answers.
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolRecords.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/MethodCallContext.h"
#include "symbolsvc/JsonMemory.h"
#include "symbolsvc/PlcCallGuard.h"
#include "symbolsvc/ZemJsonRequestHandler.h"

// Needs m_pMethod, m_pAddress and m_bMethodAdjust as ResolveDynamic leaves them. Any nonzero
// result becomes false.
bool CZemJsonRequestHandler::PrepareMethodCall()
{
    return m_methodCall.AllocParameterBuffers(m_pServer->GetSymbolData(), m_pMethod, m_pAddress, m_bMethodAdjust) ==
           0;
}

bool CZemJsonRequestHandler::ParameterKey(const char* name, rapidjson::SizeType length)
{
    // Each key starts without a pending text or array, so an input whose value never arrived in
    // the right form cannot catch the value of this key.
    m_nTextParam = m_nArrayParam = kNoParam;
    const uint32_t index = m_methodCall.FindParam(name, length);
    // An unknown name does not fail the request: "foo" answers "error":{"foo":"unknown"}. The
    // Answered state neither binds nor echoes, so the value that follows is dropped.
    if (index == UINT32_MAX) {
        m_state = JsonReqAnswered;
        return m_writer.Key("error") && m_writer.StartObject() && m_writer.Key(name, length) &&
               m_writer.String("unknown") && m_writer.EndObject();
    }
    if (m_methodCall.Kind(index) == JsonInputKind::Text) {
        // Only a string gives it; any other value is consumed and the input stays missing.
        m_nTextParam = index;
        m_valueStack.Current() = JsonValueStackEntry{};
        return true;
    }
    if (m_methodCall.Kind(index) == JsonInputKind::Array) {
        const uint8_t* elem = Named(MethodParamTypeName(m_methodCall.Param(index)));
        if (!elem) return false;
        m_nArrayParam = index;
        // Only the element type and element size are known here; the null position stays until
        // StartParameterArray has storage.
        m_valueStack.Current() = JsonValueStackEntry{elem, nullptr, ParamSize(m_methodCall.Param(index)), 0, 0, nullptr};
        return true;
    }
    uint32_t size = 0;
    uint8_t* buffer = m_methodCall.TakeInput(index, &size);
    const uint8_t* type = Named(MethodParamTypeName(m_methodCall.Param(index)));
    // An output-only parameter has no buffer to take a value.
    if (!buffer || !type) return false;
    // The end pointer is one past the input's last byte and bounds what the value may fill.
    m_valueStack.Current() = JsonValueStackEntry{type, buffer, size, 0, 0, buffer + size};
    return true;
}

bool CZemJsonRequestHandler::ParameterText(const char* text, rapidjson::SizeType length)
{
    // The index is taken and cleared first, so one key accepts one text.
    const uint32_t index = m_nTextParam;
    m_nTextParam = kNoParam;
    // The PLC code gets the text up to its NUL.
    if (std::strlen(text) != length) return false;
    return m_methodCall.SetText(index, text, length);
}

// The owner is the entry ParameterKey left, with the element's type and size. One element is
// requested up front so that the position is never null, then the count goes back to 0, so that
// "[]" passes an empty array.
bool CZemJsonRequestHandler::StartParameterArray(const JsonValueStackEntry& owner)
{
    uint64_t capacity = 0;
    uint8_t* storage = m_methodCall.GrowArray(m_nArrayParam, 1, &capacity);
    if (!storage) return false;
    m_methodCall.SetArrayCount(m_nArrayParam, 0);
    m_valueStack.Current() =
        JsonValueStackEntry{owner.pDataType, storage, owner.cbSize, 0, 0, storage + capacity * owner.cbSize};
    return true;
}

// The element index is not stored but derived from how far the position has moved: 12 bytes into
// 4-byte elements is index 3. With a capacity of 3 the storage then grows to hold 4.
bool CZemJsonRequestHandler::NextParameterElement(bool end)
{
    JsonValueStackEntry& e = m_valueStack.Current();
    uint64_t capacity = 0;
    uint8_t* storage = m_methodCall.GrowArray(m_nArrayParam, 0, &capacity);
    if (!storage || !e.cbSize || e.pPosition < storage) return false;
    const uint64_t i = uint64_t(e.pPosition - storage) / e.cbSize;
    // At the end the position stands behind the last element, so the index equals the count.
    // Clearing m_nArrayParam ends InParameterArray.
    if (end) {
        m_methodCall.SetArrayCount(m_nArrayParam, i);
        m_nArrayParam = kNoParam;
        return true;
    }
    if (i < capacity) return true;
    // The storage moves as it grows.
    storage = m_methodCall.GrowArray(m_nArrayParam, i + 1, &capacity);
    if (!storage) return false;
    // Position and end are rebuilt from the index, as both still point into the former storage.
    e.pPosition = storage + i * e.cbSize;
    e.pEnd = storage + capacity * e.cbSize;
    return true;
}

// A missing input is answered with an "error" object and no call is made; only the first one is
// named. After a call, the three results tested below fail the request, while any other nonzero
// result writes nothing and still returns true.
bool CZemJsonRequestHandler::ExecuteMethod()
{
    bool ok = true;
    if (const uint8_t* missing = m_methodCall.FirstMissing()) {
        uint16_t n = 0;
        const char* name = MethodParamName(missing, &n);
        m_state = JsonReqAnswered;
        ok = m_writer.Key("error") && m_writer.StartObject() && m_writer.Key(name, n) && m_writer.String("missing") &&
             m_writer.EndObject();
    } else {
        const bool unlocked = MethodFlags(m_pMethod) & kMethodFlagUnlocked;
        if (!unlocked) LockLevel();
        const uint32_t result = m_methodCall.Call(m_pServer->GetMethodContext());
        if (!unlocked) UnlockLevel();
        if (result == qv::ZEMERR_PLCEXCEPTION || result == qv::ZEMERR_INVALIDACCESS ||
            result == qv::ZEMERR_INVALIDSTATE) {
            // An exception the guard caught (the lock level is back), or no instance, table or code.
            ok = false;
        } else if (!result) {
            // The outputs are read from m_methodCall, so they must be written before it is reset.
            ok = WriteMethodOutputs();
        }
    }
    // One call per request object.
    m_methodCall.Reset();
    m_pAddress = nullptr;
    return ok;
}

// The reply holds the return value first, then the outputs in parameter order without gaps. With a
// 4-byte return and outputs of 2 and 8 bytes, "at" goes 4, 6, 14.
bool CZemJsonRequestHandler::WriteMethodOutputs()
{
    const uint8_t* reply = m_methodCall.Reply();
    const uint32_t length = m_methodCall.ReplyLength();
    const uint32_t returnSize = MethodReturnSize(m_pMethod);
    m_nHops = 0;
    if (returnSize) {
        if (returnSize > length || !m_writer.Key("value")) return false;
        // A variant or a structure by GUID: its memory form, under the lock its values live behind.
        if (const uint8_t* value = m_methodCall.MemoryReturn()) {
            // A variant takes its type id from the method, other types bring their own. The
            // smaller of the two sizes is used, and a return without a type answers null.
            const uint8_t* type = m_methodCall.ReturnType();
            LockLevel();
            const bool ok = type ? WriteValue(type == m_pServer->GetSymbolData()->pVariantType
                                                  ? MethodReturnTypeId(m_pMethod)
                                                  : TypeDataType(type),
                                              type, returnSize < TypeSize(type) ? returnSize : TypeSize(type), value)
                                 : m_writer.Null();
            UnlockLevel();
            if (!ok) return false;
        } else if (!WriteValue(MethodReturnTypeId(m_pMethod), Named(MethodReturnTypeName(m_pMethod)), returnSize,
                               reply)) {
            return false;
        }
    }
    uint64_t at = returnSize;
    // "parameter" is opened at the first output, so a method without outputs gets no such member.
    bool open = false;
    for (uint32_t i = 0; const uint8_t* p = m_methodCall.Param(i); ++i) {
        if (!(ParamFlags(p) & kParamFlagOutput)) continue;
        uint64_t count = 0;
        const uint64_t size = m_methodCall.OutputLength(i, &count);
        // "at" never exceeds length: the return size was checked above and each output is checked
        // here, so the subtraction cannot wrap.
        if (size > length - at) return false;
        if (!open && !(m_writer.Key("parameter") && m_writer.StartObject())) return false;
        open = true;
        uint16_t n = 0;
        const char* name = MethodParamName(p, &n);
        if (!m_writer.Key(name, n)) return false;
        const uint8_t* type = Named(MethodParamTypeName(p));
        const uint32_t typeId = LoadLe32(p + 12);
        // Each output starts counting at zero, whatever the one before it used.
        m_nHops = 0;
        if ((ParamFlags(p) & kParamFlagVarLength) && LoadLe16(p + 40)) {
            // Counted elements, one after the other.
            if (!m_writer.StartArray()) return false;
            // From "at" 4 with 2-byte elements, the reads are at 4, 6 and 8. A count of 0 leaves
            // an empty array.
            for (uint64_t k = 0; k < count; ++k)
                if (!WriteValue(typeId, type, ParamSize(p), reply + at + k * ParamSize(p))) return false;
            if (!m_writer.EndArray()) return false;
        } else if (!WriteValue(typeId, type, uint32_t(size), reply + at)) {
            return false;
        }
        at += size;
    }
    return !open || m_writer.EndObject();
}

namespace {

// Set on a member that holds the 8-byte address of its instance instead of the instance itself.
constexpr uint32_t kMemberReference = 0x8;
constexpr char kGetterPrefix[] = "__get";
// sizeof counts the closing NUL, so 6 - 1 gives 5.
constexpr size_t kGetterPrefixLength = sizeof kGetterPrefix - 1;

// The first "__get" method named for the property, compared without case.
const uint8_t* FindGetter(const uint8_t* type, const char* property)
{
    uint16_t count = 0;
    const uint8_t* m = TypeMethods(type, &count);
    const size_t length = std::strlen(property);
    // Method entries differ in length, so each one tells where the next begins.
    for (uint16_t i = 0; m && i < count; ++i, m += EntryLength(m)) {
        const char* name = MethodName(m);
        // The lengths must match first, which keeps "__getPos" from answering for "Position".
        // "Speed" matches the 10 characters of "__GETspeed".
        if (MethodNameLength(m) == kGetterPrefixLength + length &&
            strncasecmp(name, kGetterPrefix, kGetterPrefixLength) == 0 &&
            strncasecmp(name + kGetterPrefixLength, property, length) == 0)
            return m;
    }
    return nullptr;
}

}  // namespace

bool CZemJsonRequestHandler::WriteProperty(const uint8_t* type, const uint8_t* member, const uint8_t* data,
                                           uint32_t size, uint32_t depth)
{
    const uint8_t* getter = FindGetter(type, TypeName(member));
    // A property without its getter fails the request.
    if (!getter) return false;
    const uint32_t offset = TypeOffset(member), msize = TypeSize(member);
    const bool reference = TypeFlags(member) & kMemberReference;
    // A reference needs all 8 bytes inside the structure: at offset 12 of 16, 20 > 16 fails. The
    // sum is 64-bit so that a large offset cannot wrap.
    if (uint64_t(offset) + (reference ? 8 : 0) > size) return false;
    void* instance = const_cast<uint8_t*>(data + offset);
    if (reference) {
        uint64_t cell;
        // Copied bytewise, as the member need not be aligned for a pointer.
        std::memcpy(&cell, data + offset, 8);
        instance = reinterpret_cast<void*>(uintptr_t(cell));
    }
    uint8_t small[8] = {};
    // Values of up to 8 bytes stay on the stack; larger ones are allocated and must reach the Free
    // below.
    uint8_t* buffer = msize <= sizeof small ? small : jsonmem::AllocArray<uint8_t>(msize);
    if (!buffer) return false;
    // Bytes the getter leaves unwritten then read as zero, as in the small buffer.
    if (buffer != small) std::memset(buffer, 0, msize);
    const bool unlocked = MethodFlags(getter) & kMethodFlagUnlocked;
    if (!unlocked) LockLevel();
    // Passed by address: the call receives the buffer's size in it.
    uint32_t length = msize;
    const uint32_t result = CallMethodByIndex(m_pServer->GetSymbolData(), getter, instance, 0, nullptr, &length,
                                              buffer, m_pServer->GetMethodContext(), reference);
    // The value now lies in this function's own buffer, so this level is given back before it is
    // written.
    if (!unlocked) UnlockLevel();
    // Writing the value may change m_nHops; restoring it lets the structure's next member start
    // from the same count.
    const uint32_t hops = m_nHops;
    // A getter that returns an error gives null for this member alone, and the structure goes on.
    const bool ok = result ? m_writer.Null() : WriteValueAt(TypeDataType(member), member, msize, buffer, depth);
    m_nHops = hops;
    if (buffer != small) jsonmem::Free(buffer);
    return ok;
}
