// CPnStation::ZemWriteInd: the station's write index groups. Every inner length a request carries is
// checked against what was written before anything changes; a refused write changes nothing.
#include <cstdio>
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationChangeLog.h"
#include "component/PnStationPortSubmodule.h"
#include "component/PnStationRegistry.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

namespace {

// A 0xF603 write of exactly 1513 bytes still passes; 1514 is refused before the stack sees it.
constexpr uint32_t kTerminalFrameMax = 1513;
// Added to a submodule's m_nPortIndex, this gives the index offset that selects it: port index 1
// answers to 0x8002.
constexpr uint16_t kPortSubslotBase = 0x8001;
constexpr uint8_t kPortReadAll = 12;
// 0xF822: request kinds and the bytes they need (two data words first).
constexpr uint32_t kDcpWordsLength = 6;
// The kinds are compared with the low 16 bits of the index offset of 0xF822.
constexpr uint16_t kDcpKindHeldData = 2;
constexpr uint16_t kDcpKindIpSuite = 3;
constexpr uint16_t kDcpKindToggle = 4;
constexpr uint32_t kDcpIpSuiteLength = kDcpWordsLength + 16;
// 0xF828: device start-up request: from 6 the device's MAC, two reserved bytes, the length word (at 14),
// the read's API, slot, subslot and index (little-endian); the copy from 6 spans that length + 20 bytes.
constexpr uint32_t kAccessLengthAt = 14;
// With a length word of 4 the copy is 24 bytes, from 6 up to 30, so the request must be at least
// 30 bytes long.
constexpr uint32_t kAccessCopyFrom = 6;
constexpr uint32_t kAccessCopyExtra = 20;
// Result of CPnStation::SetNameOfStation and the PNIO code that ends running ARs for a ZEM write.
constexpr uint8_t kNameInvalid = 3;
constexpr uint8_t kNameRefused = 5;
constexpr uint8_t kNameEndCode = 0x1F;
// Only stations with one of these two device IDs accept 0xF82C.
constexpr uint16_t kHostWordDeviceIds[2] = {0x0C01, 0x0C02};

// Folds a stack result into the code a write response carries. 0 stays 0, a value with the top bit
// set goes through ResultToZem, 1 to 0xFFFF becomes the internal error, and 0x10000 to 0x7FFFFFFF
// passes unchanged.
uint32_t ToZem(QvResult r)
{
    if (r == 0) return 0;
    if (r & 0x80000000u) return qv::ResultToZem(r);
    return r <= 0xFFFF ? qv::ZEMERR_INTERNAL : r;
}

}  // namespace

// Runs the write through ZemWriteGroup and sends the response itself unless the group took over
// the answer. The outcome travels in the response, so the return value is 0 even for a refused
// write.
QvResult CPnStation::ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                 uint32_t length, const void* data)
{
    // Null data counts as an empty write, so the length checks further down also cover the missing
    // pointer.
    if (!data) length = 0;
    bool answered = false;
    uint32_t result = 0;
    {
        // The inner block ends this object's life before the response goes out, while it still
        // spans everything ZemWriteGroup changes.
        const CPnStationChangeLog change(this, "a ZEM write");
        result = ZemWriteGroup(source, invokeId, indexGroup, indexOffset, length, static_cast<const uint8_t*>(data),
                               &answered);
    }
    if (!answered) ZemWriteRes(source, invokeId, result);
    return 0;
}

// Returns the code for the response. Setting *pAnswered together with 0 means the reply comes
// later; of the groups handled here only an accepted 0xF822 does that.
uint32_t CPnStation::ZemWriteGroup(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                   uint32_t length, const uint8_t* data, bool* pAnswered)
{
    const bool controller = IsController();
    CPnStack* stack = m_pStack;
    if (!stack) return qv::ZEMERR_INVALIDGRP;

    // Submodule event: the slot in the index group's high half, subslot and kind in the offset.
    if ((indexGroup & 0xFFFF) == 0xF807)
        return stack->RaiseSubmoduleEvent(m_nStationIndex, uint16_t(indexOffset), uint16_t(indexGroup >> 16),
                                          uint16_t(indexOffset >> 16))
                   ? 0
                   : qv::ZEMERR_INVALIDGRP;
    // The cases compare the whole 32-bit group. 0xF807 had to be tested before on its low half,
    // because its high half carries a slot, as in 0x0003F807 for slot 3.
    switch (indexGroup) {
        case 0xF603: {
            if (length > kTerminalFrameMax) return qv::ZEMERR_INVALIDSIZE;
            const uint32_t r = ToZem(stack->SendHostFrame(data, length, indexOffset, &source));
            // Only frames the stack accepted are counted.
            if (r == 0) ++m_dwTerminalFramesSent;
            return r;
        }
        case 0xF604:
            return WriteTerminalPortSettings(source, indexOffset, length, data);
        case 0xF821:
            if (!controller) return qv::ZEMERR_INVALIDGRP;
            // The old results are released and pointer and count reset together, so no count
            // remains for a freed list.
            if (m_pDcpResults) stack->FreeMessage(m_pDcpResults);
            m_pDcpResults = nullptr;
            m_nDcpResults = 0;
            // State 1 is what 0xF822 demands for every kind except 4.
            m_wDcpRequestState = 1;
            m_wDcpRequestCode = 0xF821;
            return 0;
        case 0xF822: {
            if (!controller) return qv::ZEMERR_INVALIDGRP;
            // The high half of the offset is dropped: 0x00010003 is kind 3.
            const uint16_t kind = uint16_t(indexOffset);
            // Kinds the request sequence carries out; any other would never be answered.
            if (kind < kDcpRequestName || kind > kDcpRequestReset) return qv::ZEMERR_INVALIDOFFSET;
            // Kind 4 needs neither data nor request state 1, so its branch skips these checks. The
            // others are checked in full before anything is stored.
            if (kind != kDcpKindToggle) {
                if (length < kDcpWordsLength) return qv::ZEMERR_INVALIDSIZE;
                if (kind == kDcpKindIpSuite && length < kDcpIpSuiteLength) return qv::ZEMERR_INVALIDSIZE;
                // The name goes into one DCP block; longer names are no NameOfStation.
                if (kind == kDcpKindHeldData && length - kDcpWordsLength > kDcpNameMax) return qv::ZEMERR_INVALIDSIZE;
                if (m_wDcpRequestState != 1) return qv::ZEMERR_BUSY;
            } else if (m_byKind4Armed) {
                // Writing kind 4 again while it is armed switches it off. This second write is
                // answered at once with the cancelled code, and the held requester and invoke id
                // stay as they were.
                m_byKind4Armed = 0;
                m_DcpCtl.m_bySignalState = 0;
                return qv::ZEMERR_CANCELLED;
            }
            if (kind == kDcpKindHeldData) {
                // A request of exactly six bytes gives cb 0: no copy is allocated, and the data
                // held so far is dropped.
                const uint32_t cb = length - kDcpWordsLength;
                uint8_t* copy = cb ? static_cast<uint8_t*>(stack->AllocMessage(cb)) : nullptr;
                if (cb && !copy) return qv::ZEMERR_NOMEMORY;
                if (cb) std::memcpy(copy, data + kDcpWordsLength, cb);
                // The old data is freed only once the new copy exists, so a failed allocation
                // leaves the previous request data in place.
                if (m_pDcpRequestData) stack->FreeMessage(m_pDcpRequestData);
                m_pDcpRequestData = copy;
                m_cbDcpRequestData = uint16_t(cb > 0xFFFF ? 0xFFFF : cb);
            } else if (kind == kDcpKindIpSuite) {
                std::memcpy(m_PendingIpSuite, data + kDcpWordsLength, 16);
            } else if (kind == kDcpKindToggle) {
                m_byKind4Armed = 1;
                m_DcpCtl.m_bySignalState = 1;
                // Both answer marks are cleared when arming, so that marks of an earlier round do
                // not count for this one.
                m_DcpCtl.m_bSignalConfirmed = 0;
                m_DcpCtl.m_bSignalAnswered = 0;
            }
            // The first six data bytes name the device.
            if (length >= kDcpWordsLength) std::memcpy(m_DcpCtl.m_abTargetMac, data, 6);
            // Kind 4 leaves the request code alone; its kind is recorded only in
            // m_wDcpRequestKind.
            if (kind != kDcpKindToggle) m_wDcpRequestCode = kind;
            // The answer is sent after this call has returned, so the requester's address and
            // invoke id must be kept here.
            m_HeldRequester = source;
            m_dwHeldInvokeId = invokeId;
            // The same six bytes as the MAC, now as little-endian words: 01 02 03 04 05 06 gives
            // 0x04030201 and 0x0605. A kind 4 write with shorter data sets both to 0 but keeps the
            // former target MAC.
            m_dwDcpRequestWords = length >= kDcpWordsLength ? LoadLe32(data) : 0;
            m_wDcpRequestWord2 = length >= kDcpWordsLength ? LoadLe16(data + 4) : 0;
            m_wDcpRequestKind = kind;
            *pAnswered = true;  // the DCP request sequence answers it
            return 0;
        }
        case 0xF828:
            return controller ? WriteDeviceAccessRequest(length, data) : qv::ZEMERR_INVALIDGRP;
        case 0xF82B:
            if (!controller) return qv::ZEMERR_INVALIDGRP;
            // Clears just this bit; the other state flags are kept.
            m_wStateFlags &= uint16_t(~kStationStateNewEvents);
            std::memset(m_abDiagnosis, 0, sizeof m_abDiagnosis);
            m_byDiagnosisWrite = 0;
            m_nDiagnosisCount = 0;
            return 0;
        case 0xF82C: {
            if (m_wDeviceId != kHostWordDeviceIds[0] && m_wDeviceId != kHostWordDeviceIds[1])
                return qv::ZEMERR_NOTFORDEVICE;
            if (length < 4) return qv::ZEMERR_INVALIDSIZE;
            for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
                CPnCm* cm = m_ppCm[c];
                for (uint16_t i = 0; cm && cm->m_pSubmodules && i < cm->m_nSubmoduleCount; ++i) {
                    SubmoduleEntry& e = cm->m_pSubmodules[i];
                    // The first submodule in slot 0 with ident 1 takes the word, and the search
                    // ends there across all CM objects. Having no buffer, or no such submodule,
                    // still counts as success.
                    if (e.m_wSlot != 0 || e.m_dwSubmoduleIdent != 1) continue;
                    if (e.m_apStackBuffers[0]) StoreLe32(e.m_apStackBuffers[0], LoadLe32(data));
                    return 0;
                }
            }
            return 0;
        }
        case 0xF82D:
        case 0xF82E:
        case 0xF82F:
            // Both buffers of an earlier port read are released first, whichever read is chosen
            // below.
            if (m_pPortReadBufferA) stack->FreeMessage(m_pPortReadBufferA);
            if (m_pPortReadBufferB) stack->FreeMessage(m_pPortReadBufferB);
            m_pPortReadBufferA = m_pPortReadBufferB = nullptr;
            // Stations of a non-controller and station 0 of a controller read all ports, whatever
            // the offset. A controller's other stations read the single port the offset names.
            if ((controller && m_nStationIndex == 0) || !controller) {
                m_byPortReadState = kPortReadAll;
                return 0;
            }
            for (uint16_t p = 0; m_ppPortSubmodules && p < m_nPortSubmodules; ++p) {
                // Empty places in the port table are skipped. If no port matches, the read state
                // stays unchanged and the write still succeeds.
                if (!m_ppPortSubmodules[p] ||
                    uint32_t(m_ppPortSubmodules[p]->m_nPortIndex + kPortSubslotBase) != indexOffset)
                    continue;
                m_nPortReadIndex = p;
                m_byPortReadState = 1;
                m_wPortReadCode = uint16_t(indexGroup);
                break;
            }
            return 0;
        case 0xF830:
            return length == 4 ? WriteRegistryTest(LoadLe32(data)) : qv::ZEMERR_INVALIDSIZE;
        case 0xF832:
            // For an unknown offset an empty write reports the size, any other the offset.
            if (indexOffset != 2 && indexOffset != 3) return length ? qv::ZEMERR_INVALIDOFFSET : qv::ZEMERR_INVALIDSIZE;
            if (length == 0) return qv::ZEMERR_INVALIDSIZE;
            if (indexOffset == 2) {
                const uint8_t r =
                    uint8_t(SetNameOfStation(reinterpret_cast<const char*>(data), length, 1, kNameEndCode));
                // Results other than refused and invalid count as success.
                if (r == kNameRefused) return qv::ZEMERR_INVALIDACCESS;
                return r == kNameInvalid ? qv::ZEMERR_INVALIDDATA : 0;
            }
            if (length < 12) return qv::ZEMERR_INVALIDSIZE;
            // Without the controller role, one AR with status 1 in any CM object blocks the new IP
            // suite. A controller skips this test.
            if (!controller) {
                for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
                    const CPnCm* cm = m_ppCm[c];
                    for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a)
                        if (cm->m_pArs[a].m_nARStatus == 1) return qv::ZEMERR_INVALIDSTATE;
                }
            }
            if (!RequestIpSuiteChange(data, 1)) return qv::ZEMERR_INVALIDDATA;
            // With this flag set, a non-controller applies the accepted suite at once, before the
            // response is sent.
            if (!controller && (m_wStationFlags2 & kStationFlags2IpHelper)) ApplyIpSuite();
            return 0;
        case 0xF833:
        case 0xF835:
        case 0xF836:
            // The event groups are further limited to station 0 by the called method.
            return ZemWriteEventGroup(indexGroup, length, data);
        case 0xF847:
            return WriteIdentityText(indexOffset, length, data);
        case 0xF848:
            return WriteSnmpText(indexOffset, length, data);
        case 0xF84B:
            return WriteFrameFilter(length, data);
        case 0xF84C:
            return WriteSyncDomain(length, data);
        case 0xF85C:
            return WriteCommunity(indexOffset, length, data);
        case 0xF859:
            return WriteModeWords(indexOffset, length, data);
        case 0xF840:
        case 0xF841:
        case 0xF843:
        case 0xF844:
        case 0xF845:
        case 0xF854:
        case 0xF85B:
            return ZemWriteArGroup(indexGroup, indexOffset, length, data);
        default:
            return qv::ZEMERR_INVALIDGRP;
    }
}

// Hands a start-up request to the CM objects of the stack's last station. Returning 0 means the
// request was taken over, not that the device has answered.
uint32_t CPnStation::WriteDeviceAccessRequest(uint32_t length, const uint8_t* data)
{
    if (length == 0) return qv::ZEMERR_INVALIDSIZE;
    // The length word occupies bytes 14 and 15, so 16 bytes must be there before it can be read.
    if (length < kAccessLengthAt + 2) return qv::ZEMERR_INVALIDSIZE;
    const uint32_t cbCopy = LoadLe16(data + kAccessLengthAt) + kAccessCopyExtra;
    if (kAccessCopyFrom + cbCopy > length) return qv::ZEMERR_INVALIDSIZE;
    CPnStack* stack = m_pStack;
    const uint32_t count = stack->GetStationCount();
    // The supervisor is the station with the highest index, and it needs at least two stations.
    CPnStation* supervisor = count > 1 ? stack->GetStation(count - 1) : nullptr;
    // Without a supervisor's CM object nothing would run the start-up: the write is refused, not taken.
    if (!supervisor || !supervisor->m_ppCm || supervisor->m_nCm == 0) return qv::ZEMERR_NOTFORDEVICE;
    // Every CM object must be free before any takes the request.
    for (uint16_t c = 0; c < supervisor->m_nCm; ++c) {
        const CPnCm* cm = supervisor->m_ppCm[c];
        if (cm && (cm->m_nStartupState != 0 || cm->m_pAccessRequest)) return qv::ZEMERR_BUSY;
    }
    for (uint16_t c = 0; c < supervisor->m_nCm; ++c) {
        CPnCm* cm = supervisor->m_ppCm[c];
        if (!cm) continue;
        // Each CM object gets a copy of its own, since it holds the request by pointer.
        uint8_t* copy = static_cast<uint8_t*>(stack->AllocMessage(cbCopy));
        if (!copy) return qv::ZEMERR_NOMEMORY;
        std::memcpy(copy, data + kAccessCopyFrom, cbCopy);
        cm->m_pAccessRequest = copy;
        cm->m_cbAccessRequest = cbCopy;
        cm->m_nStartupState = 2;  // the start-up takes the device's MAC from the request's first bytes
    }
    // The first six bytes lie before the copied range, so they are kept separately as a 32-bit and
    // a 16-bit word.
    supervisor->m_dwAccessWordA = LoadLe32(data);
    supervisor->m_dwAccessWordB = LoadLe16(data + 4);
    if (m_nStationIndex == 0) supervisor->m_nSendPort = 0xFFFF;
    return 0;
}

uint32_t CPnStation::WriteRegistryTest(uint32_t number)
{
    char text[24];
    // The longest text, "TestNr 4294967295", has 17 characters and fits with its terminating zero;
    // n passes the length without that zero.
    const int n = std::snprintf(text, sizeof text, "TestNr %u", unsigned(number));
    return WriteRegistryTestValue(text, uint32_t(n)) == 0 ? 0 : qv::ZEMERR_INTERNAL;
}

uint32_t CPnStation::WriteModeWords(uint32_t indexOffset, uint32_t length, const uint8_t* data)
{
    CPnStack* stack = m_pStack;
    // A save refused for the current state is marked for a retry, whether the code comes raw or
    // needs ResultToZem. Other failures do not reach the writer, who gets 0 either way.
    auto save = [stack] {
        const QvResult r = stack->RequestParameterSave();
        if (r == qv::ZEMERR_INVALIDSTATE || qv::ResultToZem(r) == qv::ZEMERR_INVALIDSTATE)
            stack->m_dwModeFlags |= kPnModeRetryParameterSave;
    };
    switch (indexOffset) {
        case 0: {
            if (length != 4) return qv::ZEMERR_INVALIDSIZE;
            const uint32_t bits = LoadLe32(data) & 0x3;
            // Only the two lowest bits count: a value of 6 is taken as 2. Writing what is already
            // set does not trigger a save.
            if ((stack->m_dwHostOptions & 0x3) == bits) return 0;
            stack->m_dwHostOptions = (stack->m_dwHostOptions & ~0x3u) | bits;
            save();
            return 0;
        }
        case 1: {
            // The second mode word is the SNMP mode, the value record 0x8200 also writes.
            if (length != 4) return qv::ZEMERR_INVALIDSIZE;
            const uint32_t value = LoadLe32(data);
            if (value > 0xFFFF) return qv::ZEMERR_INVALIDDATA;
            // False from SetSnmpMode ends the write as a success without a save.
            if (!stack->SetSnmpMode(uint16_t(value))) return 0;
            save();
            return 0;
        }
        case 3: {
            if (IsController()) return qv::ZEMERR_INVALIDOFFSET;
            if (length == 0) return qv::ZEMERR_INVALIDSIZE;
            // One byte alone changes just the flag and is allowed at any time; a name behind it is
            // refused while AnyArWithStatus reports an AR.
            if (length > 1 && AnyArWithStatus()) return qv::ZEMERR_INVALIDSTATE;
            const uint32_t before = m_dwAdapterFlags;
            if (data[0] == 1)
                m_dwAdapterFlags |= 0x1;
            else if (data[0] == 0)
                m_dwAdapterFlags &= ~0x1u;
            // First bytes other than 0 and 1 leave the flag as it is, and only a real change is
            // persisted.
            if (m_dwAdapterFlags != before) PersistCurrentValue(kRegKeyAdapterFlags);
            if (length == 1) return 0;
            const char* name = reinterpret_cast<const char*>(data + 1);
            const uint32_t cbName = length - 1;
            const uint32_t current = uint32_t(strnlen(m_Texts.szNameOfStation, sizeof m_Texts.szNameOfStation));
            // The name already in use is accepted without calling SetNameOfStation.
            if (cbName == current && std::memcmp(name, m_Texts.szNameOfStation, cbName) == 0) return 0;
            // Bit 0 is lowered only while SetNameOfStation runs. It is restored before the result
            // is looked at, so a refused name keeps the flag too; any change the call makes to
            // these flags is overwritten.
            const uint32_t keep = m_dwAdapterFlags;
            m_dwAdapterFlags &= ~0x1u;
            const uint8_t r = uint8_t(SetNameOfStation(name, cbName, 1, kNameEndCode));
            m_dwAdapterFlags = keep;
            if (r == kNameRefused) return qv::ZEMERR_INVALIDACCESS;
            return r == kNameInvalid ? qv::ZEMERR_INVALIDDATA : 0;
        }
        default:
            return qv::ZEMERR_INVALIDOFFSET;
    }
}
