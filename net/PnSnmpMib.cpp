// What every group walk shares: the group prefixes, the search and the value holder.
#include "net/PnSnmpMib.h"
#include <cstring>

namespace snmp {

// Holds what the group walkers have in common: the table of group prefixes, the order in which to
// take the groups, and the search that picks the answer. WalkGroup sends a search through one
// group's objects, and MakeOid builds the offered OIDs from the same table that classifies a
// request. Group numbers are 1-based, so group g is found in row g - 1.
const GroupPrefix kGroupPrefixes[kGroupCount] = {
    {7, {1, 3, 6, 1, 2, 1, 1}},
    {7, {1, 3, 6, 1, 2, 1, 2}},
    {7, {1, 3, 6, 1, 2, 1, 11}},
    {8, {1, 0, 8802, 1, 1, 2, 1, 1}},
    {8, {1, 0, 8802, 1, 1, 2, 1, 2}},
    {8, {1, 0, 8802, 1, 1, 2, 1, 3}},
    {8, {1, 0, 8802, 1, 1, 2, 1, 4}},
    {9, {1, 0, 8802, 1, 1, 2, 1, 5, 3791}},
    {9, {1, 0, 8802, 1, 1, 2, 1, 5, 4623}},
};

const uint8_t kGroupOrder[kGroupCount] = {4, 5, 6, 7, 8, 9, 1, 2, 3};

// An oid inside a group returns that group even when it is the last object there, so the walk may
// still find nothing. For example, 1.3.6.1.2.1.5 lies behind group 2 and before group 3, so the
// result is 3.
uint32_t FirstGroupAfter(const Oid& oid)
{
    for (uint8_t g : kGroupOrder) {
        const GroupPrefix& p = kGroupPrefixes[g - 1];
        Oid prefix;
        prefix.Append(p.sub, p.n);
        // Before the group or inside it; otherwise the whole group lies behind oid.
        if (oid.Compare(prefix) < 0 || oid.StartsWith(p.sub, p.n)) return g;
    }
    return 0;
}

uint32_t ClassifyOid(const Oid& oid)
{
    for (uint32_t g = 0; g < kGroupCount; ++g)
        if (oid.StartsWith(kGroupPrefixes[g].sub, kGroupPrefixes[g].n)) return g + 1;
    return 0;
}

Oid MakeOid(uint32_t group, std::initializer_list<uint32_t> tail)
{
    Oid o;
    const GroupPrefix& g = kGroupPrefixes[group - 1];
    o.Append(g.sub, g.n);
    for (uint32_t v : tail) o.Push(v);
    return o;
}

void Value::Bytes(const void* data, uint32_t length)
{
    tag = kTagOctetString;
    p = static_cast<const uint8_t*>(data);
    cb = p ? length : 0;
}

void Value::Copy(const void* data, uint32_t length)
{
    tag = kTagOctetString;
    cb = length < sizeof buffer ? length : uint32_t(sizeof buffer);
    if (cb && data) std::memcpy(buffer, data, cb);
    p = buffer;
}

void Value::OidValue(const uint32_t* sub, uint32_t n)
{
    Oid o;
    o.Append(sub, n);
    tag = kTagOid;
    cb = EncodeOid(o, buffer, sizeof buffer);
    p = buffer;
}

bool CMibSearch::Offer(const Oid& oid, uint32_t nIndex)
{
    if (Done()) return false;
    const int c = oid.Compare(m_req);
    if (!m_bNext) {
        // With the nIndex trailing sub-identifiers cut off, oid is the bare column or scalar; a
        // Get below it has named a real type even if its instance is missing.
        if (oid.n > nIndex && m_req.StartsWith(oid.sub, oid.n - nIndex)) m_bType = true;
        if (c != 0) return false;
    } else if (c <= 0 || (m_bFound && oid.Compare(m_answer) >= 0)) {
        return false;
    }
    m_answer = oid;
    m_bFound = true;
    // GetNext may replace an earlier, larger candidate, whose value must not show through in the
    // new one.
    value = Value();
    return true;
}

void CMibSearch::Type(const Oid& column)
{
    if (!m_bNext && m_req.StartsWith(column.sub, column.n)) m_bType = true;
}

uint32_t CapabilitiesToBits(uint16_t capabilities, uint8_t out[2])
{
    out[0] = out[1] = 0;
    // The bit order is mirrored within each octet: 0x0014 (bits 2 and 4) becomes 0x20 | 0x08 =
    // 0x28, in one octet.
    for (uint32_t n = 0; n < 16; ++n)
        if (capabilities & (1u << n)) out[n / 8] |= uint8_t(0x80u >> (n % 8));
    return out[1] ? 2 : 1;
}

uint16_t BitsToCapabilities(const uint8_t* p, uint32_t cb)
{
    uint16_t capabilities = 0;
    for (uint32_t n = 0; n < 16 && n / 8 < cb; ++n)
        if (p[n / 8] & (0x80u >> (n % 8))) capabilities = uint16_t(capabilities | (1u << n));
    return capabilities;
}

void WalkGroup(CPnStation* pStation, uint32_t group, CMibSearch& s)
{
    if (group >= 1 && group <= 3)
        WalkMib2Group(pStation, group, s);
    else if (group >= 4 && group <= kGroupCount)
        WalkLldpGroup(pStation, group, s);
}

}  // namespace snmp
