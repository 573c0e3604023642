// The station's read index groups over its ARs: output FrameID, device-access results, AR status and
// mode, and the AR views of 0xF849.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

namespace {

constexpr uint8_t kArRunning = 1;
// Tested as a mask: an AR with either of the two flags qualifies, it does not need both.
constexpr uint32_t kArFlagsRunning = kArFlagPrimary | kArFlagSrAssigned;
// Limit on the API list that the size pass and the write pass share. If they used different
// limits, the written length would not match the computed one and the read would fail.
constexpr uint32_t kMaxArApis = 10;
// The fixed part of an AR in view 4: type, status and low flags (2 bytes each), two CR counts (1
// each), high flags (2) and 18 zero bytes, in all 28.
constexpr uint32_t kArHeadSize = 28;
// Six 16-bit values and 18 zero bytes: 12 + 18 = 30.
constexpr uint32_t kIocrRecordSize = 30;
// The startup state is added to this, so state 5 is reported as 0xAFFE0005.
constexpr uint32_t kAccessErrorBase = 0xAFFE0000;

// Used for both the size and the contents of view 4, so the two cannot disagree about an
// unterminated name.
uint32_t NameLength(const ArEntry& ar)
{
    return uint32_t(strnlen(ar.m_szStationName, sizeof ar.m_szStationName));
}

// Must mirror what view 4 writes per AR. With a name of 8 characters, one input and one output CR
// this gives 28 + 2 + 8 + 2 * 30 = 98 bytes. A missing CM or AR list gives 0.
uint32_t ArListSize(const CPnCm* cm)
{
    uint32_t size = 0;
    for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
        const ArEntry& ar = cm->m_pArs[a];
        size += kArHeadSize + 2 + NameLength(ar) + kIocrRecordSize * (ar.m_nInputCrCount + ar.m_nOutputCrCount);
    }
    return size;
}

// Counter, DataStatus and TransferStatus of the frames this side received on the CR (a CR it sends
// reads 0 there).
void WriteIocrRecords(CBoundedWriter& w, const IocrEntry* crs, uint8_t count)
{
    // A null list writes nothing, although ArListSize has counted its records. The caller's
    // comparison of lengths then rejects the reply.
    for (uint8_t i = 0; crs && i < count; ++i) {
        const IocrEntry& cr = crs[i];
        w.Le16(cr.m_wSendCycle);
        // The FrameID is kept big-endian as on the wire and is turned round here, because the
        // other values of the record go out little-endian.
        w.Le16(LoadBe16(&cr.m_wFrameId));
        w.Le16(cr.m_wCycleCounter);
        w.Le16(cr.m_nDataStatus);
        w.Le16(cr.m_nTransferStatus);
        w.Le16(cr.m_nUpdateInterval);
        w.Fill(0, 18);
    }
}

// The AR's ModuleDiff parts, one per API of its list, back to back: their length, and (with a writer)
// the parts. Nothing differs: 0.
uint32_t ModuleDiffSize(CPnCm* cm, const ArEntry& ar)
{
    uint32_t size = 0;
    const uint32_t apis = ar.m_nApiListCount < kMaxArApis ? ar.m_nApiListCount : kMaxArApis;
    for (uint32_t k = 0; k < apis; ++k) size += cm->GetModuleDiffBlockLength(uint8_t(ar.m_nIndex), ar.m_adwArApis[k]);
    return size;
}

// Writes the parts that ModuleDiffSize has counted. It returns false as soon as a part does not
// have the length announced for it; what is in the buffer is then incomplete and must not be sent.
bool WriteModuleDiff(CBoundedWriter& w, CPnCm* cm, ArEntry& ar)
{
    const uint32_t apis = ar.m_nApiListCount < kMaxArApis ? ar.m_nApiListCount : kMaxArApis;
    for (uint32_t k = 0; k < apis; ++k) {
        const uint32_t expected = cm->GetModuleDiffBlockLength(uint8_t(ar.m_nIndex), ar.m_adwArApis[k]);
        // An API without differences leaves no trace in the output, not even an empty header.
        if (!expected) continue;
        // The block is built directly in the writer's free space, which does not move the write
        // position. Reserve claims those bytes afterwards; without it the next part would
        // overwrite this one.
        const uint32_t part = cm->BuildModuleDiffBlock(&ar, w.Current(), uint32_t(w.Remaining()), ar.m_adwArApis[k]);
        // The builder leaves its API header out of the length it answers.
        if (part + 6 != expected || !w.Reserve(expected)) return false;
    }
    return !w.Failed();
}

// View 2 of 0xF849: per AR in data exchange its number and its ModuleDiff parts.
uint32_t ModuleDiffViewSize(CPnCm* const* cms, uint16_t count)
{
    // A running AR without differences still counts 2 bytes for its number, so the result is 0
    // only when no AR is running.
    uint32_t size = 0;
    for (uint16_t c = 0; cms && c < count; ++c) {
        CPnCm* cm = cms[c];
        for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a)
            if (cm->m_pArs[a].m_nARStatus == kArRunning) size += 2 + ModuleDiffSize(cm, cm->m_pArs[a]);
    }
    return size;
}

}  // namespace

// Follows the contract of ZemReadGroup: either a response is sent and *pAnswered set, or an error
// code is returned and the caller sends it.
uint32_t CPnStation::ZemReadArGroup(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                    uint32_t length, bool* pAnswered)
{
    const bool controller = IsController();
    CPnStack* stack = m_pStack;
    CPnCm* first = m_ppCm && m_nCm ? m_ppCm[0] : nullptr;
    auto reply = [&](uint32_t cb, const void* data) -> uint32_t {
        AnswerRead(source, invokeId, cb, data);
        *pAnswered = true;
        return 0;
    };
    auto replyU16 = [&](uint16_t value) -> uint32_t {
        uint8_t b[2];
        StoreLe16(b, value);
        return reply(2, b);
    };

    switch (indexGroup) {
        case 0xF825: {
            if (length != 2) return qv::ZEMERR_INVALIDSIZE;
            // The first running AR with an output CR decides; its first CR supplies the FrameID.
            // ARs that are not running are skipped, so the answer can change when a connection
            // goes down.
            for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
                const CPnCm* cm = m_ppCm[c];
                for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
                    const ArEntry& ar = cm->m_pArs[a];
                    if (ar.m_nARStatus != kArRunning || ar.m_nOutputCrCount == 0 || !ar.m_pOutputCrs) continue;
                    return replyU16(LoadBe16(&ar.m_pOutputCrs[0].m_wFrameId));
                }
            }
            return qv::ZEMERR_NOMEMORY;
        }
        case 0xF826: {
            if (controller) return qv::ZEMERR_INVALIDGRP;
            for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
                CPnCm* cm = m_ppCm[c];
                for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
                    ArEntry& ar = cm->m_pArs[a];
                    if (ar.m_nARStatus != kArRunning || !(ar.m_dwFlags & kArFlagsRunning)) continue;
                    const uint32_t size = ModuleDiffSize(cm, ar);
                    // Finding a running AR ends the search even when nothing differs. An empty
                    // success therefore means no difference, while the error behind the loops
                    // means no suitable AR.
                    if (size == 0) return reply(0, nullptr);
                    uint8_t* b = static_cast<uint8_t*>(stack->AllocMessage(size));
                    if (!b) return qv::ZEMERR_NOMEMORY;
                    CBoundedWriter w(b, size);
                    // The written length must equal the computed one, as the whole buffer is sent:
                    // a shorter result would leave bytes in the reply that nobody has set.
                    const bool built = WriteModuleDiff(w, cm, ar) && w.Offset() == size;
                    if (built) ZemReadRes(source, invokeId, 0, size, b);
                    // Freed before the result is judged, so the failed path gives the buffer back
                    // as well.
                    stack->FreeMessage(b);
                    if (!built) return qv::ZEMERR_INTERNAL;
                    *pAnswered = true;
                    return 0;
                }
            }
            return qv::ZEMERR_NOMEMORY;
        }
        case 0xF828: {
            if (!controller) return qv::ZEMERR_INVALIDGRP;
            const uint32_t count = stack->GetStationCount();
            // The device-access results are kept by the last station of the stack. A single
            // station does not count, since that would be the one at index 0.
            CPnStation* supervisor = count > 1 ? stack->GetStation(count - 1) : nullptr;
            if (!supervisor) return qv::ZEMERR_NOTFORDEVICE;
            bool answered = false;
            uint32_t error = 0;
            for (uint16_t c = 0; supervisor->m_ppCm && c < supervisor->m_nCm; ++c) {
                CPnCm* cm = supervisor->m_ppCm[c];
                if (!cm) continue;
                const uint16_t state = cm->m_nStartupState;
                // State 11 with a result is the successful outcome. Other nonzero states become an
                // error code, and so does 11 when there is no result.
                if (state == 11 && cm->m_pAccessResult) {
                    AnswerRead(source, invokeId, cm->m_cbAccessResult, cm->m_pAccessResult);
                    answered = true;
                } else if (state != 0) {
                    error = kAccessErrorBase + state;
                }
                // Uses the copy in state taken before, so the code reported is the state found and
                // not the 12 written here. A state of 0 is left alone.
                if (state != 0) cm->m_nStartupState = 12;
            }
            if (error) {
                ZemReadRes(source, invokeId, error, 0, nullptr);
                answered = true;
            }
            if (!answered) return qv::ZEMERR_NOTFORDEVICE;
            *pAnswered = true;
            return 0;
        }
        case 0xF843:
            // The index offset is the number of the AR in the first CM, so it is checked against
            // that CM's count before it is used as an index.
            if (!first || !first->m_pArs || indexOffset >= first->m_nArCount) return qv::ZEMERR_NOTFORDEVICE;
            return replyU16(first->m_pArs[indexOffset].m_nARStatus);
        case 0xF854: {
            if (indexOffset != 4) return qv::ZEMERR_NOMEMORY;
            if (length != 4) return qv::ZEMERR_INVALIDSIZE;
            bool any = false;
            for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
                const CPnCm* cm = m_ppCm[c];
                for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
                    uint8_t b[4];
                    StoreLe16(b, cm->m_pArs[a].m_nARStatus);
                    StoreLe16(b + 2, cm->m_pArs[a].m_byArMode);
                    AnswerRead(source, invokeId, sizeof b, b);
                    any = true;
                }
            }
            if (!any) return qv::ZEMERR_NOMEMORY;
            *pAnswered = true;
            return 0;
        }
        case 0xF849:
            // The one case that leaves the switch without returning; its views are told apart by
            // the index offset below.
            break;
        default:
            return qv::ZEMERR_INVALIDGRP;
    }

    // 0xF849: AR views.
    switch (indexOffset) {
        case 1: {
            if (length < 4) return qv::ZEMERR_INVALIDSIZE;
            uint8_t b[4];
            // Tells a tool how much room view 2 needs. ARs may start or stop between the two
            // reads, so view 2 computes the size again and checks it.
            StoreLe32(b, ModuleDiffViewSize(m_ppCm, m_nCm));
            return reply(4, b);
        }
        case 2: {
            const uint32_t size = ModuleDiffViewSize(m_ppCm, m_nCm);
            if (length < size) return qv::ZEMERR_INVALIDSIZE;
            if (size == 0) return reply(0, nullptr);
            uint8_t* b = static_cast<uint8_t*>(stack->AllocMessage(size));
            if (!b) return qv::ZEMERR_NOMEMORY;
            CBoundedWriter w(b, size);
            bool built = true;
            for (uint16_t c = 0; built && m_ppCm && c < m_nCm; ++c) {
                CPnCm* cm = m_ppCm[c];
                for (uint16_t a = 0; built && cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
                    if (cm->m_pArs[a].m_nARStatus != kArRunning) continue;
                    // The AR's index within its own CM, so with several CMs the same number can
                    // occur more than once.
                    w.Le16(a);
                    built = WriteModuleDiff(w, cm, cm->m_pArs[a]);
                }
            }
            // Guards against sending a buffer that is not completely filled.
            built = built && w.Offset() == size;
            if (built) ZemReadRes(source, invokeId, 0, size, b);
            stack->FreeMessage(b);
            if (!built) return qv::ZEMERR_INTERNAL;
            *pAnswered = true;
            return 0;
        }
        case 3: {
            if (length < 4) return qv::ZEMERR_INVALIDSIZE;
            // Starts with the 2 bytes of the AR count that leads the list in view 4.
            uint32_t size = 2;
            for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) size += ArListSize(m_ppCm[c]);
            uint8_t b[4];
            StoreLe32(b, size);
            return reply(4, b);
        }
        case 4: {
            // Without a CM the size is 2 and the reply is a count of 0, not an error.
            const uint32_t size = 2 + ArListSize(first);
            if (length < size) return qv::ZEMERR_INVALIDSIZE;
            uint8_t* b = static_cast<uint8_t*>(stack->AllocMessage(size));
            if (!b) return qv::ZEMERR_NOMEMORY;
            CBoundedWriter w(b, size);
            w.Le16(first ? first->m_nArCount.Get() : 0);
            for (uint16_t a = 0; first && first->m_pArs && a < first->m_nArCount; ++a) {
                const ArEntry& ar = first->m_pArs[a];
                // Copied in the byte order in which it is stored, unlike the words behind it,
                // which are written little-endian.
                w.Bytes(&ar.m_wARType, 2);
                w.Le16(ar.m_nARStatus);
                // The flags are split: the low half here and the high half behind the CR counts.
                // Note that the output count comes before the input count, while the records
                // further down start with the inputs.
                w.Le16(uint16_t(ar.m_dwFlags));
                w.U8(ar.m_nOutputCrCount);
                w.U8(ar.m_nInputCrCount);
                w.Le16(uint16_t(ar.m_dwFlags >> 16));
                w.Fill(0, 18);
                const uint32_t n = NameLength(ar);
                w.Le16(uint16_t(n));
                w.Bytes(ar.m_szStationName, n);
                WriteIocrRecords(w, ar.m_pInputCrs, ar.m_nInputCrCount);
                WriteIocrRecords(w, ar.m_pOutputCrs, ar.m_nOutputCrCount);
            }
            // Both tests are needed: one catches writes that did not fit, the other a list that
            // came out shorter than computed, for example because a CR list is missing.
            if (w.Failed() || w.Offset() != size) {
                stack->FreeMessage(b);
                return qv::ZEMERR_INTERNAL;
            }
            ZemReadRes(source, invokeId, 0, size, b);
            stack->FreeMessage(b);
            *pAnswered = true;
            return 0;
        }
        case 5:
            if (length < 2) return qv::ZEMERR_INVALIDSIZE;
            // Station 0 reports the ports of the adapter, the others the number of their port
            // submodules.
            return replyU16(uint16_t(m_nStationIndex == 0 ? stack->GetAdapterPortCount() : m_nPortSubmodules));
        case 6:
        case 7: {
            if (length < 2) return qv::ZEMERR_INVALIDSIZE;
            if (m_nStationIndex != 0) return qv::ZEMERR_INVALIDACCESS;
            // Reports the number of results without consuming them; they stay until 0xF821 is
            // read.
            if (indexOffset == 7) return replyU16(m_pDcpResults ? m_nDcpResults : 0);
            const uint32_t stations = stack->GetStationCount();
            // A controller leaves two stations out of the count, so 5 stations are reported as 3.
            // The comparison keeps the unsigned subtraction from wrapping when there are fewer
            // than two.
            return replyU16(uint16_t(controller ? (stations >= 2 ? stations - 2 : 0) : stations));
        }
        default:
            return qv::ZEMERR_INVALIDOFFSET;
    }
}
