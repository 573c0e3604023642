// The station's IP suite: validity of address, mask and gateway, persisting, and the notices to the linked object.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationRegistry.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

namespace {

constexpr uint32_t kLinkedIpSuite = 5;

bool IsContiguousMask(uint32_t mask)
{
    // Ones from the top, then only zeros: the inverted mask plus one is a power of two (or 0).
    const uint32_t inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

// An address no host can have: this network (0/8), loopback (127/8), multicast (224/4) and the reserved
// 240/4 with the limited broadcast.
bool IsReservedAddress(uint32_t address)
{
    const uint32_t top = address >> 24;
    return top == 0 || top == 127 || top >= 224;
}

constexpr uint32_t kMaskWithHostRoom = 0xFFFFFFFC;  // up to /30 a subnet has network and broadcast

}  // namespace

uint32_t CPnStation::IsValidIpSuite(const uint8_t* suite)
{
    if (!suite) return 0;
    const uint32_t address = LoadBe32(suite);
    const uint32_t mask = LoadBe32(suite + 4);
    const uint32_t gateway = LoadBe32(suite + 8);
    if (!IsContiguousMask(mask)) return 0;
    if (gateway != 0 && (gateway & mask) != (address & mask)) return 0;
    // The all-zero suite means: no address.
    if (address == 0 && mask == 0 && gateway == 0) return 1;
    if (IsReservedAddress(address)) return 0;
    if (mask <= kMaskWithHostRoom) {
        const uint32_t host = address & ~mask;
        if (host == 0 || host == ~mask) return 0;
    }
    return 1;
}

uint32_t CPnStation::SetIpSuite(const uint8_t* suite, uint32_t persist, uint32_t prefixWord)
{
    if (!IsValidIpSuite(suite)) return 0;

    static const uint8_t kZero[4] = {};
    const bool hadSuite = std::memcmp(m_IpSuite + 4, kZero, 4) != 0 || std::memcmp(m_IpSuite + 8, kZero, 4) != 0 ||
                          std::memcmp(m_IpSuite + 12, kZero, 4) != 0;
    // A temporary suite never survives a restart: it clears the persisted one. A store that fails
    // refuses the suite, so that the caller does not report a value that is lost at restart.
    if (persist || hadSuite) {
        const uint32_t failures = FailedStores();
        for (uint16_t k = 0; k < 3; ++k) {
            const uint16_t key = uint16_t(kRegKeyIpAddress + k);
            if (WriteRegistryParameter(uint32_t(key) << 16, persist ? suite + 4 * k : kZero, 4) != 0)
                CountFailedStore(key, qv::ZEMERR_INTERNAL);
        }
        if (FailedStores() != failures) return 0;
    }

    StoreLe32(m_IpSuite, prefixWord);
    std::memcpy(m_IpSuite + 4, suite, 12);
    if (m_pStack) m_pStack->StationAddressChanged();
    if (m_wNotifyFlags && m_pStack) m_pStack->LinkedRequest(kLinkedIpSuite, 0, m_IpSuite + 4, 12, 0);
    PublishIpAddress();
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
