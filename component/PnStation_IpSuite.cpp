// The station's IP suite: validity of mask and gateway, persisting, and the notices to the linked object.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationRegistry.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kLinkedIpSuite = 5;

bool IsContiguousMask(uint32_t mask)
{
    // Ones from the top, then only zeros: the inverted mask plus one is a power of two (or 0).
    const uint32_t inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

}  // namespace

bool CPnStation::IsValidIpSuite(const uint8_t* suite)
{
    const uint32_t address = LoadBe32(suite);
    const uint32_t mask = LoadBe32(suite + 4);
    const uint32_t gateway = LoadBe32(suite + 8);
    return IsContiguousMask(mask) && (gateway == 0 || (gateway & mask) == (address & mask));
}

uint32_t CPnStation::SetIpSuite(const uint8_t* suite, uint32_t persist, uint32_t prefixWord)
{
    if (!suite || !IsValidIpSuite(suite)) return 0;

    static const uint8_t kZero[4] = {};
    const bool hadSuite = std::memcmp(m_IpSuite + 4, kZero, 4) != 0 || std::memcmp(m_IpSuite + 8, kZero, 4) != 0 ||
                          std::memcmp(m_IpSuite + 12, kZero, 4) != 0;
    // A temporary suite never survives a restart: it clears the persisted one.
    if (persist || hadSuite) {
        for (uint16_t k = 0; k < 3; ++k)
            WriteRegistryParameter(uint32_t(kRegKeyIpAddress + k) << 16, persist ? suite + 4 * k : kZero, 4);
    }

    StoreLe32(m_IpSuite, prefixWord);
    std::memcpy(m_IpSuite + 4, suite, 12);
    if (m_wNotifyFlags && m_pStack) m_pStack->LinkedRequest(kLinkedIpSuite, 0, m_IpSuite + 4, 12, 0);
    return 1;
}

uint32_t CPnStation::RequestIpSuiteChange(const uint8_t* suite, uint32_t persist)
{
    if (!suite) return 0;
    if (m_pStack && m_pStack->GetRole() == kPnRoleDevice && (m_wStationFlags2 & kStationFlags2IpHelper)) {
        std::memset(m_PendingIpSuite, 0, 4);
        std::memcpy(m_PendingIpSuite + 4, suite, 12);
        std::memcpy(m_PreviousIpSuite, m_IpSuite, 16);
    }
    return SetIpSuite(suite, persist, 0);
}
