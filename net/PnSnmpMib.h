// The station's MIB as the agent walks it: nine groups, each visited object by object in ascending OID
// order, offered to a search that keeps the exact match (Get) or the least OID behind the request
// (GetNext). Values are only made for the object the search keeps. GetNext takes the groups in
// ascending OID order and keeps no state between requests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include "net/PnSnmpBer.h"

class CPnStation;

namespace snmp {

constexpr uint32_t kGroupCount = 9;
// Group prefixes (groups 1-9).
struct GroupPrefix {
    uint32_t n;
    uint32_t sub[10];
};
extern const GroupPrefix kGroupPrefixes[kGroupCount];
// The group (1-9) an OID lies in, 0 for none.
uint32_t ClassifyOid(const Oid& oid);
// The groups in ascending OID order: the LLDP MIB (1.0.8802) comes before mib-2 (1.3.6.1).
extern const uint8_t kGroupOrder[kGroupCount];
// The first group, in that order, that may hold an OID after oid; 0 when none does (past the end).
uint32_t FirstGroupAfter(const Oid& oid);

// SNMP counters of a station, in the order of the snmp group's leaves 1-6, 8-22 and 24-29; one spare.
enum Counter : uint32_t {
    kInPkts, kOutPkts, kInBadVersions, kInBadCommunityNames, kInBadCommunityUses, kInASNParseErrs,
    kInTooBigs, kInNoSuchNames, kInBadValues, kInReadOnlys, kInGenErrs, kInTotalReqVars, kInTotalSetVars,
    kInGetRequests, kInGetNexts, kInSetRequests, kInGetResponses, kInTraps, kOutTooBigs, kOutNoSuchNames,
    kOutBadValues, kOutGenErrs, kOutGetRequests, kOutGetNexts, kOutSetRequests, kOutGetResponses, kOutTraps,
    kCounterSpare, kCounterCount
};

// Error statuses.
constexpr uint8_t kErrTooBig = 1;
constexpr uint8_t kErrNoSuchName = 2;
constexpr uint8_t kErrBadValue = 3;
constexpr uint8_t kErrGenErr = 5;
constexpr uint8_t kErrWrongType = 7;
constexpr uint8_t kErrWrongLength = 8;
constexpr uint8_t kErrWrongValue = 10;
constexpr uint8_t kErrNoCreation = 11;
constexpr uint8_t kErrNotWritable = 17;

struct Value {
    uint8_t tag = 0;
    uint32_t number = 0;  // for INTEGER and the number types
    const uint8_t* p = nullptr;
    uint32_t cb = 0;
    uint8_t buffer[96] = {};

    void Number(uint8_t t, uint32_t v)
    {
        tag = t;
        number = v;
    }
    void Bytes(const void* data, uint32_t length);  // points at data (kept alive by the caller)
    void Copy(const void* data, uint32_t length);   // copies into buffer (cut to its size)
    void OidValue(const uint32_t* sub, uint32_t n);
};

class CMibSearch {
public:
    CMibSearch(const Oid& requested, bool next) : m_req(requested), m_bNext(next) {}
    // True when oid is kept (exact for Get, the least after the request for GetNext): the caller sets
    // the value then. nIndex: the sub-identifiers of the object's instance (1 for scalars and rows
    // indexed by port).
    bool Offer(const Oid& oid, uint32_t nIndex = 1);
    // A column the group defines, also while it has no rows: a Get below it that finds no object is
    // noSuchInstance, not noSuchObject.
    void Type(const Oid& column);
    // No later object of this walk can be kept any more.
    bool Done() const { return m_bFound && (!m_bNext || m_bColumnEnd); }
    // A walker calls this at the end of each column (and after its scalars).
    void EndColumn()
    {
        if (m_bFound) m_bColumnEnd = true;
    }
    bool Found() const { return m_bFound; }
    // A Get's OID lies below an object type of the walk (its instance is missing).
    bool TypeMatched() const { return m_bType; }
    const Oid& Answer() const { return m_answer; }

    Value value;

private:
    const Oid& m_req;
    bool m_bNext;
    bool m_bFound = false;
    bool m_bColumnEnd = false;
    bool m_bType = false;
    Oid m_answer;
};

// Walks one group of the station's MIB (1-9) through the search.
void WalkGroup(CPnStation* pStation, uint32_t group, CMibSearch& s);
// Groups 1-3 and 4-9 (the LLDP MIB and its extensions).
void WalkMib2Group(CPnStation* pStation, uint32_t group, CMibSearch& s);
void WalkLldpGroup(CPnStation* pStation, uint32_t group, CMibSearch& s);

// LLDP system capabilities (the TLV's 16-bit word, bit 0 "other") as the MIB's BITS: bit n is the bit
// 0x80 >> (n % 8) of octet n / 8. One octet, two when a bit above 7 is set; returns the count.
uint32_t CapabilitiesToBits(uint16_t capabilities, uint8_t out[2]);
// BITS of at most two octets back to the TLV's word (further octets are not LLDP capabilities).
uint16_t BitsToCapabilities(const uint8_t* p, uint32_t cb);

// An OID made of a group prefix and further sub-identifiers.
Oid MakeOid(uint32_t group, std::initializer_list<uint32_t> tail);

}  // namespace snmp
