#include "net/PnSnmpBer.h"
#include <cstring>

namespace {

// A 32-bit value takes at most five base-128 bytes, the first of them carrying four bits.
constexpr uint32_t kSubIdMaxBytes = 5;
constexpr uint32_t kLengthReserve = 3;

}  // namespace

uint32_t DecodeOidSubId(uint32_t* pValue, const uint8_t* bytes, uint32_t cb)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < cb && i < kSubIdMaxBytes; ++i) {
        if (i == kSubIdMaxBytes - 1 && (value >> 25) != 0) return 0;
        value = (value << 7) | (bytes[i] & 0x7F);
        if (!(bytes[i] & 0x80)) {
            *pValue = value;
            return i + 1;
        }
    }
    return 0;
}

uint32_t EncodeOidSubId(uint32_t value, uint8_t* buffer)
{
    uint8_t tmp[kSubIdMaxBytes];
    uint32_t n = 0;
    do {
        tmp[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value);
    for (uint32_t i = 0; i < n; ++i) buffer[i] = uint8_t(tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    return n;
}

uint32_t EncodeBerLength(uint8_t* buffer, uint32_t length)
{
    if (length < 0x80) {
        buffer[0] = uint8_t(length);
        return 1;
    }
    if (length < 0x100) {
        buffer[0] = 0x81;
        buffer[1] = uint8_t(length);
        return 2;
    }
    buffer[0] = 0x82;
    buffer[1] = uint8_t(length >> 8);
    buffer[2] = uint8_t(length);
    return 3;
}

namespace snmp {

bool Oid::StartsWith(const uint32_t* prefix, uint32_t count) const
{
    if (n < count) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (sub[i] != prefix[i]) return false;
    return true;
}

int Oid::Compare(const Oid& other) const
{
    const uint32_t common = n < other.n ? n : other.n;
    for (uint32_t i = 0; i < common; ++i)
        if (sub[i] != other.sub[i]) return sub[i] < other.sub[i] ? -1 : 1;
    return n == other.n ? 0 : n < other.n ? -1 : 1;
}

bool ReadTlv(CBoundedReader& r, Tlv* pOut)
{
    uint8_t tag = 0, first = 0;
    if (!r.U8(tag) || !r.U8(first)) return false;
    uint32_t length = first;
    if (first == 0x81) {
        uint8_t b = 0;
        if (!r.U8(b)) return false;
        length = b;
    } else if (first == 0x82) {
        uint16_t w = 0;
        if (!r.Be16(w)) return false;
        length = w;
    } else if (first & 0x80) {
        return false;  // indefinite or longer forms: not SNMP's
    }
    if (length > r.Remaining()) return false;
    pOut->tag = tag;
    pOut->content = r.Sub(length);
    return !pOut->content.Failed();
}

bool ReadInteger(CBoundedReader& r, int32_t* pValue)
{
    Tlv t;
    if (!ReadTlv(r, &t) || t.tag != kTagInteger) return false;
    const uint32_t cb = uint32_t(t.content.Remaining());
    if (cb == 0 || cb > 4) return false;
    const uint8_t* p = t.content.Current();
    uint32_t v = (p[0] & 0x80) ? 0xFFFFFFFFu : 0;
    for (uint32_t i = 0; i < cb; ++i) v = (v << 8) | p[i];
    *pValue = int32_t(v);
    return true;
}

bool DecodeOid(const uint8_t* p, uint32_t cb, Oid* pOut)
{
    pOut->n = 0;
    if (cb == 0) return false;
    uint32_t at = 0;
    bool first = true;
    while (at < cb) {
        uint32_t v = 0;
        const uint32_t used = DecodeOidSubId(&v, p + at, cb - at);
        if (used == 0) return false;
        at += used;
        if (first) {
            const uint32_t top = v < 40 ? 0 : v < 80 ? 1 : 2;
            if (!pOut->Push(top) || !pOut->Push(v - top * 40)) return false;
            first = false;
        } else if (!pOut->Push(v)) {
            return false;
        }
    }
    return true;
}

uint32_t EncodeOid(const Oid& oid, uint8_t* pOut, uint32_t cbOut)
{
    if (oid.n == 0 || oid.sub[0] > 2) return 0;
    const uint32_t second = oid.n > 1 ? oid.sub[1] : 0;
    if (oid.sub[0] < 2 && second >= 40) return 0;
    if (second > 0xFFFFFFFFu - 80) return 0;
    uint8_t tmp[kSubIdMaxBytes];
    uint32_t at = 0;
    for (uint32_t i = 1; i < oid.n || i == 1; ++i) {
        const uint32_t v = i == 1 ? oid.sub[0] * 40 + second : oid.sub[i];
        const uint32_t n = EncodeOidSubId(v, tmp);
        if (at + n > cbOut) return 0;
        std::memcpy(pOut + at, tmp, n);
        at += n;
    }
    return at;
}

uint8_t* CBerWriter::Reserve(uint32_t n)
{
    if (m_bFailed || n > m_cb - m_pos) {
        m_bFailed = true;
        return nullptr;
    }
    uint8_t* p = m_p + m_pos;
    m_pos += n;
    return p;
}

void CBerWriter::Rewind(uint32_t offset)
{
    if (offset <= m_cb) m_pos = offset;
    m_bFailed = false;
}

uint32_t CBerWriter::Open(uint8_t tag)
{
    const uint32_t mark = m_pos;
    if (uint8_t* p = Reserve(1 + kLengthReserve)) p[0] = tag;
    return mark;
}

void CBerWriter::Close(uint32_t mark)
{
    if (m_bFailed) return;
    const uint32_t contentAt = mark + 1 + kLengthReserve;
    const uint32_t length = m_pos - contentAt;
    if (length > 0xFFFF) {
        m_bFailed = true;
        return;
    }
    uint8_t form[kLengthReserve];
    const uint32_t n = EncodeBerLength(form, length);
    std::memcpy(m_p + mark + 1, form, n);
    if (n < kLengthReserve) {
        std::memmove(m_p + mark + 1 + n, m_p + contentAt, length);
        m_pos -= kLengthReserve - n;
    }
}

void CBerWriter::Item(uint8_t tag, const void* p, uint32_t cb)
{
    uint8_t head[1 + kLengthReserve];
    head[0] = tag;
    const uint32_t n = cb > 0xFFFF ? 0 : EncodeBerLength(head + 1, cb);
    if (n == 0) {
        m_bFailed = true;
        return;
    }
    uint8_t* out = Reserve(1 + n + cb);
    if (!out) return;
    std::memcpy(out, head, 1 + n);
    if (cb) std::memcpy(out + 1 + n, p, cb);
}

void CBerWriter::Raw(const void* p, uint32_t cb)
{
    uint8_t* out = Reserve(cb);
    if (out && cb) std::memcpy(out, p, cb);
}

void CBerWriter::Number(uint8_t tag, uint32_t value)
{
    uint8_t b[5] = {0, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    uint32_t at = 1;
    while (at < 4 && b[at] == 0 && !(b[at + 1] & 0x80)) ++at;
    if (b[at] & 0x80) --at;  // keeps the value positive
    Item(tag, b + at, 5 - at);
}

void CBerWriter::Integer(int32_t value)
{
    const uint32_t u = uint32_t(value);
    uint8_t b[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
    uint32_t at = 0;
    while (at < 3 && ((b[at] == 0 && !(b[at + 1] & 0x80)) || (b[at] == 0xFF && (b[at + 1] & 0x80)))) ++at;
    Item(kTagInteger, b + at, 4 - at);
}

void CBerWriter::OidItem(const Oid& oid)
{
    uint8_t content[kOidMaxSubIds * kSubIdMaxBytes];
    const uint32_t cb = EncodeOid(oid, content, sizeof content);
    if (cb == 0) {
        m_bFailed = true;
        return;
    }
    Item(kTagOid, content, cb);
}

}  // namespace snmp
