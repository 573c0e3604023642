// Confirmations of the station's own requests, routed by the invoke id's high half: registry answers
// (read-write confirmations), registry and IP-helper write results, event forwarding and terminal
// frames. The station server has already matched each answer to its sender and an outstanding request.
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationRegistry.h"
#include "platform/ResultCodes.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint16_t kInvokeIpHelperKind = 0x123A;
constexpr uint16_t kInvokeEventForwarding = 0x1254;
constexpr uint16_t kInvokeTerminalSettings = 0x1255;
constexpr uint16_t kInvokeTerminalFrame = 0x1256;
constexpr uint16_t kInvokeRecordCall = 0x1239;
constexpr uint16_t kInvokeRecordRead = 0x1238;
constexpr uint16_t kInvokeCoeRead = 0x123E;
constexpr uint16_t kInvokeCoeCountRead = 0x123F;
constexpr uint16_t kInvokeOwnCoeWrite = 0x124B;
constexpr uint16_t kInvokeOwnCoeRead = 0x124C;
constexpr uint32_t kInvokeRewriteBit = 0x80000000u;

}  // namespace

// In terminal mode a confirmation without kind takes the deferred invoke id (once).
static uint32_t EffectiveInvokeId(CPnStation& s, uint32_t invokeId)
{
    if ((invokeId >> 16) == 0 && s.m_pStack && (s.m_pStack->m_dwModeFlags & kPnModeTerminal) && s.m_nDeferredInvokeId) {
        invokeId = s.m_nDeferredInvokeId;
        s.m_nDeferredInvokeId = 0;
    }
    return invokeId;
}

QvResult CPnStation::ZemReadWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                     const void* data)
{
    (void)source;
    invokeId = EffectiveInvokeId(*this, invokeId);
    const uint16_t key = uint16_t(invokeId >> 16);
    if (PnFindRegistryKey(key)) ApplyRegistryAnswer(key, result, length, static_cast<const uint8_t*>(data));
    // Records tunnelled to the gateway's peer (0x1239) close their record state; a slave's answer to a
    // gateway call (0x124E) is kept for the call record's read.
    if (key == kInvokeRecordCall) CompleteRecordCall(invokeId, result, true, length, data);
    if (key == kInvokeKeyGatewayCall) CompleteGatewayCall(source, invokeId, result, length, data);
    return 0;
}

QvResult CPnStation::ZemWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result)
{
    (void)source;
    invokeId = EffectiveInvokeId(*this, invokeId);
    if (result == qv::ZEMERR_UNKNOWNCODE && (invokeId & kInvokeRewriteBit)) {
        PersistCurrentValue(uint16_t((invokeId >> 16) & 0x7FFF));
        return 0;
    }
    // The answer to a registry write may come while the request that wrote it is still open: that
    // request sees the count grow and answers with an error.
    if (result != 0 && !(invokeId & kInvokeRewriteBit) && PnFindRegistryKey(uint16_t(invokeId >> 16)))
        CountFailedStore(uint16_t(invokeId >> 16), result);
    switch (uint16_t(invokeId >> 16)) {
        case kInvokeIpHelperKind:
            if (m_wStationFlags3 & kStationFlags3IpHelperAnswer) {
                m_nIpHelperRetries = 0;
                m_nIpHelperTimer = 0;
            } else if (result == qv::ZEMERR_INVALIDPARM) {
                ++m_nIpHelperRetries;
            } else if (result == 0) {
                m_nIpHelperRetries = 0;
                m_nIpHelperTimer = 0;
            }
            break;
        case kRegKeySwVersion:
        case kRegKeyHwVersion:
        case kRegKeyOrderId:
        case kRegKeyDeviceType:
            BuildSystemDescription();
            if (m_pStack) m_pStack->m_dwModeFlags |= kPnModeRebuildLldp;
            break;
        case kRegKeyDefaultName:
            if (m_pStack) m_pStack->m_dwModeFlags |= kPnModeRebuildLldp;
            break;
        case kInvokeEventForwarding:
            m_wStateFlags &= uint16_t(~(kStationStateNewEvents | kStationStateForwarding));
            break;
        case kInvokeTerminalFrame:
            ++m_dwTerminalFramesConfirmed;
            break;
        case kInvokeRecordCall:
            CompleteRecordCall(invokeId, result, false);
            break;
        case kInvokeKeyCoeCall:
            CompleteGatewayCall(source, invokeId, result, 0, nullptr);
            break;
        case kInvokeOwnCoeWrite:
            CompleteOwnCoeAccess(kInvokeOwnCoeWrite, result, 0, nullptr);
            break;
        default:
            break;
    }
    return 0;
}

QvResult CPnStation::ZemReadCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                const void* data)
{
    // Diagnosis entries of a partner station (0x1254) become submodule events; terminal port settings
    // (0x1255) go to their entry; a record read from the host (0x1238) joins its held response; EtherCAT
    // object reads (0x123F, 0x123E) continue; own record 0x200F's read (0x124C) keeps its answer.
    invokeId = EffectiveInvokeId(*this, invokeId);
    if (uint16_t(invokeId >> 16) == kInvokeRecordRead) CompleteRecordRead(invokeId, result, length, data);
    if (uint16_t(invokeId >> 16) == kInvokeCoeRead || uint16_t(invokeId >> 16) == kInvokeCoeCountRead)
        ContinueCoeRead(source, invokeId, result, length, static_cast<const uint8_t*>(data));
    if (uint16_t(invokeId >> 16) == kInvokeOwnCoeRead)
        CompleteOwnCoeAccess(kInvokeOwnCoeRead, result, length, static_cast<const uint8_t*>(data));
    if (uint16_t(invokeId >> 16) == kInvokeEventForwarding)
        ImportPartnerEvents(source, result, length, static_cast<const uint8_t*>(data));
    if (uint16_t(invokeId >> 16) == kInvokeKeyCoeCall) CompleteGatewayCall(source, invokeId, result, length, data);
    if (uint16_t(invokeId >> 16) == kInvokeTerminalSettings)
        TakeTerminalPortSettings(source, invokeId, result, length, static_cast<const uint8_t*>(data));
    return 0;
}
