// CPnStation::Configure (station slot 17): a configuration image applied to a free station, its IO CR
// tables built and, in the device role, the persisted parameters requested.
#include <cstdio>
#include <cstring>
#include <new>
#include "component/PnConsumerPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationConfig.h"
#include "component/PnStationRegistry.h"
#include "framework/ByteOrder.h"
#include "net/PnDhcpClient.h"
#include "net/PnPort.h"
#include "platform/ResultCodes.h"

namespace {

// Address switch of the hardware (LED status word): low byte a number, bits 8-9 a mode.
constexpr uint16_t kSwitchMask = 0x3FF;
// Compared strictly, so both mode bits and a non-zero number are needed: 0x305 (773) builds a
// name, while 0x300 (768) does not.
constexpr uint16_t kSwitchNameAbove = 768;
// Compared with all ten switch bits, so DHCP is chosen only when the number is zero; 0x201 falls
// through to the persisted address.
constexpr uint16_t kSwitchDhcp = 0x200;
// Linked-object requests of the configuration.
constexpr uint32_t kLinkedNameOfStation = 1;
constexpr uint32_t kLinkedMac = 6;

const uint16_t kPersistedKeys[] = {kRegKeyImFunction, kRegKeyImLocation, kRegKeyImDate, kRegKeyImDescriptor,
                                   kRegKeyImSignature, kRegKeySysContact, kRegKeySysName, kRegKeySysLocation,
                                   kRegKeySerialNumber, kRegKeySwVersion, kRegKeyHwVersion, kRegKeyOrderId,
                                   kRegKeyDeviceType, kRegKeyDefaultName, kRegKeySnmpCommunityRO,
                                   kRegKeySnmpCommunityRW};

// The key fills the upper half of the parameter id and the lower half stays zero. Widening before
// the shift keeps a key of 0x8000 or more from overflowing a signed int.
uint32_t Key(uint16_t key) { return uint32_t(key) << 16; }

} // namespace

QvResult CPnStation::Configure(const uint8_t* image, uint16_t cb, uint32_t limit)
{
    (void)limit;
    // A short or inconsistent image is refused before the station changes.
    if (PnCheckStationImage(image, cb) != 0) return qv::QV_E_INVALIDSIZE;
    const uint8_t* part = image + kPnConfigHeaderSize;
    const uint8_t* entries = part + kPnStationPartSize;
    // The unsigned subtraction relies on the image check above; a cb below the two fixed parts
    // would wrap to a huge length.
    const uint32_t cbEntries = uint32_t(cb) - kPnConfigHeaderSize - kPnStationPartSize;

    // Success or failure is read from m_bConfigFailed afterwards. A failure with no specific code
    // becomes QV_E_INTERNAL, so the caller never gets a zero result for it.
    ApplyConfiguration(part, entries, cbEntries, LoadLe16(image + kPnConfigHeaderWord));
    if (m_bConfigFailed) return m_dwConfigError ? qv::ZemToResult(m_dwConfigError) : qv::QV_E_INTERNAL;
    m_wConfigWord = LoadLe16(image + kPnConfigHeaderConfigWord);
    // The station counts as configured only once its IO CR tables are there.
    m_bConfigured = 0;

    const bool controller = IsController();
    uint16_t tableSize = LoadLe16(part + kPnStationDeviceCount);
    // A controller has one table slot per configured device, a device one slot per AR of its first
    // entry. Without entries the device's tables are empty.
    if (!controller) {
        PnDeviceEntryInfo first{};
        if (tableSize != 0) PnWalkDeviceEntry(entries, cbEntries, m_wStationFlags2, &first);
        tableSize = tableSize ? first.nArs : 0;
    }
    // Only the pointer arrays are freed here, not the IocrEntry objects they refer to.
    delete[] m_ppConsumerIocrs;
    delete[] m_ppProviderIocrs;
    PnSubmoduleLayoutChanged();  // the receive path's records of the consumer table
    // The trailing parentheses null every slot before the collectors run. A size of zero leaves
    // the pointer null, which is not treated as an allocation failure.
    m_ppConsumerIocrs = tableSize ? new (std::nothrow) IocrEntry*[tableSize]() : nullptr;
    m_ppProviderIocrs = tableSize ? new (std::nothrow) IocrEntry*[tableSize]() : nullptr;
    if (tableSize && (!m_ppConsumerIocrs || !m_ppProviderIocrs)) {
        // One of the two allocations may have succeeded, so both are released. Pointers and counts
        // are cleared together so that no count describes a missing table, and m_bConfigured stays
        // 0.
        delete[] m_ppConsumerIocrs;
        delete[] m_ppProviderIocrs;
        m_ppConsumerIocrs = m_ppProviderIocrs = nullptr;
        m_nConsumerIocrs = m_nProviderIocrs = 0;
        return qv::QV_E_NOMEMORY;
    }
    m_nConsumerIocrs = m_nProviderIocrs = tableSize;
    CollectConsumerIocrs();
    CollectProviderIocrs();
    m_bConfigured = 1;
    if (controller) return 0;

    RequestPersistedParameters();
    return 0;
}

// Settles the station name first, then the source of the address, then requests the remaining
// parameters. On station 0 in hardware mode the address switch can override both name and address.
void CPnStation::RequestPersistedParameters()
{
    CPnStack* stack = m_pStack;
    bool hasSwitch = false;
    bool nameFromSwitch = false;
    uint16_t sw = 0;
    if (m_nStationIndex == 0 && (stack->m_dwModeFlags & kPnModeHardware)) {
        stack->GetLedStatusWord(&sw);
        hasSwitch = true;
        // The switch decides afresh whether DHCP gives the address.
        if (stack->m_pDhcpClient) stack->m_pDhcpClient->Stop(m_nStationIndex);
        if ((sw & kSwitchMask) > kSwitchNameAbove) {
            char name[sizeof m_Texts.szNameOfStation];
            // The low byte becomes a decimal suffix: switch 0x30C gives the default stem followed
            // by "-12". A result too long for the buffer is cut off.
            std::snprintf(name, sizeof name, "%s-%u", m_Texts.szDefaultNameStem, unsigned(sw & 0xFF));
            PnCopyText(m_Texts.szNameOfStation, sizeof m_Texts.szNameOfStation, name);
            nameFromSwitch = true;
        }
    }

    // A name that is already settled goes to the linked component and is not read from the
    // registry, where a stored name could replace it.
    if (nameFromSwitch || m_dwNameLockA == 1 || (m_wStationFlags & kStationFlagNameFixed)) {
        if (m_nStationIndex == 0) {
            for (uint32_t p = 0; p < stack->GetAdapterPortCount(); ++p)
                if (CPnPort* port = stack->GetAdapterPort(p))
                    if (port->m_nLldpState == kPnLldpSending) port->m_nLldpState = 0;
        }
        stack->LinkedRequest(kLinkedNameOfStation, 0, m_Texts.szNameOfStation, sizeof m_Texts.szNameOfStation, 0);
    } else {
        ReadRegistryParameter(Key(kRegKeyStationName));
    }

    // Suppresses only the three registry reads; an address from the switch or from DHCP is still
    // applied.
    const bool ipFixed = (m_wStationFlags & kStationFlagIpFixed) != 0;
    auto requestIpSuite = [&] {
        if (ipFixed) return;
        ReadRegistryParameter(Key(kRegKeyIpAddress));
        ReadRegistryParameter(Key(kRegKeySubnetMask));
        ReadRegistryParameter(Key(kRegKeyGateway));
    };
    if (!hasSwitch) {
        requestIpSuite();
    } else if ((sw & 0x300) == 0 && (sw & 0xFF) != 0) {
        // Address, mask and gateway start at bytes 4, 8 and 12. Byte 7, the last octet of the
        // address, is replaced by the switch number, so 0x025 gives 37.
        static const uint8_t kSwitchSuite[16] = {0, 0, 0, 0, 172, 16, 17, 0, 255, 255, 0, 0, 172, 16, 17, 1};
        std::memcpy(m_PendingIpSuite, kSwitchSuite, 16);
        m_PendingIpSuite[7] = uint8_t(sw & 0xFF);
        ApplyIpSuite();
        // Taken over without persisting.
        std::memcpy(m_IpSuite, m_PendingIpSuite, 16);
        if (stack) stack->StationAddressChanged();
    } else if ((sw & kSwitchMask) == kSwitchDhcp) {
        stack->StartDhcp(this);
    } else {
        // Remaining switch positions, such as all zero or those that only build a name, use the
        // persisted address.
        requestIpSuite();
    }

    for (uint16_t key : kPersistedKeys) ReadRegistryParameter(Key(key));
    if (m_nStationIndex == 0) {
        ReadRegistryParameter(Key(kRegKeyFrameFilter));
        ReadRegistryParameter(Key(kRegKeySnmpMode));
    }
    stack->LinkedRequest(kLinkedMac, 0, m_abMac, 6, 0);
}
