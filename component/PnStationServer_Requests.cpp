// The station server's own requests to the runtime's system service: registry reads and writes of the
// persisted station parameters (index group 200) and the IP helper (index group 701).
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStationRegistry.h"
#include "component/PnStationServer.h"
#include "framework/ByteOrder.h"

namespace {

// An n of 0 counts as zero.
bool IsZero(const uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

} // namespace

// The system service on the component's own node.
static bool SystemServiceAddress(CPnStationServerHost* component, HuxAddr* target)
{
    // On false the target stays unwritten, so callers test the result before they use the address.
    if (!component || !component->GetStationRouter()) return false;
    component->GetOwnHuxAddress(target);
    target->port = HUX_PORT_SYSTEMSERVICE;
    return true;
}

// Returns 0 when the request went out and 1 when it did not, the reverse of SendRegistryTest and
// SendRegistryWrite. The upper 16 bits of keyHandle are the key (0x00050000 gives key 5). The
// whole handle travels as the invoke id, from which TakeServiceAnswer finds the counter again.
QvResult CPnStationServer::SendRegistryRead(uint32_t keyHandle)
{
    HuxAddr target;
    const PnRegistryKey* key = PnFindRegistryKey(uint16_t(keyHandle >> 16));
    if (!key || !SystemServiceAddress(m_pComponent, &target)) return 1;
    uint8_t data[kRegistryRequestMax];
    const bool controller = IsController();
    uint32_t cb = PnBuildRegistryReadRequest(data, sizeof data, key->wKey, controller, m_abMac);
    if (cb == 0) return 1;
    // The service may answer inside the send: the read counts as outstanding before it goes out.
    uint8_t& out = m_abRegistryReadsOut[PnRegistryKeyIndex(key->wKey)];
    // The count stops at 255, since a wrap to 0 would make TakeServiceAnswer refuse the answers
    // still due.
    if (out < 0xFF) ++out;
    if (m_Server.ZemReadWriteReq(target, keyHandle, kRegistryIndexGroup, 0, key->cbRead, cb, data) == 0) return 0;
    // An answer handled inside the send may have taken the count back to 0 already; the test keeps
    // it from wrapping to 255.
    if (out) --out;
    return 1;
}

QvResult CPnStationServer::SendRegistryTest(const char* text, uint32_t length)
{
    HuxAddr target;
    if (!SystemServiceAddress(m_pComponent, &target)) return 0;
    uint8_t request[kRegistryRequestMax];
    const uint32_t cb = PnBuildRegistryTestRequest(request, sizeof request, IsController(), m_abMac, text, length);
    if (cb == 0) return 0;
    return m_Server.ZemWriteReq(target, kRegistryTestInvokeId, kRegistryIndexGroup, 0, cb, request) == 0 ? 1 : 0;
}

// Accepts an answer only from the system service of the own node. A read answer also uses up one
// outstanding read of its key, so call this once per answer: with a count of 1 the first passes
// and a second is refused.
bool CPnStationServer::TakeServiceAnswer(const HuxAddr& source, uint32_t invokeId, bool read)
{
    HuxAddr service;
    if (!SystemServiceAddress(m_pComponent, &service) || source.port != service.port ||
        std::memcmp(&source.netId, &service.netId, sizeof service.netId) != 0)
        return false;
    // Writes are not counted, so for them the source alone decides.
    if (!read) return true;
    const int32_t index = PnRegistryKeyIndex(uint16_t(invokeId >> 16));
    if (index < 0 || m_abRegistryReadsOut[index] == 0) return false;
    --m_abRegistryReadsOut[index];
    return true;
}

QvResult CPnStationServer::SendRegistryWrite(const void* data, uint32_t length, uint32_t keyHandle)
{
    HuxAddr target;
    const uint16_t keyId = uint16_t(keyHandle >> 16);
    if (!PnFindRegistryKey(keyId) || !SystemServiceAddress(m_pComponent, &target)) return 0;
    uint8_t request[kRegistryRequestMax];
    uint32_t cb = PnBuildRegistryWriteRequest(request, sizeof request, keyId, IsController(), m_abMac, data, length);
    if (cb == 0) return 0;
    // The local copy follows once the request is out, without waiting for the answer. Each key
    // owns four bytes after the first four of the suite: kRegKeyIpAddress + 1 lands at offset 8.
    // Data shorter than four bytes leaves the copy as it was.
    if (m_Server.ZemWriteReq(target, keyHandle, kRegistryIndexGroup, 0, cb, request) != 0) return 0;
    // The IP helper compares against what the registry holds.
    if (keyId >= kRegKeyIpAddress && keyId <= kRegKeyGateway && length >= 4)
        std::memcpy(m_RegistryIpSuite + 4 + 4 * (keyId - kRegKeyIpAddress), data, 4);
    return 1;
}

// Builds a record with the old suite at 0, the new one at 16 and a MAC at 32. A suite not filled
// in stays zero, which is how a plain apply has no old suite and a withdraw no new one. Returns 1
// when sent.
QvResult CPnStationServer::ApplyIpSuite(uint32_t apply)
{
    uint8_t record[kIpHelperRecordSize] = {};
    uint8_t* oldSuite = record;
    uint8_t* newSuite = record + 16;
    bool asApply = apply != 0;
    const bool withdrawFlag = (m_wStationFlags2 & kStationFlags2IpHelperB) != 0;
    if (apply) {
        std::memcpy(newSuite, m_IpSuite, 16);
    } else if (IsController() && withdrawFlag) {
        std::memcpy(oldSuite, m_IpSuite, 16);
    } else {
        std::memcpy(oldSuite, m_RegistryIpSuite, 16);
        // If the station still runs on the registry's suite, the pending suite is the new one;
        // otherwise the station's own suite already differs and is the new one.
        if (std::memcmp(m_IpSuite, m_RegistryIpSuite, 16) == 0) {
            std::memcpy(newSuite, m_PendingIpSuite, 16);
            // With these twelve bytes zero there is no earlier address to replace, so the request
            // goes out as an apply although the caller passed 0.
            if (IsZero(m_RegistryIpSuite + 4, 12) && withdrawFlag) asApply = true;
        } else {
            std::memcpy(newSuite, m_IpSuite, 16);
        }
    }
    // Every station reports station 0's MAC; its own serves only when there is no stack or no
    // station 0.
    const CPnStation* station0 = m_nStationIndex == 0 || !m_pStack ? this : m_pStack->GetStation(0);
    std::memcpy(record + 32, (station0 ? station0 : this)->m_abMac, 6);

    const uint32_t offset = asApply ? kIpHelperOffsetApply : (withdrawFlag ? kIpHelperOffsetWithdraw : kIpHelperOffsetChange);
    const uint32_t invokeId = asApply ? kInvokeIpHelperApply : kInvokeIpHelper;
    HuxAddr target;
    // Started before the send, because setting it afterwards could overwrite what an answer
    // handled inside the send did to it. A failed send clears it again.
    m_nIpHelperTimer = kIpHelperGuardUs;
    if (!SystemServiceAddress(m_pComponent, &target) ||
        m_Server.ZemWriteReq(target, invokeId, kIpHelperIndexGroup, offset, sizeof record, record) != 0) {
        m_nIpHelperTimer = 0;
        return 0;
    }
    return 1;
}
