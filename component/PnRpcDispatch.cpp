/*
 * Chooses the activity for one RPC PDU in falling order of preference. Any operation but the
 * implicit read goes to the station's own look-up. An implicit read searches the end of the
 * activity list for an entry serving the call, then for a free one, and last takes over a stalled
 * one. That takeover ends the old call, so a selection can change an activity's state.
 */
#include "component/PnRpcDispatch.h"
#include <cstring>
#include "cm/PnRpcActivity.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

using namespace pnrpc;

CPnRpcActivity* PnSelectRpcActivity(CPnStation* pStation, const uint8_t* frame, uint32_t length, bool bLastOnly)
{
    if (!pStation || !frame || length < kFrameBody || !pStation->m_ppRpcActivities) return nullptr;
    const uint8_t* h = frame + kFrameHeader;
    uint16_t opnum;
    std::memcpy(&opnum, h + kOpnum, 2);
    const uint16_t source = LoadBe16(frame + kFrameUdpSource);
    const uint16_t destination = LoadBe16(frame + kFrameUdpDestination);
    if (opnum != kOpnumReadImplicit)
        return pStation->FindRpcActivityForFrame(h, length - kFrameHeader, source, destination);

    const uint16_t count = pStation->m_nRpcActivities;
    uint16_t n = pStation->m_pStack ? pStation->m_pStack->m_nImplicitReadActivities : 1;
    if (count == 0) return nullptr;
    // Keeps count - n from going below zero: with 3 activities and n = 4, n becomes 3 and the
    // search starts at index 0.
    if (n > count) n = count;
    CPnRpcActivity** list = pStation->m_ppRpcActivities;
    if (bLastOnly) {
        CPnRpcActivity* a = list[count - 1];
        return a && !a->IsBusy(nullptr) ? a : nullptr;
    }
    const uint16_t local = Swap16(destination);
    const uint16_t peer = Swap16(source);
    // The whole range is searched for the serving activity before any idle one is considered, so a
    // call in progress stays where it is.
    for (uint16_t i = uint16_t(count - n); i < count; ++i)
        if (list[i] && list[i]->ServesCall(local, peer, h + kInterface, h + kObject, h + kActivity)) return list[i];
    // An activity in the middle of another call's fragments is not idle.
    for (uint16_t i = uint16_t(count - n); i < count; ++i)
        if (list[i] && !list[i]->IsBusy(nullptr) && !list[i]->m_dwInProgress) return list[i];
    // Only a request can start a call, so no other packet type may end a stalled one.
    if (h[kPacketType] != kRequest) return nullptr;
    return PnTakeStalledActivity(list, uint16_t(count - n), count, local, h + kInterface, h + kObject);
}

CPnRpcActivity* PnTakeStalledActivity(CPnRpcActivity* const* list, uint16_t from, uint16_t to, uint16_t localPort,
                                      const uint8_t* interfaceUuid, const uint8_t* objectUuid)
{
    CPnRpcActivity* oldest = nullptr;
    int32_t oldestLeft = 0;
    for (uint16_t i = from; list && i < to; ++i) {
        CPnRpcActivity* a = list[i];
        int32_t left = 0;
        if (!a || !a->HoldsUnfinishedReceive(&left)) continue;
        if (std::memcmp(a->m_abInterfaceUuid, interfaceUuid, 16) != 0 ||
            std::memcmp(a->m_abObjectUuid, objectUuid, 16) != 0)
            continue;
        if (localPort != Swap16(kWellKnownPort) && localPort != a->m_wOwnUdpPort) continue;
        // The smallest value left wins: of 300, 120 and 120 the second entry is taken, as a tie
        // keeps the earlier one.
        if (!oldest || left < oldestLeft) {
            oldest = a;
            oldestLeft = left;
        }
    }
    if (oldest) oldest->EndCall();
    return oldest;
}
