// The temporary address of the controller's device access and device start-up: a device without an
// address in the own subnet is reached under one the controller lends it (last byte 34 upward) and gets
// its own back at the end.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnDcpController.h"

namespace {

// Lends the station an address built from the controller's own suite, probes it by ARP and, if
// nobody answers, sends it to the device by DCP Set. TemporaryAddress carries the saved suites and
// two flags that tell what still has to be undone. After taking an address the caller starts the
// probe and then polls RunTemporaryAddressProbe with the same countdown. At the end the station's
// suite and the device's suite are restored separately.
constexpr uint32_t kAddressAt = 4;
constexpr uint32_t kSuiteSize = 12;
constexpr uint8_t kLastTemporaryByte = 254;
constexpr int32_t kArpWaitUs = 500000;
constexpr int32_t kDcpSetWaitUs = 3000000;

}  // namespace

bool CPnCm::TakeTemporaryAddress(TemporaryAddress& t, uint8_t from)
{
    CPnStation* station = m_pStation;
    CPnStation* station0 = m_pStack ? m_pStack->GetStation(0) : nullptr;
    if (!station || !station0) return false;
    // Saved on the first take only: a retry with the next address would otherwise store the lent
    // suite as the station's own.
    if (!t.bStationSaved) {
        std::memcpy(t.abStationSuite, station->m_IpSuite + kAddressAt, kSuiteSize);
        t.bStationSaved = true;
    }
    // An address the controller itself or a configured device holds is never lent.
    auto inUse = [&](const uint8_t* ip) {
        if (std::memcmp(station0->m_IpSuite + kAddressAt, ip, 4) == 0) return true;
        const uint32_t count = m_pStack->GetStationCount();
        // Station 0 is compared above, and the bound leaves out the last station as well. Adding
        // to s instead of subtracting from count keeps a count of 0 from wrapping.
        for (uint32_t s = 1; s + 1 < count; ++s) {
            const CPnStation* st = m_pStack->GetStation(s);
            if (!st || st == station || !st->m_bConfigured) continue;
            if (std::memcmp(st->m_IpSuite + kAddressAt, ip, 4) == 0) return true;
        }
        return false;
    };
    uint8_t suite[kSuiteSize];
    std::memcpy(suite, station0->m_IpSuite + kAddressAt, kSuiteSize);
    // Only the last byte varies; mask and the rest stay the controller's. Example: from 34, with
    // 34 held by the controller and 35 by a configured device, 36 is lent.
    for (uint32_t last = from; last <= kLastTemporaryByte; ++last) {
        suite[3] = uint8_t(last);
        if (inUse(suite)) continue;
        std::memcpy(station->m_IpSuite + kAddressAt, suite, kSuiteSize);
        m_pStack->StationAddressChanged();
        return true;
    }
    return false;
}

void CPnCm::RestoreStationSuite(TemporaryAddress& t)
{
    if (!t.bStationSaved || !m_pStation) return;
    std::memcpy(m_pStation->m_IpSuite + kAddressAt, t.abStationSuite, kSuiteSize);
    // Cleared so that the next take saves the station's suite afresh.
    t.bStationSaved = false;
    if (m_pStack) m_pStack->StationAddressChanged();
}

// The caller must have filled t.abDeviceSuite. True means that a DCP Set was sent, not that the
// device took it; a second call does nothing, because bSet is already cleared.
bool CPnCm::RestoreDeviceSuite(TemporaryAddress& t)
{
    if (!t.bSet || !m_pStation || !m_pStack) return false;
    t.bSet = false;
    CPnStation* station0 = m_pStack->GetStation(0);
    if (!station0) return false;
    std::memcpy(m_pStation->m_PendingIpSuite + kAddressAt, t.abDeviceSuite, kSuiteSize);
    m_pStation->SendDcpSet(station0->m_abMac, m_pStation->m_abMac, kDcpFlagIp, 0);
    return true;
}

bool CPnCm::DeviceInOwnSubnet(const DcpResponseEntry& answer) const
{
    const CPnStation* own = m_pStack ? m_pStack->GetStation(0) : nullptr;
    if (!own) return false;
    const uint8_t* ownIp = own->m_IpSuite + kAddressAt;
    const uint8_t* ownMask = own->m_IpSuite + kAddressAt + 4;
    // The masks must be equal, not just the network parts. The separate test for a non-zero
    // address matters when the controller's network part is itself zero.
    bool hasIp = false, inSubnet = std::memcmp(answer.abMask, ownMask, 4) == 0;
    for (uint32_t i = 0; i < 4; ++i) {
        hasIp = hasIp || answer.abIp[i] != 0;
        inSubnet = inSubnet && (answer.abIp[i] & ownMask[i]) == (ownIp[i] & ownMask[i]);
    }
    return hasIp && inSubnet;
}

void CPnCm::TakeDeviceSuite(TemporaryAddress& t, const DcpResponseEntry& answer)
{
    if (!m_pStation) return;
    if (!t.bStationSaved) {
        std::memcpy(t.abStationSuite, m_pStation->m_IpSuite + kAddressAt, kSuiteSize);
        t.bStationSaved = true;
    }
    // Twelve bytes are read from abIp on, so what follows the address in the answer must lie in
    // the order of the station's suite.
    std::memcpy(m_pStation->m_IpSuite + kAddressAt, answer.abIp, kSuiteSize);
    if (m_pStack) m_pStack->StationAddressChanged();
}

void CPnCm::ProbeTemporaryAddress(PnCountdown& countdown)
{
    CPnStation* own = m_pStack ? m_pStack->GetStation(0) : nullptr;
    if (!own || !m_pStation) return;
    std::memset(m_pStation->m_abArpLastMac, 0, sizeof m_pStation->m_abArpLastMac);
    m_pStation->SendArpRequest(own->m_abMac, m_pStation->GetIpAddress());
    Arm(countdown, kArpWaitUs);
}

uint32_t CPnCm::RunTemporaryAddressProbe(TemporaryAddress& t, PnCountdown& countdown)
{
    CPnStation* station = m_pStation;
    CPnStation* own = m_pStack ? m_pStack->GetStation(0) : nullptr;
    if (!station || !own) return kProbeGaveUp;
    // Tested before the countdown, so an answer counts even if the time has run out meanwhile.
    if (station->m_nArpChanges > 0) {
        // Someone holds the address: the next one.
        station->m_bArpProbePending = 0;
        const uint8_t last = station->m_IpSuite[kAddressAt + 3];
        // kProbeAgain means a new address is in place but not yet probed: the caller has to call
        // ProbeTemporaryAddress again. After 34 the search goes on at 35; after 254 it gives up.
        return last < kLastTemporaryByte && TakeTemporaryAddress(t, uint8_t(last + 1)) ? kProbeAgain : kProbeGaveUp;
    }
    if (Left(countdown) > 0) return kProbeWaiting;
    station->m_bArpProbePending = 0;
    std::memcpy(station->m_PendingIpSuite + kAddressAt, station->m_IpSuite + kAddressAt, kSuiteSize);
    station->SendDcpSet(own->m_abMac, station->m_abMac, kDcpFlagIp, 0);
    Arm(countdown, kDcpSetWaitUs);
    // From here on the device may hold the lent address, so RestoreDeviceSuite has something to
    // undo.
    t.bSet = true;
    return kProbeSetSent;
}
