// PROFIenergy over record 0x80A0: the command a controller writes (kept per AR until its read), the
// answers of the module's mode table, and the mode the host's answer for the own entity sets. A mode
// change becomes a Status alarm (0x8310) of the entity.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

// Carries a PROFIenergy command from its write to its read. PnProfiEnergyIntake stores the command
// in the AR and, for the own entity, sets kSubmoduleFlagPeRequest and empties the answer buffer.
// The answer then comes either from that buffer, whose mode ApplyProfiEnergyMode takes over, or
// from HandleProfiEnergyCommand, which builds it from the mode table when the read finds the
// buffer empty. Both paths clear the flag, move m_nPeModeIndex and report through
// QueueProfiEnergyStatus.
constexpr uint16_t kBlockPeResponse = 0x0801;
constexpr uint32_t kPeRequestSize = 8;
constexpr uint32_t kPeRequestAt = 6;  // behind the request's BlockHeader
constexpr uint32_t kPeAnswerMax = 44;
constexpr uint16_t kUsiProfiEnergy = 0x8310;
constexpr uint32_t kPeHostModuleIdent = 0x000100FF;
constexpr uint32_t kPeOwnSubmoduleIdent = 2;
constexpr uint32_t kPeModeReady = 0;

enum : uint8_t {
    kStartPause = 1,
    kEndPause = 2,
    kQueryModes = 3,
    kPemStatus = 4,
    kPeIdentify = 5,
    kService6 = 6,
    kService7 = 7,
};

uint32_t Sum(const ProfiEnergyMode& m)
{
    return m.dwTimeToPause + m.dwTimeToOperate + m.dwMinimumStay;
}

}  // namespace

// Null gives false. ReadRecord repeats this test inline, so the two must change together, or a
// command would be taken here and its read sent down another path.
bool PnIsOwnPeEntity(const SubmoduleEntry* e)
{
    return e && e->m_wSlot == 0 && e->m_wSubslot == 1 && e->m_dwSubmoduleIdent == kPeOwnSubmoduleIdent;
}

SubmoduleEntry* PnFindPeEntity(CPnCm& cm, const PnRecordRequest& req)
{
    return PnIsDeviceAccessAr(req.pAr) ? req.pReal : req.pExpected;
}

// A non-zero result is the PNIO status of a refusal. Zero with *pbOwn false leaves the record to
// the host; zero with true means the module's own entity has taken the command.
uint32_t PnProfiEnergyIntake(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData,
                             bool* pbOwn)
{
    *pbOwn = false;
    ArEntry* ar = req.pAr;
    SubmoduleEntry* entity = PnFindPeEntity(cm, req);
    if (!ar || !entity) return 0;  // on to the host unchanged
    const bool own = PnIsOwnPeEntity(entity);
    if (!own && entity->m_dwModuleIdent != kPeHostModuleIdent) return PnioWriteStatus(kPnioRwAccessInvalidIndex, 1);
    if (own && (cm.m_dwCmFlags & kCmFlagProfiEnergyPending)) return PnioWriteStatus(kPnioRwStateConflict, 1);
    // Allocated before the command is stored, so a failure here leaves the AR's previous command
    // as it was.
    if (own && !ar->m_pPeResponse) {
        ar->m_pPeResponse = static_cast<uint8_t*>(cm.m_pStack->AllocMessage(kPeResponseCapacity));
        if (!ar->m_pPeResponse) return PnioWriteError(kPnioRwResourceUnavailable);
    }
    // The command: 8 bytes behind the BlockHeader, fewer of a shorter record, none below 7 bytes.
    if (cbData > kPeRequestAt) {
        if (!ar->m_pProfiEnergyRequest) {
            ar->m_pProfiEnergyRequest = static_cast<uint8_t*>(cm.m_pStack->AllocMessage(kPeRequestSize));
            if (!ar->m_pProfiEnergyRequest) return PnioWriteError(kPnioRwResourceUnavailable);
        }
        // A 14-byte record gives 8 command bytes and a 10-byte one gives 4. The buffer is zeroed
        // first, so the pause time at offset 4 then reads as 0 instead of a leftover of an earlier
        // command.
        const uint32_t cb = cbData - kPeRequestAt < kPeRequestSize ? cbData - kPeRequestAt : kPeRequestSize;
        std::memset(ar->m_pProfiEnergyRequest, 0, kPeRequestSize);
        std::memcpy(ar->m_pProfiEnergyRequest, pData + kPeRequestAt, cb);
    }
    if (own) {
        // An earlier answer must not be read as the answer to this command. With length 0,
        // ReadRecord falls back to HandleProfiEnergyCommand.
        std::memset(ar->m_pPeResponse, 0, kPeResponseCapacity);
        ar->m_nPeResponseLength = 0;
        entity->m_dwFlagWord |= kSubmoduleFlagPeRequest;
        *pbOwn = true;
    }
    return 0;
}

// The entity passed in may belong to an AR's expected configuration, so the owner is looked up in
// the real table by API, slot and subslot. With neither an owner nor pAr, nothing is queued.
void CPnCm::QueueProfiEnergyStatus(ArEntry* pAr, const SubmoduleEntry& entity)
{
    // The AR that owns the entity reports the mode; without an owner the AR that asked.
    SubmoduleEntry* real = PnFindSubmodule(m_pSubmodules, m_nSubmoduleCount, entity.m_dwApi, entity.m_wSlot,
                                           entity.m_wSubslot);
    ArEntry* owner = real && real->m_pOwnerAr ? real->m_pOwnerAr : pAr;
    if (owner) QueueSubmoduleEvent(owner, entity.m_wSlot, entity.m_wSubslot, kSubmoduleEventStatus, kUsiProfiEnergy, 0, 1);
}

uint32_t CPnCm::HandleProfiEnergyCommand(uint8_t* pOut, uint32_t cbOut, ArEntry* pAr, SubmoduleEntry* pEntity)
{
    if (!pAr || !pEntity || !pAr->m_pProfiEnergyRequest || cbOut < kPeAnswerMax) return 0;
    pEntity->m_dwFlagWord &= ~kSubmoduleFlagPeRequest;
    const uint8_t* rq = pAr->m_pProfiEnergyRequest;
    const uint8_t service = rq[0];
    const uint8_t modifier = rq[2];
    const uint32_t modes = m_nProfiEnergyModes < 2 ? m_nProfiEnergyModes : 2;
    if (pEntity->m_nPeModeIndex >= modes) pEntity->m_nPeModeIndex = kPeModeReady;
    std::memset(pOut, 0, kPeAnswerMax);
    // Bytes 0 to 5 stay free for the BlockHeader, which is written last because it needs the final
    // size.
    pOut[6] = service;
    pOut[7] = rq[1];
    pOut[8] = 1;
    pOut[9] = 1;
    uint8_t* body = pOut + 10;
    uint32_t size = 0;
    const ProfiEnergyMode& current = m_aProfiEnergyModes[pEntity->m_nPeModeIndex];
    switch (service) {
        case kStartPause: {
            const uint32_t pause = LoadBe32(rq + 4);
            uint16_t pick = kPeModeReady;
            // The last entry whose three times fit into the pause wins. With times 3000, 4000 and
            // 2000 in entry 1, a pause of 9000 picks it, while 8999 leaves entry 0.
            for (uint16_t i = 1; i < modes; ++i)
                if (Sum(m_aProfiEnergyModes[i]) <= pause) pick = i;
            pEntity->m_nPeModeIndex = pick;
            QueueProfiEnergyStatus(pAr, *pEntity);
            const ProfiEnergyMode& m = m_aProfiEnergyModes[pick];
            body[0] = m.bModeId;
            if (modifier == 0) {
                size = 12;
            } else if (modifier == 1) {
                pOut[9] = 2;
                StoreBe32(body + 2, m.dwTimeToPause);
                StoreBe32(body + 6, m.dwTimeToOperate);
                StoreBe32(body + 10, m.dwMinimumStay);
                size = 24;
            }
            break;
        }
        case kEndPause:
            if (modifier != 0) break;
            // current still refers to the mode being left, so the answer carries that mode's time
            // to operate.
            StoreBe32(body, current.dwTimeToOperate);
            pEntity->m_nPeModeIndex = kPeModeReady;
            QueueProfiEnergyStatus(pAr, *pEntity);
            size = 14;
            break;
        case kQueryModes:
            if (modifier == 1) {
                body[0] = uint8_t(modes);
                for (uint32_t i = 0; i < modes; ++i) body[1 + i] = m_aProfiEnergyModes[i].bModeId;
                // 10 bytes in front, the count byte and one id per mode, rounded up to even: two
                // modes make 13 and give 14, one mode gives 12.
                size = (11 + modes + 1) & ~1u;
            } else if (modifier == 2) {
                pOut[9] = 2;
                size = 10;
                for (uint32_t i = 0; i < modes; ++i) {
                    const ProfiEnergyMode& m = m_aProfiEnergyModes[i];
                    if (m.bModeId != rq[4]) continue;
                    body[0] = m.bModeId;
                    body[1] = 1;
                    StoreBe32(body + 2, Sum(m));
                    StoreBe32(body + 6, m.dwTimeToPause);
                    StoreBe32(body + 10, m.dwTimeToOperate);
                    StoreBe32(body + 14, m.dwMinimumStay);
                    StoreBe32(body + 18, 0xFFFFFFFFu);
                    // The written fields end at byte 32; the last 12 bytes are zeros from the
                    // memset above.
                    size = 44;
                    break;
                }
            }
            break;
        case kPemStatus:
            if (modifier > 1) break;
            body[0] = body[1] = current.bModeId;
            StoreBe32(body + 2, current.bModeId == 0xFF ? 0 : current.dwTimeToOperate);
            if (modifier == 1) {
                pOut[9] = 2;
                StoreBe32(body + 6, current.bModeId == 0xFF ? 0 : current.dwTimeToOperate);
            }
            size = modifier == 0 ? 32 : 36;
            break;
        case kPeIdentify:
            if (modifier != 0) break;
            body[0] = 7;
            for (uint8_t i = 0; i < 7; ++i) body[1 + i] = uint8_t(i + 1);
            size = 18;
            break;
        case kService6:
            if (modifier != 0) break;
            body[0] = 1;
            body[1] = 2;
            size = 12;
            break;
        case kService7:
            if (modifier != 0) break;
            body[0] = 1;
            body[1] = 3;
            body[2] = 1;
            body[3] = 2;
            body[4] = 2;
            body[5] = 1;
            StoreBe32(body + 6, 2000);
            size = 20;
            break;
        default:
            break;
    }
    // A service or modifier without an answer ends here. The buffer is cleared again because the
    // service bytes are already in it, and ReadRecord then answers with length 0.
    if (!size) {
        std::memset(pOut, 0, kPeAnswerMax);
        return 0;
    }
    PnPutBlockHeader(pOut, kBlockPeResponse, uint16_t(size));
    return size;
}

void CPnCm::ApplyProfiEnergyMode(ArEntry* pAr)
{
    if (!pAr || !pAr->m_pPeResponse) return;
    SubmoduleEntry* table = PnIsDeviceAccessAr(pAr) ? m_pSubmodules : pAr->m_pExpectedSubmodules;
    const uint32_t count = PnIsDeviceAccessAr(pAr) ? m_nSubmoduleCount : pAr->m_nExpectedCount;
    SubmoduleEntry* entity = nullptr;
    for (uint32_t i = 0; table && i < count && !entity; ++i)
        if (table[i].m_dwFlagWord & kSubmoduleFlagPeRequest) entity = &table[i];
    if (!entity) return;
    // Cleared before the answer is checked, so a short or failed answer also ends the request and
    // cannot be applied by a later call.
    entity->m_dwFlagWord &= ~kSubmoduleFlagPeRequest;
    const uint8_t* a = pAr->m_pPeResponse;
    const uint32_t cb = pAr->m_nPeResponseLength;
    // An error answer (DSI 0xFF) changes nothing.
    if (cb < 10 || a[9] == 0xFF) return;
    if (a[6] == kStartPause) {
        // Byte 10 needs an answer of at least 11 bytes and is used as a table index, hence the
        // bounds: with two modes, 0 and 1 are taken and 2 keeps the old index.
        if (cb > 10 && a[10] < m_nProfiEnergyModes && a[10] < 2) entity->m_nPeModeIndex = a[10];
    } else if (a[6] == kEndPause) {
        entity->m_nPeModeIndex = kPeModeReady;
    } else {
        return;
    }
    QueueProfiEnergyStatus(pAr, *entity);
}
