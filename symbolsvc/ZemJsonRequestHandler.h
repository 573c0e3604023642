// Reader handler of a JSON request: echoes the request into the reply and inserts the answers,
// binding "value"s to the resolved symbol's memory. One per request, on the entry's stack.
#pragma once
#include <cstdint>
#include "platform/Unknown.h"
#include "symbolsvc/JsonLibWriter.h"
#include "symbolsvc/JsonMethodCall.h"
#include "symbolsvc/JsonRawNumber.h"
#include "symbolsvc/JsonReplyText.h"
#include "symbolsvc/JsonValueStack.h"

class CZemWatchServerR0;

enum JsonRequestState : uint32_t {
    JsonReqIdle = 0,
    JsonReqSymbolName = 1,
    JsonReqResolved = 2,
    JsonReqParameters = 3,
    JsonReqTypeName = 4,
    JsonReqAnswered = 5,
    JsonReqVariantType = 6,
    JsonReqVariantValue = 7,
    JsonReqPassThrough = 8,
};

class CZemJsonRequestHandler {
public:
    explicit CZemJsonRequestHandler(CZemWatchServerR0& server);
    ~CZemJsonRequestHandler();
    CZemJsonRequestHandler(const CZemJsonRequestHandler&) = delete;
    CZemJsonRequestHandler& operator=(const CZemJsonRequestHandler&) = delete;

    bool StartObject();
    bool EndObject(rapidjson::SizeType);
    bool StartArray();
    bool EndArray(rapidjson::SizeType);
    bool Key(const char* name, rapidjson::SizeType length, bool copy);
    bool String(const char* text, rapidjson::SizeType length, bool copy);
    bool Null();
    bool Bool(bool b);
    bool Int(int i);
    bool Uint(unsigned u);
    bool Int64(int64_t v);
    bool Uint64(uint64_t v);
    bool Double(double v);
    // A number too big for a double ends the parse; an in-place parse knows where it stands.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy);
    // The text an in-place parse works on, for the offsets of numbers.
    void SetInPlaceText(const char* text) { m_pInPlaceText = text; }
    // Where the number too big stands in the in-place text; kNoNumberTooBig without one.
    static constexpr size_t kNoNumberTooBig = SIZE_MAX;
    size_t NumberTooBigAt() const { return m_numberTooBigAt; }

    // The symbol's data address with the resolution members filled in; null when it is unknown.
    uint8_t* ResolveSymbol(const char* path);
    // Reads the resolved symbol into the reply.
    bool ExecuteRequest();
    // A value of PLC memory into the reply.
    bool WriteValue(uint32_t typeId, const uint8_t* type, uint32_t size, const uint8_t* data);
    bool WriteArray(uint32_t typeId, const uint8_t* elemType, const uint8_t* data, uint32_t size, const uint8_t* dims,
                    uint32_t count);

    // The reply is one whole document.
    bool IsComplete() const { return m_writer.IsComplete(); }
    const char* Reply() const { return m_reply.GetString(); }
    size_t ReplyLength() const { return m_counted + m_reply.GetSize(); }
    // Only the reply's length is asked for: its text is counted and dropped as it is written, so a long
    // reply takes no memory for it. Reply() has no text then.
    void CountOnly() { m_bCountOnly = true; }
    uint32_t PlcLockCount() const { return m_nPlcLockCount; }

private:
    static bool IsValueState(uint32_t s) { return s >= JsonReqResolved && s <= JsonReqAnswered; }
    // A variant's "$type" and "$value" keys sit inside a bound value: nothing of them is echoed.
    bool Echoing() const
    {
        return !IsValueState(m_state) && m_state != JsonReqVariantType && m_state != JsonReqVariantValue;
    }
    bool Binding() const { return m_state == JsonReqResolved || m_state == JsonReqParameters; }
    uint32_t Depth() const { return m_valueStack.Index(); }
    bool RequestKey(const char* name, rapidjson::SizeType length);
    // A leading "datatype" whose value is not a type name answers null.
    bool TypeNameNotString();
    // A scalar: echoed, stored or consumed; then the target moves on.
    template <class Store>
    bool Scalar(bool echoed, Store store);
    bool WriteSymbolList();
    bool WriteInfo();
    bool WriteTimestamp();
    bool WriteValueAt(uint32_t typeId, const uint8_t* type, uint32_t size, const uint8_t* data, uint32_t depth);
    bool WriteArrayAt(uint32_t typeId, const uint8_t* elemType, const uint8_t* data, uint32_t size, const uint8_t* dims,
                      uint32_t count, uint32_t depth);
    bool WriteMembers(const uint8_t* type, const uint8_t* data, uint32_t size, uint32_t depth);
    bool WriteScalar(uint32_t typeId, const uint8_t* type, uint32_t size, const uint8_t* data);
    // Between two values of the reply: a count-only reply drops what it holds once that grew.
    void Drain()
    {
        if (m_bCountOnly && m_reply.GetSize() >= kDrainAt) {
            m_counted += m_reply.GetSize();
            m_reply.Clear();
        }
    }
    static constexpr size_t kDrainAt = 16384;
    // A member's scalar: the common numbers written at once, the others by WriteScalar.
    bool WriteMemberScalar(uint32_t typeId, const uint8_t* type, uint32_t size, const uint8_t* data);
    // count scalars of size bytes each.
    bool WriteScalars(uint32_t typeId, const uint8_t* type, uint32_t size, const uint8_t* data, uint32_t count);
    // A resolved method: its inputs laid out; false when it cannot be called from JSON.
    bool PrepareMethodCall();
    // Key inside the "parameter" object: the input of that name becomes the target.
    bool ParameterKey(const char* name, rapidjson::SizeType length);
    bool ExecuteMethod();
    // Inputs sized by the request: a text, and the elements of an array grown as they arrive.
    bool ParameterText(const char* text, rapidjson::SizeType length);
    bool InParameterArray() const
    {
        return m_nArrayParam != kNoParam && m_state == JsonReqParameters && Depth() == m_nRequestLevel + 2;
    }
    bool StartParameterArray(const JsonValueStackEntry& owner);
    bool NextParameterElement(bool end);
    bool WriteVariant(const uint8_t* data, uint32_t size, uint32_t depth);
    // Keys inside a VARIANTTYPE value.
    bool VariantKey(const char* name, rapidjson::SizeType length);
    // The "$type" text: the variant re-initialised for that type.
    bool VariantType(const char* name, rapidjson::SizeType length);
    // An array "$value": the variant takes one element, then grows with the elements received.
    bool StartVariantArray(const JsonValueStackEntry& owner);
public:
    // Before each element of a variant's array and at its end: the element count follows.
    bool NextArrayElement(bool end);
    // The same, at once where no variant's or parameter's array is bound here (most values).
    bool NextElement(bool end)
    {
        if (Depth() < 3 || !Binding()) return true;
        if (!InParameterArray() && !(m_valueStack.Parent().wDimension & kJsonEntryVariant)) return true;
        return NextArrayElement(end);
    }

private:
    // A property member of a structure, read by its getter.
    bool WriteProperty(const uint8_t* type, const uint8_t* member, const uint8_t* data, uint32_t size,
                       uint32_t depth);
    bool WriteMethodOutputs();
    // The dynamic symbol's value: through its chain, a property by its accessors.
    uint8_t* ResolveDynamic(uint32_t handle);
    // A property symbol's value: bound in a block of its own, set through the setter, read by the getter.
    bool BindProperty();
    bool PresetProperty();
    bool ExecuteProperty();
    // "value" (and "enum") of the resolved symbol's type at value.
    bool WriteResolvedValue(const uint8_t* value);
    void LockLevel();
    void UnlockLevel();
    void ClearResolution();
    const uint8_t* Named(const char* name);
    const uint8_t* NamedN(const char* name, size_t length);

    CZemWatchServerR0* m_pServer;
    CJsonReplyText* m_pKeptReply;        // the server's kept text, while this request holds it
    rapidjson::StringBuffer m_ownReply;  // the text otherwise
    rapidjson::StringBuffer& m_reply;
    CJsonLibWriter m_writer;
    const char* m_pInPlaceText = nullptr;
    size_t m_numberTooBigAt = kNoNumberTooBig;
    bool m_bCountOnly = false;
    size_t m_counted = 0;  // text counted and dropped
    bool m_bValueLockHeld = false;
    CJsonValueStack<10> m_valueStack;
    uint32_t m_nRequestLevel = 1;
    uint32_t m_nPlcLockCount = 0;
    uint32_t m_state = JsonReqIdle;
    uint32_t m_nDataTypeId = 0;
    uint32_t m_cbSize = 0;
    const uint8_t* m_pSymbolEntry = nullptr;
    const uint8_t* m_pDataType = nullptr;
    uint32_t m_nBitOffset = 0xFFFFFFFF;
    uint8_t* m_pAddress = nullptr;
    const uint8_t* m_pMethod = nullptr;  // a resolved method's information; m_pAddress is its instance
    IQvUnknown* m_pMethodInterface = nullptr;  // the reference m_pAddress holds when it is an interface
    // A property as the symbol: its entry (the handle held until the request object ends), where its
    // value is bound before the setter takes it, and whether a "value" is to be set.
    uint32_t m_hProperty = 0;
    const struct ZemDynSymbolArrayEntry* m_pProperty = nullptr;
    uint8_t* m_pPropertyValue = nullptr;
    bool m_bPropertySet = false;
    bool m_bPropertyReference = false;  // its getter gives the address of the value
    uint32_t m_cbPropertyValue = 0;     // what the accessors take and give
    bool m_bResolveRaised = false;  // PLC code on the symbol's chain raised
    bool m_bMethodAdjust = false;
    CJsonMethodCall m_methodCall;
    static constexpr uint32_t kNoParam = UINT32_MAX;
    uint32_t m_nTextParam = kNoParam;   // the text input whose value comes next
    uint32_t m_nArrayParam = kNoParam;  // the array input whose elements come next
    uint32_t m_nHops = 0;
    // Types by name, each looked up once a request: a value names the same few types again and again.
    struct NamedType {
        uint64_t head;  // its first 8 bytes
        size_t length;
        char name[40];  // the bytes behind them: a copy, as names may come from the request's text
        const uint8_t* type;
    };
    static constexpr uint32_t kNamedSlots = 64;  // the hash's top 6 bits
    NamedType m_named[kNamedSlots]{};
};
