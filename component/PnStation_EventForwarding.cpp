// Event forwarding of the gateway device: the partner station's diagnosis entries are read (0xF82A)
// while it reports new events, become submodule events of the ARs that expect the submodules marked
// for the partner, and are acknowledged with a 0xF82B write.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint16_t kInvokeEventForwarding = 0x1254;
constexpr uint32_t kGroupDiagnosisRead = 0xF82A;
constexpr uint32_t kGroupDiagnosisCleared = 0xF82B;
constexpr uint32_t kForwardedEntries = 25;
constexpr uint32_t kEntrySize = 48;
constexpr uint32_t kFlagForwarded = 0x80000000u;
constexpr uint16_t kAppearMask = 0x1800;
constexpr uint16_t kAppearing = 0x0800;

bool SameAddr(const HuxAddr& a, const HuxAddr& b)
{
    return std::memcmp(a.netId.b, b.netId.b, sizeof a.netId.b) == 0 && a.port == b.port;
}

}  // namespace

void CPnStation::RequestPartnerEvents(CPnCm* pCm)
{
    if (!pCm || m_wDeviceId != kCmRecordRouteDeviceId) return;
    if (!(m_wStateFlags & kStationStateNewEvents) || (m_wStateFlags & kStationStateForwarding)) return;
    // Pending before the send: the partner may answer inside it.
    m_wStateFlags |= kStationStateForwarding;
    if (ZemReadReq(pCm->m_RecordRoute, uint32_t(kInvokeEventForwarding) << 16, kGroupDiagnosisRead,
                   kForwardedEntries, kForwardedEntries * kEntrySize) != 0)
        m_wStateFlags &= uint16_t(~kStationStateForwarding);
}

void CPnStation::ImportPartnerEvents(const HuxAddr& source, uint32_t result, uint32_t length, const uint8_t* data)
{
    // Only the answer to our own read, from the partner it went to.
    if (!(m_wStateFlags & kStationStateForwarding)) return;
    const CPnCm* partner = nullptr;
    for (uint16_t c = 0; m_ppCm && c < m_nCm && !partner; ++c)
        if (m_ppCm[c] && SameAddr(m_ppCm[c]->m_RecordRoute, source)) partner = m_ppCm[c];
    if (!partner) return;
    if (result != 0 || !data) {
        m_wStateFlags &= uint16_t(~kStationStateForwarding);
        return;
    }
    // Whole entries only; a trailing part of one is not read.
    for (uint32_t at = 0; at + kEntrySize <= length; at += kEntrySize) {
        const uint8_t* e = data + at;
        const uint16_t slot = LoadLe16(e + 12), subslot = LoadLe16(e + 14), kind = LoadLe16(e + 16);
        const uint16_t usi = LoadBe16(e + 20), word = LoadLe16(e + 24), props = LoadLe16(e + 28);
        const uint32_t appearing = (props & kAppearMask) == kAppearing ? 1 : 0;
        for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
            CPnCm* cm = m_ppCm[c];
            if (!cm || !cm->m_pArs || !cm->m_nArCount) continue;
            bool marked = false;
            for (uint16_t i = 0; cm->m_pSubmodules && i < cm->m_nSubmoduleCount && !marked; ++i) {
                const SubmoduleEntry& r = cm->m_pSubmodules[i];
                marked = r.m_wSlot == slot && r.m_wSubslot == subslot && (r.m_dwFlagWord & kFlagForwarded);
            }
            if (!marked) continue;
            for (uint16_t a = 0; a < cm->m_nArCount; ++a) {
                ArEntry& ar = cm->m_pArs[a];
                if (ar.m_pInputCrs && ar.m_pOutputCrs)
                    cm->QueueSubmoduleEvent(&ar, slot, subslot, kind, usi, word, appearing);
            }
        }
    }
    ZemWriteReq(source, uint32_t(kInvokeEventForwarding) << 16, kGroupDiagnosisCleared, 0, 0, nullptr);
}
