// CPnStation::ZemReadInd: the station's read index groups. Every length a tool gives is checked before a
// reply is built; texts are sent by their length within their field, never past it.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnPortBlock.h"
#include "component/PnMakerCodes.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "platform/ResultCodes.h"

namespace {

// The 16 bytes of m_IpSuite plus up to 241 bytes for the station name: 16 + 241 = 257. The name's
// share is computed from this total below, so changing it moves the limit of the name too.
constexpr uint32_t kIpSuiteNameLength = 257;
constexpr uint32_t kSummaryLength = 24;
// Sum of the five fields copied for 0xF838: 32 + 22 + 16 + 54 + 54 = 178. The copies there use
// literal offsets, so this constant and those offsets have to change together.
constexpr uint32_t kImTextsLength = 178;
constexpr uint32_t kDcpResultSize = 74;
// The two statistics groups are neighbouring windows on m_abStatistics: bytes 0 to 351 for 0xF84E,
// and the 1040 bytes from 352 on for 0xF84F. The array therefore has to hold at least 1392 bytes.
constexpr uint32_t kStatisticsFirst = 352;
constexpr uint32_t kStatisticsSecond = 1040;
// Layout filled for 0xF82F: bit rate (4), MAC (6), operational status (2) and nine 32-bit counters
// (36), together 48 bytes.
constexpr uint32_t kPortRecordLength = 48;
// Subslot number of the port with index 0, so subslot 0x8002 stands for port index 1.
constexpr uint16_t kPortSubslotBase = 0x8001;
// sysObjectID of 0xF848/2: enterprises arc 1.3.6.1.4.1, then the maker's enterprise number.
constexpr uint32_t kMakerEnterprise = kPnMakerEnterprise;
// Sent through its address as one byte, so its type has to stay one byte wide.
constexpr uint8_t kSysServices = 78;
// DeviceIDs of the maker's hardware that carry the host word of 0xF82C.
constexpr uint16_t kHostWordDeviceIds[2] = {0x0C01, 0x0C02};

// A field that is filled to its last byte has no terminator; the bound then makes the result
// cbField instead of reading on into the next field.
uint32_t TextLength(const char* field, uint32_t cbField)
{
    return uint32_t(strnlen(field, cbField));
}

}  // namespace

// Sends one successful reply from a copy of data. The copy lives in a stack message that is freed
// as soon as ZemReadRes returns, so callers may pass local arrays and keep ownership of what they
// pass. If there is no stack or no memory, the error reply goes out from here, which means the
// request has been answered on each path and the caller must not send another response.
void CPnStation::AnswerRead(const HuxAddr& source, uint32_t invokeId, uint32_t length, const void* data)
{
    // An empty result is a success without data. It is sent without a message buffer, so it still
    // works when no memory can be had.
    if (length == 0) {
        ZemReadRes(source, invokeId, 0, 0, nullptr);
        return;
    }
    // A missing stack takes the same path as a failed allocation, which also guarantees that
    // m_pStack is valid at the FreeMessage below.
    void* buffer = m_pStack ? m_pStack->AllocMessage(length) : nullptr;
    if (!buffer) {
        ZemReadRes(source, invokeId, qv::ZEMERR_NOMEMORY, 0, nullptr);
        return;
    }
    std::memcpy(buffer, data, length);
    ZemReadRes(source, invokeId, 0, length, buffer);
    m_pStack->FreeMessage(buffer);
}

// Makes sure that a request gets its response even when a group handler refuses it. ZemReadGroup
// either sends the response itself and sets the flag, or sends nothing and returns an error code,
// which is turned into a response here. The return value is 0 in both cases, because errors travel
// in the response.
QvResult CPnStation::ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                uint32_t length)
{
    bool answered = false;
    uint32_t result = ZemReadGroup(source, invokeId, indexGroup, indexOffset, length, &answered);
    // A handler that returns 0 without having answered is reported as an internal error; passing
    // the 0 on would look like a successful read with no data.
    if (!answered) ZemReadRes(source, invokeId, result ? result : qv::ZEMERR_INTERNAL, 0, nullptr);
    return 0;
}

// Reduction times send clock factor, in units of 31.25 us. Factor 32 with reduction 1 gives 32 *
// 31250 / 1000 = 1000 us. The product is formed in 64 bits because 32 bits overflow once reduction
// times factor exceeds 137438. The division drops fractions: 1 * 1 gives 31.
uint32_t CPnStation::GetCycleTimeUs() const
{
    return uint32_t(uint64_t(m_wReduction) * m_dwSendClockFactor * 31250u / 1000u);
}

// Stops at the first AR with a nonzero status. Missing CM lists, CM entries or AR lists count as
// having no ARs, so a station that is not set up yet yields false.
bool CPnStation::AnyArWithStatus() const
{
    for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
        const CPnCm* cm = m_ppCm[c];
        for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a)
            if (cm->m_pArs[a].m_nARStatus != 0) return true;
    }
    return false;
}

// Dispatches on the index group. The contract with ZemReadInd is that a handler which has sent a
// response sets *pAnswered and returns 0, while one that returns an error code must not have sent
// anything. Breaking it leads to two responses for one invoke ID or to an internal error. Some
// groups demand an exact length, others a minimum, so the comparison in each case is part of its
// interface.
uint32_t CPnStation::ZemReadGroup(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                  uint32_t length, bool* pAnswered)
{
    const bool controller = IsController();
    CPnStack* stack = m_pStack;
    // Sets the flag even if AnswerRead ran out of memory, because AnswerRead has then already sent
    // the error response itself.
    auto reply = [&](uint32_t cb, const void* data) -> uint32_t {
        AnswerRead(source, invokeId, cb, data);
        *pAnswered = true;
        return 0;
    };
    // The text goes out without a terminator, so a request of exactly the text's length is enough.
    // An empty field is a successful read of 0 bytes, whatever length was asked for.
    auto replyText = [&](const char* field, uint32_t cbField) -> uint32_t {
        uint32_t n = TextLength(field, cbField);
        if (length < n) return qv::ZEMERR_INVALIDSIZE;
        return reply(n, field);
    };
    // The value is stored little-endian byte by byte, so the reply does not depend on the byte
    // order of the host.
    auto replyU32 = [&](uint32_t value) -> uint32_t {
        if (length < 4) return qv::ZEMERR_INVALIDSIZE;
        uint8_t b[4];
        StoreLe32(b, value);
        return reply(4, b);
    };

    switch (indexGroup) {
        case 0xF804: {
            if (length != kIpSuiteNameLength) return qv::ZEMERR_INVALIDSIZE;
            // Zeroed first, so the part of the 241 name bytes that the name does not use goes out
            // as zeros. A name of 5 characters fills bytes 16 to 20 and leaves 21 to 256 at zero.
            uint8_t b[kIpSuiteNameLength] = {};
            std::memcpy(b, m_IpSuite, 16);
            std::memcpy(b + 16, m_Texts.szNameOfStation, TextLength(m_Texts.szNameOfStation, kIpSuiteNameLength - 16));
            return reply(sizeof b, b);
        }
        case 0xF821: {
            if (!controller || m_nStationIndex != 0) return qv::ZEMERR_INVALIDGRP;
            uint32_t n = m_pDcpResults ? m_nDcpResults : 0;
            // Number of whole records that fit behind the 2-byte count. A length of 150 gives (150
            // - 2) / 74 = 2 records, 149 gives 1. The test for 2 keeps the unsigned subtraction
            // from wrapping on shorter requests.
            const uint32_t fit = length >= 2 ? (length - 2) / kDcpResultSize : 0;
            if (n > fit) n = fit;
            uint32_t result = 0;
            // With results present the reply starts with the record count, even if that is 0
            // because no record fits. Without results the reply is empty, with no count word at
            // all.
            if (m_pDcpResults && m_nDcpResults) {
                const uint32_t cb = 2 + n * kDcpResultSize;
                uint8_t* b = static_cast<uint8_t*>(stack->AllocMessage(cb));
                // Leaving here keeps the result list and the request state untouched, so the read
                // can be repeated.
                if (!b) return qv::ZEMERR_NOMEMORY;
                StoreLe16(b, uint16_t(n));
                std::memcpy(b + 2, m_pDcpResults, n * kDcpResultSize);
                ZemReadRes(source, invokeId, 0, cb, b);
                stack->FreeMessage(b);
            } else {
                ZemReadRes(source, invokeId, 0, 0, nullptr);
            }
            *pAnswered = true;
            // Reading consumes the results. They are freed only after the reply has been built
            // from them, and the pointer and the count are cleared together because 0xF821 and
            // view 7 of 0xF849 look at both. The request state is also reset after an empty read.
            if (m_pDcpResults) stack->FreeMessage(m_pDcpResults);
            m_pDcpResults = nullptr;
            m_nDcpResults = 0;
            m_wDcpRequestState = 1;
            m_wDcpRequestCode = 0;
            return result;
        }
        case 0xF829: {
            if (length != kSummaryLength) return qv::ZEMERR_INVALIDSIZE;
            // The fields below end at byte 11; bytes 12 to 23 stay zero and fill the reply up to
            // its fixed length.
            uint8_t b[kSummaryLength] = {};
            uint32_t inputs = 0, outputs = 0;
            // Sums the CR counts of all ARs whatever their status, so these totals describe what
            // is configured and not what is running.
            for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
                const CPnCm* cm = m_ppCm[c];
                for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
                    inputs += cm->m_pArs[a].m_nInputCrCount;
                    outputs += cm->m_pArs[a].m_nOutputCrCount;
                }
            }
            // The status goes out as two words, low word first: 0x00020001 becomes the bytes 01 00
            // 02 00.
            StoreLe16(b, uint16_t(m_wStationStatus));
            StoreLe16(b + 2, uint16_t(m_wStationStatus >> 16));
            StoreLe16(b + 4, uint16_t(inputs));
            StoreLe16(b + 6, uint16_t(outputs));
            StoreLe32(b + 8, GetCycleTimeUs());
            return reply(sizeof b, b);
        }
        case 0xF82A: {
            // The index offset is the number of records wanted: 0 stands for the default of 10,
            // and larger numbers are cut to the size of the ring.
            uint32_t n = indexOffset == 0 ? 10 : (indexOffset > kDiagnosisEntries ? kDiagnosisEntries : indexOffset);
            // The reply is n records whatever else was asked; a shorter request cannot take it.
            if (length < n * kDiagnosisEntrySize) return qv::ZEMERR_INVALIDSIZE;
            // Holds the whole ring and starts zeroed, so records for which there is no entry go
            // out as zeros and the reply keeps its length of n records.
            uint8_t b[kDiagnosisEntries * kDiagnosisEntrySize] = {};
            // The write index names the slot that is filled next, so the newest entry is the one
            // before it. The modulo brings an index equal to the ring size back to slot 0.
            uint32_t slot = m_byDiagnosisWrite % kDiagnosisEntries;
            for (uint32_t i = 0; i < n; ++i) {
                // Steps back one slot, which puts the newest entry first in the reply. The ring
                // size is added before 1 is taken off so that the unsigned value cannot wrap: from
                // slot 0 the step leads to kDiagnosisEntries - 1.
                slot = (slot + kDiagnosisEntries - 1) % kDiagnosisEntries;
                const uint8_t* entry = m_abDiagnosis + slot * kDiagnosisEntrySize;
                static const uint8_t kZero[8] = {};
                // An entry whose first 8 bytes are zero has not been written. As the walk goes
                // from new to old, there is nothing older behind it and the loop can end.
                if (std::memcmp(entry, kZero, 8) == 0) break;
                std::memcpy(b + i * kDiagnosisEntrySize, entry, kDiagnosisEntrySize);
            }
            // Reading the entries also acknowledges them. This stands behind the length check, so
            // a refused request leaves the flag for new events set.
            m_wStateFlags &= uint16_t(~kStationStateNewEvents);
            return reply(n * kDiagnosisEntrySize, b);
        }
        case 0xF82C: {
            if (m_wDeviceId != kHostWordDeviceIds[0] && m_wDeviceId != kHostWordDeviceIds[1])
                return qv::ZEMERR_NOTFORDEVICE;
            if (length != 4) return qv::ZEMERR_INVALIDSIZE;
            uint32_t value = 0;
            // The first CM that has a submodule with ident 1 in slot 0 decides the answer. CMs
            // without one are passed over. If the submodule is found but has no buffer at index 1,
            // the value stays 0 and no further CM is tried.
            for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
                const CPnCm* cm = m_ppCm[c];
                const SubmoduleEntry* found = nullptr;
                for (uint16_t i = 0; cm && cm->m_pSubmodules && i < cm->m_nSubmoduleCount && !found; ++i)
                    if (cm->m_pSubmodules[i].m_wSlot == 0 && cm->m_pSubmodules[i].m_dwSubmoduleIdent == 1)
                        found = &cm->m_pSubmodules[i];
                if (!found) continue;
                if (const void* p = found->m_apStackBuffers[1]) value = LoadLe32(p);
                break;
            }
            return replyU32(value);
        }
        case 0xF82D:
        case 0xF82E:
        case 0xF82F: {
            if (m_byPortReadState != 12 && indexOffset > 0x1FFFF) return qv::ZEMERR_NOTFORDEVICE;
            // A read ends the query: its OID lists go back with it.
            if (m_byPortReadState != 0) FreeSnmpOidLists();
            // Done before the port is looked up, so a read for a port that does not exist ends the
            // query as well.
            m_byPortReadState = 0;
            // Selects where port data comes from. Devices and station 0 of a controller describe
            // the stack's own adapter ports; the other stations of a controller stand for remote
            // devices, whose ports are kept in m_ppPortSubmodules.
            const bool stackPorts = (controller && m_nStationIndex == 0) || !controller;
            CPnPort* port = nullptr;
            CPnPortSubmodule* portSubmodule = nullptr;
            // Offsets below 0x8001 must not reach the subtraction, which is unsigned and would
            // turn them into huge port indexes. 0x8001 selects index 0.
            if (stackPorts && indexOffset >= kPortSubslotBase)
                port = stack->GetAdapterPort(indexOffset - kPortSubslotBase);
            for (uint16_t p = 0; !stackPorts && m_ppPortSubmodules && p < m_nPortSubmodules; ++p)
                if (m_ppPortSubmodules[p] && uint32_t(m_ppPortSubmodules[p]->m_nPortIndex + kPortSubslotBase) == indexOffset)
                    portSubmodule = m_ppPortSubmodules[p];
            if (indexGroup == 0xF82D && (port || portSubmodule)) {
                // Port ID, port description, system name, system description and chassis ID of each neighbour.
                static constexpr uint32_t kOrder[5] = {1, 2, 3, 4, 0};
                const PnPortNeighbour* neighbours = port ? port->m_aNeighbours : portSubmodule->m_aNeighbours;
                // Room for 4 neighbours with 5 texts each, every text a 2-byte length and up to
                // 511 bytes: 4 * 5 * 513 = 10260 bytes on the call stack.
                uint8_t b[4 * 5 * (2 + 511)];
                CBoundedWriter w(b, sizeof b);
                for (uint32_t i = 0; i < 4; ++i) {
                    const PnPortNeighbour& nb = neighbours[i];
                    // An agent's time mark of 0 is a real row: the slot says whether the record is used.
                    if (!nb.InUse() && nb.dwId == 0) continue;
                    for (uint32_t k : kOrder) {
                        const PnPortNeighbour::Text& t = PnPortNeighbour::kTexts[k];
                        const uint8_t* p = nb.Pointer(t.pointer);
                        // A missing text is sent as length 0 and not left out. A neighbour in use
                        // thus always gives five fields in the same order, and the reader can tell
                        // them apart by position alone.
                        const uint16_t cb = p ? nb.U16(t.length) : 0;
                        w.Le16(cb);
                        w.Bytes(p, cb);
                    }
                }
                // Checked once after the loop, before the reply is sent, so that a list cut short
                // by the end of the buffer is never passed off as complete.
                if (w.Failed()) return qv::ZEMERR_NOMEMORY;
                return reply(uint32_t(w.Offset()), b);
            }
            // An unknown port is a successful read with no data, not an error.
            if (!port && !portSubmodule) return reply(0, nullptr);
            uint8_t b[1024];
            CBoundedWriter w(b, sizeof b);
            // Writes a 2-byte length and the bytes, cut to 255. A null pointer becomes an empty
            // field, so the fields behind it keep their place. With the leading port number, two
            // such fields take at most 1 + 2 * 257 = 515 bytes of the buffer.
            auto field = [&](const uint8_t* p, uint32_t cb) {
                if (!p) cb = 0;
                if (cb > 255) cb = 255;
                w.Le16(uint16_t(cb));
                if (cb) w.Bytes(p, cb);
            };
            if (portSubmodule) {
                // The port data the SNMP manager read from the device.
                if (indexGroup == 0xF82E) {
                    w.U8(uint8_t(portSubmodule->m_wSnmpPortNumber));
                    field(portSubmodule->m_pSnmpPortId, portSubmodule->m_cbSnmpPortId);
                    field(portSubmodule->m_pSnmpPortDescription, portSubmodule->m_cbSnmpPortDescription);
                } else {
                    w.Bytes(portSubmodule->m_abPeerPortRecord, sizeof portSubmodule->m_abPeerPortRecord);
                }
            } else if (indexGroup == 0xF82E) {
                // Ports are numbered from 1 in the reply but from 0 in the stack: index 0 is sent
                // as 1.
                w.U8(uint8_t(port->m_nPortIndex + 1));
                field(port->m_pPortName, port->m_cbPortName);
                field(port->m_pPortDescription, port->m_cbPortDescription);
            } else {
                // Reserve claims the record inside b and moves the write offset past it, so the
                // fields can be stored at fixed positions and Offset() still gives the length to
                // send.
                uint8_t* rec = w.Reserve(kPortRecordLength);
                if (rec) {
                    std::memset(rec, 0, kPortRecordLength);
                    StoreLe32(rec, port->m_adwLinkBitRate[0]);
                    std::memcpy(rec + 4, port->m_abPortMac, 6);
                    StoreLe16(rec + 10, port->m_awIfOperStatus[0]);
                    // The counters in the peer-port record's order (errors before discards).
                    const PnPortIfCounters& c = port->m_IfCounters;
                    const uint32_t counters[9] = {c.dwInOctets,  c.dwInUcastPkts,  c.dwInErrors,
                                                  c.dwInDiscards, c.dwInUnknownProtos, c.dwOutOctets,
                                                  c.dwOutUcastPkts, c.dwOutErrors, c.dwOutDiscards};
                    // The counters follow the 12 bytes of rate, MAC and status. The ninth starts
                    // at 12 + 4 * 8 = 44 and ends exactly at the record's 48 bytes.
                    for (uint32_t i = 0; i < 9; ++i) StoreLe32(rec + 12 + 4 * i, counters[i]);
                }
            }
            if (w.Failed()) return qv::ZEMERR_NOMEMORY;
            return reply(uint32_t(w.Offset()), b);
        }
        case 0xF837: {
            uint8_t b[8] = {};
            uint32_t first = 0, second = 0;
            bool found = false;
            // The first submodule, over all CMs, with an extra block that is not all zero supplies
            // both values; blocks of zeros are treated like missing ones.
            for (uint16_t c = 0; m_ppCm && c < m_nCm && !found; ++c) {
                const CPnCm* cm = m_ppCm[c];
                for (uint16_t i = 0; cm && cm->m_pSubmodules && i < cm->m_nSubmoduleCount && !found; ++i) {
                    const uint8_t* extra = cm->m_pSubmodules[i].m_pExtraBlock;
                    static const uint8_t kZero[isoblock::kSize] = {};
                    if (!extra || std::memcmp(extra, kZero, isoblock::kSize) == 0) continue;
                    // Scaled by 1000, so a stored 2 is sent as 2000. Even the largest 16-bit value
                    // gives 65535000, which fits 32 bits.
                    first = 1000u * LoadLe16(extra + isoblock::kInputOffset);
                    second = 1000u * LoadLe16(extra + isoblock::kOutputOffset);
                    found = true;
                }
            }
            StoreLe32(b, first);
            // The plan's end time is added even when no block was found; the second value is then
            // the end time alone.
            StoreLe32(b + 4, second + m_IrtPlan.dwEndTime);
            return reply(sizeof b, b);
        }
        case 0xF838: {
            if (controller && m_nStationIndex != 0) return qv::ZEMERR_INVALIDGRP;
            if (length != kImTextsLength) return qv::ZEMERR_INVALIDSIZE;
            uint8_t b[kImTextsLength];
            // The fields are copied at their full width and at fixed offsets, without regard to
            // terminators, so a reader finds each text by position.
            std::memcpy(b, m_Texts.szImFunction, 32);
            std::memcpy(b + 32, m_Texts.szImLocation, 22);
            std::memcpy(b + 54, m_Texts.szImDate, 16);
            std::memcpy(b + 70, m_Texts.szImDescriptor, 54);
            std::memcpy(b + 124, m_Texts.szImSignature, 54);
            return reply(sizeof b, b);
        }
        case 0xF839: {
            if (!controller || m_nStationIndex != 0) return qv::ZEMERR_INVALIDGRP;
            // First pass without a buffer: it only yields the size, which is checked against the
            // request before memory is taken. The second pass writes the list, and the length it
            // returns is the one sent.
            const uint32_t size = BuildDeviceList(nullptr);
            if (length < size) return qv::ZEMERR_INVALIDSIZE;
            uint8_t* b = static_cast<uint8_t*>(stack->AllocMessage(size));
            if (!b) return qv::ZEMERR_NOMEMORY;
            const uint32_t cb = BuildDeviceList(b, size);
            ZemReadRes(source, invokeId, 0, cb, b);
            stack->FreeMessage(b);
            *pAnswered = true;
            return 0;
        }
        case 0xF840:
        case 0xF841: {
            // Both groups answer with the access state of the first CM; further CMs are not looked
            // at.
            if (!m_ppCm || m_nCm == 0 || !m_ppCm[0]) return qv::ZEMERR_NOMEMORY;
            uint8_t b[2];
            StoreLe16(b, m_ppCm[0]->m_nDeviceAccessState);
            return reply(sizeof b, b);
        }
        case 0xF846:
            if (length != 6) return qv::ZEMERR_INVALIDSIZE;
            return reply(6, m_abMac);
        case 0xF847: {
            const PnIdentityTexts& t = m_Texts;
            // Offsets 1 to 5 send whole fields of fixed width, the same widths as in 0xF838, and
            // need at least that much room. The remaining texts are sent by their actual length,
            // so they need less room when they are short.
            switch (indexOffset) {
                case 1:
                    return length < 32 ? qv::ZEMERR_INVALIDSIZE : reply(32, t.szImFunction);
                case 2:
                    return length < 22 ? qv::ZEMERR_INVALIDSIZE : reply(22, t.szImLocation);
                case 3:
                    return length < 16 ? qv::ZEMERR_INVALIDSIZE : reply(16, t.szImDate);
                case 4:
                    return length < 54 ? qv::ZEMERR_INVALIDSIZE : reply(54, t.szImDescriptor);
                case 5:
                    return length < 54 ? qv::ZEMERR_INVALIDSIZE : reply(54, t.szImSignature);
                case 6:
                    return replyText(t.szSerialNumber, sizeof t.szSerialNumber);
                case 7:
                    return replyText(t.szSwRevision, sizeof t.szSwRevision);
                case 8: {
                    if (length < 2) return qv::ZEMERR_INVALIDSIZE;
                    uint8_t b[2];
                    StoreLe16(b, m_wHardwareRevision);
                    return reply(2, b);
                }
                case 9:
                    return replyText(t.szOrderId, sizeof t.szOrderId);
                case 10:
                    return replyText(t.szDeviceType, sizeof t.szDeviceType);
                case 11:
                    return replyText(t.szDefaultNameStem, sizeof t.szDefaultNameStem);
                default:
                    return qv::ZEMERR_INVALIDOFFSET;
            }
        }
        case 0xF848:
            switch (indexOffset) {
                case 1: {
                    if (length < sizeof(PnIdentityRecord)) return qv::ZEMERR_INVALIDSIZE;
                    // A local record is enough, since AnswerRead copies it before this function
                    // returns.
                    PnIdentityRecord record;
                    FillIdentityRecord(&record);
                    return reply(sizeof record, &record);
                }
                case 2: {
                    if (length < 8) return qv::ZEMERR_INVALIDSIZE;
                    // BER form of the object identifier. 0x2B is 1.3 packed into one byte (1 * 40
                    // + 3). The enterprise number follows in groups of 7 bits, highest first, with
                    // the top bit set on all but the last: 20000 would become 0x81 0x9C 0x20.
                    // Three groups reach up to 2097151, and a number below 16384 would get a
                    // superfluous leading 0x80.
                    const uint8_t b[8] = {0x2B,
                                          0x06,
                                          0x01,
                                          0x04,
                                          0x01,
                                          uint8_t(0x80 | ((kMakerEnterprise >> 14) & 0x7F)),
                                          uint8_t(0x80 | ((kMakerEnterprise >> 7) & 0x7F)),
                                          uint8_t(kMakerEnterprise & 0x7F)};
                    return reply(sizeof b, b);
                }
                case 3:
                    return replyU32(stack->m_nUptime10ms);
                case 4:
                    return replyText(m_Texts.szSysContact, sizeof m_Texts.szSysContact);
                case 5:
                    return replyText(m_Texts.szSysName, sizeof m_Texts.szSysName);
                case 6:
                    return replyText(m_Texts.szSysLocation, sizeof m_Texts.szSysLocation);
                case 7:
                    return length < 1 ? qv::ZEMERR_INVALIDSIZE : reply(1, &kSysServices);
                default:
                    return qv::ZEMERR_INVALIDOFFSET;
            }
        case 0xF84A:
            return replyText(m_Texts.szVersionSource, sizeof m_Texts.szVersionSource);
        case 0xF84B:
            return replyU32(stack->m_bLimiterMode ? 1 : 0);
        case 0xF84C:
            return replyText(m_Texts.szSyncDomain, sizeof m_Texts.szSyncDomain);
        case 0xF84E:
            if (length < kStatisticsFirst) return qv::ZEMERR_INVALIDSIZE;
            // m_abStatistics is sent as it is stored, without any conversion of byte order.
            return reply(kStatisticsFirst, m_abStatistics);
        case 0xF84F:
            if (length < kStatisticsSecond) return qv::ZEMERR_INVALIDSIZE;
            return reply(kStatisticsSecond, m_abStatistics + kStatisticsFirst);
        case 0xF852: {
            // Refused before the stack is asked for ports; this group describes the ports of a
            // device station.
            if (controller) return qv::ZEMERR_NOMEMORY;
            // The port whose submodule entry has the subslot: the station's port submodule while the
            // stack keeps port data in submodules, else the stack's port.
            const void* portName = nullptr;
            const void* portDescription = nullptr;
            uint32_t cbPortName = 0, cbPortDescription = 0;
            if (stack->m_dwModeFlags & kPnModePortSubmodules) {
                for (uint16_t p = 0; m_ppPortSubmodules && p < m_nPortSubmodules && !portName; ++p) {
                    const CPnPortSubmodule* ps = m_ppPortSubmodules[p];
                    // Here the index offset is compared with the subslot of the submodule itself,
                    // not turned into a port index as for 0xF82D. A port submodule that has no
                    // submodule entry cannot match.
                    if (!ps || !ps->m_pSubmodule || ps->m_pSubmodule->m_wSubslot != indexOffset) continue;
                    portName = ps->m_szPortName;
                    // A length that does not fit the field with room for a terminator is treated
                    // as no text, so the copy below cannot read past the array.
                    cbPortName = ps->m_cbPortName < sizeof ps->m_szPortName ? ps->m_cbPortName : 0;
                    portDescription = ps->m_szPortDescription;
                    cbPortDescription =
                        ps->m_cbPortDescription < sizeof ps->m_szPortDescription ? ps->m_cbPortDescription : 0;
                }
            } else {
                for (uint32_t i = 0; i < stack->GetAdapterPortCount() && !portName; ++i) {
                    const CPnPort* port = stack->GetAdapterPort(i);
                    if (!port || !port->m_pDiagnosisRecord || port->m_pDiagnosisRecord->m_wSubslot != indexOffset)
                        continue;
                    portName = port->m_pPortName;
                    cbPortName = port->m_cbPortName;
                    portDescription = port->m_pPortDescription;
                    cbPortDescription = port->m_cbPortDescription;
                }
            }
            // Sized for the limits used below: three 2-byte lengths, a station name of up to 240
            // and two port texts of up to 255 bytes, 756 in all. Raising one of the limits means
            // raising this too.
            uint8_t b[3 * 2 + 240 + 2 * 255];
            CBoundedWriter w(b, sizeof b);
            auto field = [&](const void* p, uint32_t cb) {
                if (!p) cb = 0;
                if (cb > 255) cb = 255;
                w.Le16(uint16_t(cb));
                if (cb) w.Bytes(p, cb);
            };
            // The station name is sent even when no port has the subslot. The two port fields are
            // then empty, so the reply always has three fields.
            field(m_Texts.szNameOfStation, TextLength(m_Texts.szNameOfStation, 240));
            field(portName, cbPortName);
            field(portDescription, cbPortDescription);
            if (w.Failed()) return qv::ZEMERR_NOMEMORY;
            return reply(uint32_t(w.Offset()), b);
        }
        case 0xF859:
            switch (indexOffset) {
                case 0:
                    return replyU32(stack->m_dwHostOptions);
                case 1:
                    return replyU32(stack->m_wSnmpMode);
                case 2:
                    return replyU32((stack->m_dwModeFlags & kPnModeTerminal) ? 1 : 0);
                case 3: {
                    const uint32_t n = TextLength(m_Texts.szNameOfStation, 240);
                    // One byte more than the name, for the flag in front of it. With a station
                    // name of 5 characters the request needs room for 6 bytes.
                    if (length < n + 1) return qv::ZEMERR_INVALIDSIZE;
                    uint8_t b[241];
                    b[0] = (m_dwAdapterFlags & 0x1) ? 1 : 0;
                    std::memcpy(b + 1, m_Texts.szNameOfStation, n);
                    return reply(n + 1, b);
                }
                default:
                    return qv::ZEMERR_INVALIDOFFSET;
            }
        case 0xF85B: {
            // Station 0 answers for the local adapter from the stack's own state. The other
            // stations answer with the port data that their first CM holds, which has a different
            // layout.
            if (m_nStationIndex == 0) {
                if (length < 10) return qv::ZEMERR_INVALIDSIZE;
                uint8_t b[10] = {};
                StoreLe16(b, stack->m_nMrpDomain);
                StoreLe16(b + 2, stack->m_nMrpRole);
                StoreLe16(b + 4, (stack->m_nMrpRole == 2 && stack->m_nMrpState == 5) ? 1 : 0);
                // Covers the first two adapter ports. A port that does not exist leaves its word
                // at the zero set above, so the reply is always 10 bytes long.
                for (uint32_t p = 0; p < 2; ++p)
                    if (CPnPort* port = stack->GetAdapterPort(p)) StoreLe16(b + 6 + 2 * p, port->m_bLinkState);
                return reply(sizeof b, b);
            }
            CPnCm* cm = m_ppCm && m_nCm ? m_ppCm[0] : nullptr;
            if (!cm) return qv::ZEMERR_NOMEMORY;
            // The order of these checks decides which error a tool sees. A wrong access state
            // comes first; after that a mark of 0 means there is no data yet and 1 that it is
            // being worked on. Other marks go on to the data.
            if (cm->m_nDeviceAccessState == 6) return qv::ZEMERR_INVALIDSTATE;
            if (cm->m_dwPortDataMark == 0) return qv::ZEMERR_NOTREADY;
            if (cm->m_dwPortDataMark == 1) return qv::ZEMERR_BUSY;
            // Five 16-bit words per port, so 4 ports need 40 bytes.
            const uint32_t cb = uint32_t(cm->m_nPdevPortCount) * 10;
            if (length < cb) return qv::ZEMERR_INVALIDSIZE;
            if (cb == 0 || !cm->m_pPdevPorts) return qv::ZEMERR_NOMEMORY;
            uint8_t* b = static_cast<uint8_t*>(stack->AllocMessage(cb));
            if (!b) return qv::ZEMERR_NOMEMORY;
            // Each word is stored little-endian at p * 10 + 2 * k: word 3 of the port with index 2
            // lands at byte 26.
            for (uint16_t p = 0; p < cm->m_nPdevPortCount; ++p)
                for (uint32_t k = 0; k < 5; ++k) StoreLe16(b + p * 10 + 2 * k, cm->m_pPdevPorts[p].awValues[k]);
            ZemReadRes(source, invokeId, 0, cb, b);
            stack->FreeMessage(b);
            *pAnswered = true;
            return 0;
        }
        case 0xF85C:
            // The read-write community is a secret: it is written, never read back.
            if (indexOffset == 1) return qv::ZEMERR_INVALIDACCESS;
            if (indexOffset != 0) return qv::ZEMERR_INVALIDOFFSET;
            return replyText(m_szSnmpCommunityRO, sizeof m_szSnmpCommunityRO);
        case 0xF604: {
            if (length < 4) return qv::ZEMERR_INVALIDSIZE;
            // The index offset is the plain port index here, counted from 0, and not a subslot
            // number as for 0xF82D.
            if (!stack->GetAdapterPort(indexOffset)) return qv::ZEMERR_NOMEMORY;
            // The terminal table is set up on the first read that needs it, and has to exist
            // before the settings are built from it.
            if (!stack->HasTerminalTable() && (stack->m_dwModeFlags & kPnModeDeviceMode4))
                stack->InitTerminalPortTable(source);
            uint8_t b[kPnTerminalSettingsSize];
            stack->BuildTerminalPortSettings(indexOffset, b);
            return reply(sizeof b, b);
        }
        case 0xF825:
        case 0xF826:
        case 0xF828:
        case 0xF843:
        case 0xF849:
        case 0xF854:
            // The flag pointer is handed on, so these handlers keep the same contract: answer and
            // set it, or return an error without answering.
            return ZemReadArGroup(source, invokeId, indexGroup, indexOffset, length, pAnswered);
        case 0xF833:
        case 0xF834:
        case 0xF842:
            return ZemReadEventGroup(source, invokeId, indexGroup, indexOffset, length, pAnswered);
        default:
            return qv::ZEMERR_INVALIDGRP;
    }
}
