// The controller's record requests: single reads and writes of an AR, the start-up records in the order
// of their walk (one per request, or packed into one WriteMultiple), and the check of the device's
// record response header.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmResponder.h"
#include "cm/PnCmStatistics.h"
#include "cm/PnModuleDiffEntry.h"
#include "cm/PnRecordRequestState.h"
#include "cm/PnRpcActivity.h"
#include "cm/PnRsiFrame.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "platform/QvOsSys.h"

namespace {

constexpr uint16_t kBlockReadReq = 0x0009;
constexpr uint16_t kBlockWriteReq = 0x0008;
constexpr uint32_t kRecordHeader = 64;
constexpr uint32_t kRpcReadMaximum = 62346 - kCmNdrHeaderSize;
constexpr uint32_t kRpcPortionLimit = 62304;
constexpr uint32_t kRsiHeader = 4;
constexpr uint32_t kRsiReadMaximum = 64432 - kRsiHeader;
constexpr uint32_t kRsiPortionLimit = 64496;
constexpr uint32_t kE041ReadLength = 64428;
constexpr uint16_t kIndexE041 = 0xE041;
// The start-up record walk's counter and phases that decide between the RSI write opnums.
constexpr uint16_t kStepCounterParameters = 5;
constexpr uint16_t kWriteMultipleFlag = 0x10;  // device station flag: start-up records as one WriteMultiple
constexpr uint16_t kIndexOwnRecords = 0x1000;
constexpr uint16_t kIndexIrData = 0x8030;
constexpr uint32_t kConfigRecordHeader = 8;
constexpr uint32_t kIrBlockSize = 28;
const uint8_t kZeroBlock[28] = {};
constexpr uint16_t kInterfaceFlag8200 = 0x200;
// The ring port subslots of a PDev table entry.
constexpr uint32_t kPdevEntrySubslotA = 3;
constexpr uint32_t kPdevEntrySubslotB = 4;
// Response header fields (as in the request: behind the sequence number and the ARUUID).
constexpr uint32_t kResApi = 24;
constexpr uint32_t kResSlot = 28;
constexpr uint32_t kResSubslot = 30;
constexpr uint32_t kResIndex = 34;
constexpr uint32_t kResDataLength = 36;

// The start-up record walk's steps.
enum : uint16_t {
    kStepMrpAdjust = 0,
    kStepInterfaceAdjust,
    kStepIrData,
    kStepSyncData,
    kStepTimeSync,
    kStepUnused,
    kStepIsochronous,
    kStepSnmp,
    kStepPortCheck,
    kStepPortAdjust,
    kStepPortMrp,
    kStepSubmodules,
    kStepDone,
};

// The record block of a submodule's own start-up records: each an 8-byte header (index, data length,
// reserved, second length) and the two data parts behind it.
struct OwnRecord {
    uint16_t index;
    const uint8_t* data;
    uint32_t cbData;
};

bool FindOwnRecord(const SubmoduleEntry& s, uint16_t which, OwnRecord* out)
{
    if (!s.m_pStartupRecords || which >= s.m_nStartupRecordCount) return false;
    CBoundedReader r(s.m_pStartupRecords, s.m_wStartupRecordLength);
    for (uint16_t i = 0;; ++i) {
        const uint8_t* h = r.Take(kConfigRecordHeader);
        if (!h) return false;
        const uint32_t cb = uint32_t(LoadLe16(h + 2)) + LoadLe16(h + 6);
        const uint8_t* data = r.Take(cb);
        if (!data) return false;
        if (i == which) {
            *out = {LoadLe16(h), data, cb};
            return true;
        }
    }
}

// Whether the start-up record walk has a record left, the walk itself left as it stands.
bool StartupRecordsLeft(CPnCm* cm, ArEntry* pAr, SubmoduleEntry* pSubmodule)
{
    PnRecordRequestState* rec = PnRecordState(pAr->m_pRecordRequest);
    const PnRecordRequestState saved = *rec;
    uint16_t index = 0;
    const bool left = cm->GetNextPlugRecordIndex(pAr, pSubmodule, &index) == 0;
    *rec = saved;
    return left;
}

bool IsPortSubmodule(const SubmoduleEntry& s)
{
    return (s.m_wKind & kSubmoduleKindPort) != 0;
}

}  // namespace

uint32_t CPnCm::SendRecordRequest(ArEntry* pAr, uint32_t bWrite, const PnRecordTarget& t)
{
    if (!pAr || !pAr->m_pRecordRequest || !m_pStation) return 0;
    const uint32_t cbData = bWrite ? t.cbLength : 0;
    if (bWrite && cbData && !t.pData) return 0;
    PnCmRequest request;
    if (!BeginRequest(pAr, kRecordHeader + cbData, false, &request)) return 0;
    const bool rsi = request.kind == kCmTransportRsi;
    PnRecordRequestState* rec = PnRecordState(pAr->m_pRecordRequest);
    const uint32_t readMaximum = rsi ? kRsiReadMaximum : kRpcReadMaximum;
    const uint32_t cb =
        WriteRecordHeader(pAr, bWrite, t, bWrite ? t.cbLength : (t.cbLength ? t.cbLength : readMaximum), request.pArgs);
    if (bWrite && cbData) std::memcpy(request.pArgs + cb, t.pData, cbData);
    // Over RSI a write announces its own length as the largest answer.
    if (!SendRequestBody(request, bWrite ? kCmOpWrite : kCmOpRead, cb + cbData, bWrite && rsi ? cb + cbData : 0))
        return 0;
    rec->dwApi = t.dwApi;
    rec->wSlot = t.wSlot;
    rec->wSubslot = t.wSubslot;
    rec->wIndex = t.wIndex;
    PnCmCount(m_pStation, bWrite ? kCmCountWrites : kCmCountReads);
    return 1;
}

uint32_t CPnCm::WriteRecordHeader(ArEntry* pAr, uint32_t bWrite, const PnRecordTarget& t, uint32_t recordLength,
                                  uint8_t* pOut)
{
    // Without an AR (the device start-up's implicit read) the ARUUID is nil.
    static const uint8_t kNilUuid[16] = {};
    uint16_t& sequence = pAr ? PnRecordState(pAr->m_pRecordRequest)->wSequence : m_wStartupSequence;
    CBoundedWriter w(pOut, kRecordHeader);
    w.Be16(bWrite ? kBlockWriteReq : kBlockReadReq);
    w.Be16(60);
    w.U8(1);
    w.U8(0);
    w.Be16(sequence++);
    w.Bytes(pAr ? pAr->m_ARUUID : kNilUuid, 16);
    w.Be32(t.dwApi);
    w.Be16(t.wSlot);
    w.Be16(t.wSubslot);
    w.Be16(0);
    w.Be16(t.wIndex);
    w.Be32(recordLength);
    w.Fill(0, 24);
    return kRecordHeader;
}

uint32_t CPnCm::CheckRecordResponseHeader(ArEntry* pAr, uint32_t blockLength, uint32_t dataLength, const uint8_t* block,
                                          uint16_t operation, PnioStatus* pStatus)
{
    const uint16_t type = LoadBe16(block);
    if (type != kBlockReadResHeader && type != kBlockWriteResHeader) return 0;
    const bool read = type == kBlockReadResHeader;
    auto fail = [&](uint8_t code) {
        PnioSetStatus(pStatus, read ? kPnioErrRead : kPnioErrWrite, kPnioDecodePnioRw, read ? 0xA0 : 0xA1, code);
        return 1u;
    };
    if (blockLength != 60) return fail(1);
    if (dataLength < kRecordHeader) return fail(1);
    if (block[4] != 1) return fail(2);
    if (block[5] != 0) return fail(3);
    if (!read && LoadBe16(block + kResIndex) == kIndexWriteMultiple) return 0;
    if (read && uint64_t(dataLength) != uint64_t(blockLength) + 4 + LoadBe32(block + kResDataLength)) return fail(0x0A);
    uint32_t api;
    uint16_t slot, subslot, index;
    if (!pAr && operation == kCmOperationReadImplicit) {
        api = m_dwStartupReadApi;
        slot = m_wStartupReadSlot;
        subslot = m_wStartupReadSubslot;
        index = m_wStartupReadIndex;
    } else if (pAr && pAr->m_pRecordRequest) {
        const PnRecordRequestState* rec = PnRecordState(pAr->m_pRecordRequest);
        api = rec->dwApi;
        slot = rec->wSlot;
        subslot = rec->wSubslot;
        index = rec->wIndex;
    } else {
        return fail(6);
    }
    if (LoadBe32(block + kResApi) != api) return fail(6);
    if (LoadBe16(block + kResSlot) != slot) return fail(7);
    if (LoadBe16(block + kResSubslot) != subslot) return fail(8);
    if (LoadBe16(block + kResIndex) != index) return fail(9);
    return 0;
}

uint32_t CPnCm::GetNextPlugRecordIndex(ArEntry* pAr, SubmoduleEntry* pSubmodule, uint16_t* pIndex)
{
    if (!pAr || !pAr->m_pRecordRequest || !pIndex || !m_pStation) return 1;
    PnRecordRequestState* rec = PnRecordState(pAr->m_pRecordRequest);
    if (rec->wResumeIndex) {
        const uint16_t resume = rec->wResumeIndex;
        rec->wResumeIndex = 0;
        if (resume == kResumeWalkEnded) return 1;  // the walk has started over already
        *pIndex = resume;
        return 0;
    }
    CPnStation* device = m_pStation;
    const uint16_t kind = device->m_nOperatingKind;
    const SubmoduleEntry* interface = FindInterfaceEntry();
    const uint16_t options = interface && interface->m_pInterfaceBlock1 ? LoadLe16(interface->m_pInterfaceBlock1) : 0;
    bool anyPort = false;
    for (uint16_t i = 0; i < m_nSubmoduleCount; ++i) anyPort = anyPort || IsPortSubmodule(m_pSubmodules[i]);
    if (pSubmodule || !anyPort) {
        if (rec->nStep < kStepPortCheck) rec->nStep = kStepSubmodules, rec->nPosition = 0;
        if (pSubmodule && rec->nStep == kStepSubmodules && rec->byPhase == 0)
            rec->nPosition = uint16_t(pSubmodule - m_pSubmodules);
    }
    // A PDev table entry (domain, role, port, two ring port subslots) with MRP, or one naming the port.
    auto mrpEntry = [&](uint16_t subslot, bool anyRole) {
        for (uint16_t p = 0; m_pPdevPorts && p < m_nPdevPortCount; ++p) {
            const PdevPortEntry& e = m_pPdevPorts[p];
            if (subslot && e.awValues[kPdevEntrySubslotA] != subslot && e.awValues[kPdevEntrySubslotB] != subslot)
                continue;
            if (anyRole || e.awValues[1] != 0) return true;
        }
        return false;
    };
    // The n-th port submodule of the real table.
    auto port = [&](uint16_t n) -> SubmoduleEntry* {
        for (uint16_t i = 0; i < m_nSubmoduleCount; ++i)
            if (IsPortSubmodule(m_pSubmodules[i]) && n-- == 0) return &m_pSubmodules[i];
        return nullptr;
    };

    while (rec->nStep < kStepDone) {
        const uint16_t step = rec->nStep;
        if (step < kStepPortCheck) {
            ++rec->nStep;
            uint16_t index = 0;
            if (step == kStepMrpAdjust && interface && mrpEntry(0, false)) index = 0x8051;
            if (step == kStepInterfaceAdjust && interface && mrpEntry(0, true)) index = 0x8052;
            if (step == kStepIrData && kind == 2) index = 0x802C;
            if (step == kStepSyncData && kind == 2) index = 0x802D;
            if (step == kStepTimeSync && m_pStack->HasTerminalNameService()) index = 0x80F5;
            if (step == kStepIsochronous && kind >= 5 && kind <= 7) index = 0x80F2;
            if (step == kStepSnmp && interface && (interface->m_dwFlagWord & kInterfaceFlag8200)) index = 0x8200;
            if (step == kStepUnused) index = 0;
            if (step + 1 == kStepPortCheck) rec->nPosition = 0, rec->byPhase = 3;
            if (index) {
                *pIndex = index;
                return 0;
            }
            continue;
        }
        if (step < kStepSubmodules) {
            SubmoduleEntry* p = port(rec->nPosition);
            if (!p || (pSubmodule && p != pSubmodule)) {
                if (!p) {
                    rec->nStep = kStepSubmodules;
                    rec->nPosition = 0;
                    rec->byPhase = 0;
                } else {
                    ++rec->nPosition;
                }
                continue;
            }
            uint16_t index = 0;
            if (step == kStepPortCheck && p->m_pPortBlock) index = 0x802B;
            if (step == kStepPortAdjust && (kind == 2 || (options & 0x18))) index = 0x802F;
            if (step == kStepPortMrp && mrpEntry(p->m_wSubslot, false)) index = 0x8053;
            // Steps 8-10 repeat per port.
            if (step == kStepPortMrp) {
                rec->nStep = kStepPortCheck;
                ++rec->nPosition;
            } else {
                ++rec->nStep;
            }
            if (index) {
                rec->wPortSubslot = p->m_wSubslot;
                *pIndex = index;
                return 0;
            }
            continue;
        }
        // Step 11: the submodules' own records, then their IR data.
        rec->byPhase = 2;
        if (rec->nPosition >= m_nSubmoduleCount || (pSubmodule && &m_pSubmodules[rec->nPosition] != pSubmodule)) {
            rec->nStep = kStepDone;
            break;
        }
        SubmoduleEntry& s = m_pSubmodules[rec->nPosition];
        if (rec->nRecordCursor < s.m_nStartupRecordCount) {
            *pIndex = kIndexOwnRecords;
            return 0;
        }
        const bool irData = kind == 2 && s.m_pExtraBlock && !rec->bIrDone &&
                            std::memcmp(s.m_pExtraBlock, kZeroBlock, kIrBlockSize) != 0;
        if (irData) {
            rec->bIrDone = 1;
            *pIndex = kIndexIrData;
            return 0;
        }
        rec->bIrDone = 0;
        rec->nRecordCursor = 0;
        ++rec->nPosition;
        if (pSubmodule) rec->nStep = kStepDone;
    }
    // Nothing left: the walk starts over next time.
    rec->nStep = 0;
    rec->nPosition = 0;
    rec->nRecordCursor = 0;
    rec->byPhase = 0;
    return 1;
}

// Whether the AR's ModuleDiff list keeps a PDev record from the submodule: listed with a ModuleState
// other than proper, or locked by another controller.
bool CPnCm::IsPdevRecordBlocked(const ArEntry* pAr, const SubmoduleEntry* pSubmodule) const
{
    for (uint16_t i = 0; pAr->m_pModuleDiff && i < pAr->m_nModuleDiffCount; ++i) {
        const uint8_t* e = pAr->m_pModuleDiff + i * kModuleDiffEntrySize;
        if (LoadLe16(e + kModuleDiffSlot) != pSubmodule->m_wSlot ||
            LoadLe16(e + kModuleDiffSubslot) != pSubmodule->m_wSubslot)
            continue;
        const uint16_t state = LoadBe16(e + kModuleDiffSubmoduleState);
        if (LoadBe16(e + kModuleDiffState) != kModuleStateProper) return true;
        if ((state & 0x8000) && ((state >> 7) & 0xF) == 3) return true;
    }
    return false;
}

void CPnCm::ReplaceStartupRecord(const PnRecordTarget& t)
{
    if (!t.pData) return;
    for (uint32_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i) {
        SubmoduleEntry& s = m_pSubmodules[i];
        if (s.m_dwApi != t.dwApi || s.m_wSlot != t.wSlot || s.m_wSubslot != t.wSubslot) continue;
        OwnRecord r;
        for (uint16_t k = 0; FindOwnRecord(s, k, &r); ++k) {
            // The same length only: the stored block keeps its layout, and the copy stays inside it.
            if (r.index != t.wIndex || r.cbData != t.cbLength) continue;
            if (!s.m_pConfiguredRecords) {
                s.m_pConfiguredRecords = static_cast<uint8_t*>(QvMemAllocate(s.m_wStartupRecordLength, this, __LINE__));
                if (!s.m_pConfiguredRecords) return;  // the records stay as configured
                std::memcpy(s.m_pConfiguredRecords, s.m_pStartupRecords, s.m_wStartupRecordLength);
            }
            std::memcpy(s.m_pStartupRecords + (r.data - s.m_pStartupRecords), t.pData, r.cbData);
        }
    }
}

int32_t CPnCm::ProduceStartupRecord(ArEntry* pAr, uint16_t index, uint8_t* pOut, uint32_t cbOut,
                                    PnRecordTarget* pTarget)
{
    PnRecordRequestState* rec = PnRecordState(pAr->m_pRecordRequest);
    if (index == kIndexOwnRecords) {
        if (rec->nPosition >= m_nSubmoduleCount) return 0;
        SubmoduleEntry& s = m_pSubmodules[rec->nPosition];
        OwnRecord r;
        if (!FindOwnRecord(s, rec->nRecordCursor, &r)) {
            rec->nRecordCursor = s.m_nStartupRecordCount;
            return 0;
        }
        if (IsSubmoduleListed(pAr, &s)) {
            ++rec->nRecordCursor;
            return 0;
        }
        if (r.cbData > cbOut) return -1;
        ++rec->nRecordCursor;
        ++rec->nWritten;
        std::memcpy(pOut, r.data, r.cbData);
        *pTarget = {s.m_dwApi, s.m_wSlot, s.m_wSubslot, r.index, uint16_t(r.cbData), pOut};
        return int32_t(r.cbData);
    }
    // PDev records come from the read service (PDIRData from the controller's own plan): per-port
    // records for the port of the walk, 0x8030 for the current submodule, the others for the interface
    // submodule.
    const SubmoduleEntry* target = FindInterfaceEntry();
    if (index == 0x802B || index == 0x802F || index == 0x8053) {
        target = nullptr;
        for (uint16_t i = 0; i < m_nSubmoduleCount && !target; ++i)
            if (IsPortSubmodule(m_pSubmodules[i]) && m_pSubmodules[i].m_wSubslot == rec->wPortSubslot)
                target = &m_pSubmodules[i];
    } else if (index == kIndexIrData) {
        target = rec->nPosition < m_nSubmoduleCount ? &m_pSubmodules[rec->nPosition] : nullptr;
    }
    if (!target || IsPdevRecordBlocked(pAr, target)) return 0;
    uint8_t header[kRecordHeader] = {};
    const PnRecordTarget t = {target->m_dwApi, target->m_wSlot, target->m_wSubslot, index, 0, nullptr};
    const uint16_t sequence = rec->wSequence;
    WriteRecordHeader(pAr, 1, t, 0, header);
    rec->wSequence = sequence;
    uint32_t cbData = 0;
    bool overflow = false;
    if (ReadRecord(header, nullptr, &cbData, nullptr, kCmOperationRead, 0, pOut, cbOut) != 0 || cbData == 0) {
        overflow = cbData == 0 && cbOut < kRecordHeader;
        return overflow ? -1 : 0;
    }
    *pTarget = {t.dwApi, t.wSlot, t.wSubslot, index, uint16_t(cbData), pOut};
    return int32_t(cbData);
}

uint32_t CPnCm::SendStartupRecords(ArEntry* pAr, uint16_t firstIndex)
{
    if (!pAr || !pAr->m_pRecordRequest || !m_pStation) return kStartupRecordsFailed;
    const bool rsi = (pAr->m_dwFlags & kArFlagRsi) != 0;
    // Over RSI the portion stays in the service buffer, frame image and RspMaxLength included.
    const uint32_t limit =
        rsi ? kRsiPortionLimit - pnrsi::kFrameImage - kRsiHeader : kRpcPortionLimit - kCmNdrHeaderSize;
    PnCmRequest request;
    if (!BeginRequest(pAr, limit, false, &request)) return kStartupRecordsFailed;
    uint8_t* blocks = request.pArgs;
    PnRecordRequestState* rec = PnRecordState(pAr->m_pRecordRequest);
    // The plug sequence writes the records of its one submodule; a single record of it goes as a plain
    // write, not wrapped in a WriteMultiple.
    SubmoduleEntry* plugged = PlugSubmodule(pAr);
    const bool multiple =
        (m_pStation->m_wStationFlags & kWriteMultipleFlag) != 0 && !(plugged && plugged->m_nStartupRecordCount == 1);
    // The RSI opnum: 9 ends the parameterisation, 8 more is to come.
    auto send = [&](uint32_t cbArgs) {
        uint8_t opnum = kCmOpWrite;
        if (rsi) {
            opnum = kCmOpRsiWrite;
            if (rec->wResumeIndex == kResumeWalkEnded) {
                // This portion reached the walk's end: it ends the parameterisation.
            } else if (!multiple) {
                if (rec->nStep < kStepCounterParameters || (rec->nStep == kStepCounterParameters && rec->nTotal))
                    opnum = kCmOpRsiWriteMore;
                else if (rec->byPhase == 1 || rec->byPhase == 2)
                    opnum = StartupRecordsLeft(this, pAr, plugged) ? kCmOpRsiWriteMore : kCmOpRsiWrite;
            } else if (rec->wResumeIndex) {
                opnum = kCmOpRsiWriteMore;  // a full portion: the parameterisation goes on in the next one
            }
            // Over RSI the device's notification and the 0xE041 read take the place of PrmEnd.
            pAr->m_dwFlags |= kArFlagPrmEndByRead;
        }
        return SendRequestBody(request, opnum, cbArgs, rsi ? cbArgs : 0) != 0;
    };

    if (!multiple) {
        PnRecordTarget t = {};
        const int32_t cb =
            PacksInContainer(pAr, firstIndex)
                ? ProduceRecordContainer(pAr, plugged, firstIndex, blocks + kRecordHeader, limit - kRecordHeader, &t)
                : ProduceStartupRecord(pAr, firstIndex, blocks + kRecordHeader, limit - kRecordHeader, &t);
        if (cb < 0) return kStartupRecordsFailed;  // a record that no request can carry
        if (cb == 0) return kStartupRecordsNone;
        WriteRecordHeader(pAr, 1, t, uint32_t(cb), blocks);
        if (!send(kRecordHeader + uint32_t(cb))) return kStartupRecordsFailed;
        rec->dwApi = t.dwApi, rec->wSlot = t.wSlot, rec->wSubslot = t.wSubslot, rec->wIndex = t.wIndex;
        PnCmCount(m_pStation, kCmCountWrites);
        return kStartupRecordsSent;
    }

    // One IODWriteReq for 0xE040 holding one IODWriteReq per record, each padded to four bytes.
    uint32_t used = kRecordHeader;
    uint32_t records = 0;
    uint16_t index = firstIndex;
    for (;;) {
        if (limit - used < kRecordHeader) {
            rec->wResumeIndex = index;
            break;
        }
        PnRecordTarget t = {};
        uint8_t* inner = blocks + used;
        const bool container = PacksInContainer(pAr, index);
        const uint32_t room = limit - used - kRecordHeader;
        const int32_t cb = container ? ProduceRecordContainer(pAr, plugged, index, inner + kRecordHeader, room, &t)
                                     : ProduceStartupRecord(pAr, index, inner + kRecordHeader, room, &t);
        if (cb < 0) {
            if (records == 0) return kStartupRecordsFailed;
            rec->wResumeIndex = index;
            break;
        }
        if (cb > 0) {
            WriteRecordHeader(pAr, 1, t, uint32_t(cb), inner);
            uint32_t padded = (uint32_t(cb) + 3) & ~3u;
            if (padded > limit - used - kRecordHeader) padded = uint32_t(cb);
            std::memset(inner + kRecordHeader + cb, 0, padded - uint32_t(cb));
            used += kRecordHeader + padded;
            ++records;
        }
        // A portion that reaches the walk's end says so to the next walk step: the walk has started over.
        if (GetNextPlugRecordIndex(pAr, plugged, &index)) {
            rec->wResumeIndex = kResumeWalkEnded;
            break;
        }
    }
    if (records == 0) return kStartupRecordsNone;
    const PnRecordTarget outer = {0, 0, 0, kIndexWriteMultiple, 0, nullptr};
    WriteRecordHeader(pAr, 1, outer, used - kRecordHeader, blocks);
    if (!send(used)) return kStartupRecordsFailed;
    rec->dwApi = 0, rec->wSlot = 0, rec->wSubslot = 0, rec->wIndex = kIndexWriteMultiple;
    PnCmCount(m_pStation, kCmCountWrites);
    return kStartupRecordsSent;
}

uint32_t CPnCm::SendReadE041(ArEntry* pAr, const SubmoduleEntry* pSubmodule)
{
    if (!pAr || !pAr->m_pRecordRequest || !(pAr->m_dwFlags & kArFlagRsi)) return 0;
    PnCmRequest request;
    if (!BeginRequest(pAr, kRecordHeader, false, &request)) return 0;
    const PnRecordTarget t = {pSubmodule ? pSubmodule->m_dwApi : 0, pSubmodule ? pSubmodule->m_wSlot : uint16_t(0),
                              pSubmodule ? pSubmodule->m_wSubslot : uint16_t(0), kIndexE041, 0, nullptr};
    const uint32_t cb = WriteRecordHeader(pAr, 0, t, kE041ReadLength, request.pArgs);
    if (!SendRequestBody(request, kCmOpReadNotification, cb)) return 0;
    PnRecordRequestState* rec = PnRecordState(pAr->m_pRecordRequest);
    rec->dwApi = t.dwApi, rec->wSlot = t.wSlot, rec->wSubslot = t.wSubslot, rec->wIndex = t.wIndex;
    PnCmCount(m_pStation, kCmCountReads);
    return 1;
}
