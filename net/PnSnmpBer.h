// BER as SNMP uses it: bounded reading of tag-length-value items, INTEGERs of at most four bytes, object
// identifiers as arrays of sub-identifiers, and a writer whose constructed items get their lengths fixed
// up in the shortest form when they are closed.
#pragma once
#include <cstdint>
#include "framework/BoundedBuffer.h"

namespace snmp {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagNull = 0x05;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagCounter32 = 0x41;
constexpr uint8_t kTagGauge32 = 0x42;
constexpr uint8_t kTagTimeTicks = 0x43;
// SNMPv2 exceptions in place of a value (context-specific, empty).
constexpr uint8_t kTagNoSuchObject = 0x80;
constexpr uint8_t kTagNoSuchInstance = 0x81;
constexpr uint8_t kTagEndOfMibView = 0x82;
constexpr uint8_t kPduGetRequest = 0xA0;
constexpr uint8_t kPduGetNextRequest = 0xA1;
constexpr uint8_t kPduGetResponse = 0xA2;
constexpr uint8_t kPduSetRequest = 0xA3;
constexpr uint8_t kPduGetBulkRequest = 0xA5;

// Sub-identifiers an OID may carry here; longer ones are refused.
constexpr uint32_t kOidMaxSubIds = 64;

struct Oid {
    uint32_t n = 0;
    uint32_t sub[kOidMaxSubIds] = {};

    bool Push(uint32_t v)
    {
        if (n >= kOidMaxSubIds) return false;
        sub[n++] = v;
        return true;
    }
    // Appends count sub-identifiers.
    bool Append(const uint32_t* v, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            if (!Push(v[i])) return false;
        return true;
    }
    bool StartsWith(const uint32_t* prefix, uint32_t count) const;
    // <0, 0, >0 in lexicographic order.
    int Compare(const Oid& other) const;
};

// One item read: its tag and a reader over exactly its content.
struct Tlv {
    uint8_t tag = 0;
    CBoundedReader content{nullptr, 0};
};

}  // namespace snmp

// One base-128 sub-identifier from at most cb bytes: returns the bytes read, 0 when it does not end
// within them or its value does not fit 32 bits.
uint32_t DecodeOidSubId(uint32_t* pValue, const uint8_t* bytes, uint32_t cb);
// Writes value base-128 (at most 5 bytes for 32 bits; the buffer holds 10); returns the count.
uint32_t EncodeOidSubId(uint32_t value, uint8_t* buffer);
// Short form below 128, 0x81 nn below 256, else 0x82 and two bytes; returns 1, 2 or 3.
uint32_t EncodeBerLength(uint8_t* buffer, uint32_t length);

namespace snmp {

// Reads one item whose length (short, 0x81 or 0x82 form) lies within what remains; false otherwise.
bool ReadTlv(CBoundedReader& r, Tlv* pOut);
// An INTEGER item of 1 to 4 content bytes (sign-extended).
bool ReadInteger(CBoundedReader& r, int32_t* pValue);
// OID content bytes into sub-identifiers (the first byte gives two); false when malformed or too long.
bool DecodeOid(const uint8_t* p, uint32_t cb, Oid* pOut);
// An OID's content bytes; 0 when it does not fit cbOut.
uint32_t EncodeOid(const Oid& oid, uint8_t* pOut, uint32_t cbOut);

// Writer of BER items. Open reserves three length bytes; Close writes the length and moves the content
// down when a shorter form fits. Any overflow is sticky (Failed).
class CBerWriter {
public:
    CBerWriter(uint8_t* p, uint32_t cb) : m_p(p), m_cb(p ? cb : 0) {}
    uint32_t Open(uint8_t tag);
    void Close(uint32_t mark);
    void Item(uint8_t tag, const void* p, uint32_t cb);
    // INTEGER or an application number type in its fewest bytes (1, 2 or 4; unsigned ones keep a zero
    // first byte when the top bit is set).
    void Number(uint8_t tag, uint32_t value);
    void Integer(int32_t value);
    void OidItem(const Oid& oid);
    void Null() { Item(kTagNull, nullptr, 0); }
    // Bytes already in BER form.
    void Raw(const void* p, uint32_t cb);
    bool Failed() const { return m_bFailed; }
    uint32_t Offset() const { return m_pos; }
    uint8_t* Data() { return m_p; }
    // Back to an earlier offset (drops what was written behind it, and the overflow mark).
    void Rewind(uint32_t offset);

private:
    uint8_t* Reserve(uint32_t n);

    uint8_t* m_p;
    uint32_t m_cb;
    uint32_t m_pos = 0;
    bool m_bFailed = false;
};

}  // namespace snmp
