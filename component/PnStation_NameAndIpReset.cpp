// Reset to factory: NameOfStation, IP suite, I&M and SNMP texts, communities and the port and PDev
// settings go back to what a new device has, each persisted where it changed.
#include <cstdio>
#include <cstring>
#include "cm/PnCmTypes.h"
#include "component/PnParameterStackValues.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationRegistry.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "platform/ResultCodes.h"

namespace {

// While this bit is set in m_dwAdapterFlags, SetNameOfStation answers 5 and changes nothing, so
// the reset clears it before it sets the name.
constexpr uint32_t kAdapterFlagNameLocked = 0x1;
constexpr uint8_t kCodeFactoryReset = 0x20;
constexpr uint16_t kSwitchMask = 0x3FF;
// 769 is 0x301: both switch mode bits (0x300) and a station number of at least 1. That is the
// state in which SetNameOfStation refuses a name from elsewhere; 768, number 0, still counts as no
// switch name.
constexpr uint16_t kSwitchNameFrom = 769;
constexpr uint16_t kHardwareResetPort = 120;
constexpr uint32_t kHardwareResetIndexGroup = 0xFC01;
constexpr uint16_t kDeviceSyncWaitFirst = 2;

// Text ends at the first zero byte or at cb, so an empty field and one full of spaces both count
// as blank.
bool IsBlankOrEmpty(const char* text, size_t cb)
{
    for (size_t i = 0; i < cb && text[i]; ++i)
        if (text[i] != ' ') return false;
    return true;
}

}  // namespace

// The mode selects the parts: 2 leaves out the name, IP suite, SNMP and port settings, 4 leaves
// out the I&M texts, and 0, 8 and 16 also send the hardware request. The sys texts are cleared in
// every mode. The return value is 1 unless RequestIpSuiteChange ran, whose result then replaces
// it.
uint32_t CPnStation::ResetToFactory(uint32_t mode)
{
    CPnStack* stack = m_pStack;
    uint32_t result = 1;

    if (mode != 2) {
        if (m_dwAdapterFlags & kAdapterFlagNameLocked) {
            m_dwAdapterFlags &= ~kAdapterFlagNameLocked;
            PersistCurrentValue(kRegKeyAdapterFlags);
        }
        if (!(m_wStationFlags & kStationFlagNameFixed)) {
            // Stays 0 without device hardware, which leads to the branch for the configured or
            // empty name.
            uint16_t sw = 0;
            if (stack && stack->IsDeviceHardware()) stack->GetLedStatusWord(&sw);
            char name[sizeof m_Texts.szNameOfStation] = {};
            uint32_t persist = 1;
            if ((sw & kSwitchMask) < kSwitchNameFrom) {
                // A nonzero m_dwNameLockB means the configured name is the one to return to. With
                // 0 the zero-filled buffer stays as it is and the station ends up with an empty
                // name.
                m_dwNameLockA = m_dwNameLockB;
                if (m_dwNameLockA)
                    std::memcpy(name, m_Texts.szConfiguredName,
                                strnlen(m_Texts.szConfiguredName, sizeof m_Texts.szConfiguredName - 1));
            } else {
                // With the switch at 0x305 the low byte is 5, so the name is the default stem
                // followed by "-5". Because persist is 0, SetNameOfStation stores an empty name,
                // and the switch name does not outlive the switch setting in the registry.
                std::snprintf(name, sizeof name, "%s-%u", m_Texts.szDefaultNameStem, unsigned(sw & 0xFF));
                persist = 0;
            }
            // The factory reset code takes the call past the address switch check in
            // SetNameOfStation, which would otherwise refuse the switch's own name.
            SetNameOfStation(name, uint32_t(std::strlen(name)), persist, kCodeFactoryReset);
        }
        std::memset(m_PendingIpSuite, 0, sizeof m_PendingIpSuite);
        static const uint8_t kZeroSuite[12] = {};
        if (stack && (stack->m_dwModeFlags & kPnModeDhcpRunning) && stack->m_pDhcpClient) {
            // DHCP gives the address: the station goes without one until the client assigns it anew.
            stack->StartDhcp(this);
        } else {
            result = RequestIpSuiteChange(kZeroSuite, 1);
        }
    }

    if (stack && (mode == 0 || mode == 8 || mode == 16) && (stack->m_dwModeFlags & kPnModeHardware)) {
        HuxAddr own;
        stack->GetOwnHuxAddress(&own);
        // The request goes to the device's own address on another port and carries no data; the
        // index group alone says what is wanted.
        own.port = kHardwareResetPort;
        ZemWriteReq(own, 0, kHardwareResetIndexGroup, 0, 0, nullptr);
    }

    if (mode != 4) {
        struct BlankText {
            char* text;
            size_t cb;
            uint16_t key;
        };
        const BlankText blanks[] = {
            {m_Texts.szImDate, sizeof m_Texts.szImDate, kRegKeyImDate},
            {m_Texts.szImDescriptor, sizeof m_Texts.szImDescriptor, kRegKeyImDescriptor},
            {m_Texts.szImFunction, sizeof m_Texts.szImFunction, kRegKeyImFunction},
            {m_Texts.szImLocation, sizeof m_Texts.szImLocation, kRegKeyImLocation},
        };
        for (const BlankText& b : blanks) {
            // Must be taken before the fill below. Afterwards every field is blank, and no change
            // would be persisted.
            const bool wasBlank = IsBlankOrEmpty(b.text, b.cb);
            for (size_t i = 0; i + 1 < b.cb; ++i) b.text[i] = ' ';
            b.text[b.cb - 1] = 0;
            if (!wasBlank) PersistCurrentValue(b.key);
        }
        if (m_Texts.szImSignature[0]) {
            // Zeros rather than spaces: PersistCurrentValue handles this field as binary and drops
            // trailing zero bytes, so the cleared signature is written with length 0.
            std::memset(m_Texts.szImSignature, 0, sizeof m_Texts.szImSignature);
            PersistCurrentValue(kRegKeyImSignature);
        }
    }

    struct EmptyText {
        char* text;
        size_t cb;
        uint16_t key;
    };
    const EmptyText empties[] = {
        {m_Texts.szSysContact, sizeof m_Texts.szSysContact, kRegKeySysContact},
        {m_Texts.szSysName, sizeof m_Texts.szSysName, kRegKeySysName},
        {m_Texts.szSysLocation, sizeof m_Texts.szSysLocation, kRegKeySysLocation},
    };
    // Fields that are already empty cost no registry write. If a later read answers with length 0,
    // ApplyRegistryAnswer finds it below the minimum of 1 and fills in the default text.
    for (const EmptyText& e : empties) {
        if (!e.text[0]) continue;
        std::memset(e.text, 0, e.cb);
        PersistCurrentValue(e.key);
    }

    if (mode != 2 && stack) {
        stack->SetSnmpMode(0);
        char ro[kSnmpCommunitySize];
        char rw[kSnmpCommunitySize];
        PnCopyDefaultSnmpCommunities(ro, rw);
        // The whole buffers are compared, and the registry is written just for a community that
        // differs from its default.
        if (std::memcmp(ro, m_szSnmpCommunityRO, sizeof ro) != 0) {
            std::memcpy(m_szSnmpCommunityRO, ro, sizeof ro);
            PersistCurrentValue(kRegKeySnmpCommunityRO);
        }
        if (std::memcmp(rw, m_szSnmpCommunityRW, sizeof rw) != 0) {
            std::memcpy(m_szSnmpCommunityRW, rw, sizeof rw);
            PersistCurrentValue(kRegKeySnmpCommunityRW);
        }
        std::memset(ro, 0, sizeof ro);
        std::memset(rw, 0, sizeof rw);

        // The interface's sync and IR data and its name buffer go; the device waits for a new sync.
        pnfile::ClearSync(*stack);
        stack->StopPorts(1);
        stack->m_nDeviceSyncState = kDeviceSyncWaitFirst;
        bool portsReset = false;
        const uint32_t ports = stack->GetAdapterPortCount();
        for (uint32_t p = 0; p < ports; ++p) {
            CPnPort* port = stack->GetAdapterPort(p);
            if (!port) continue;
            // The expected peers of PDPortDataCheck go with their check flag.
            if (port->m_pExpectedPeerStation) stack->FreeMessage(port->m_pExpectedPeerStation);
            if (port->m_pExpectedPeerPort) stack->FreeMessage(port->m_pExpectedPeerPort);
            // Both pointers were freed above. Clearing them with their lengths keeps a second
            // reset from freeing the same buffers again.
            port->m_pExpectedPeerStation = port->m_pExpectedPeerPort = nullptr;
            port->m_cbExpectedPeerStation = port->m_cbExpectedPeerPort = 0;
            port->m_wCheckFlags = 0;
            port->m_wAdjustFlags = 0;
            port->SetAdjustMauType(0);
            port->SetPeerToPeerBoundary(0);
            port->SetDomainBoundaryIngress(0);
            port->SetDomainBoundaryEgress(0);
            port->SetDcpBoundary(0);
            port->SetCheckMauType(0);
            port->SetCheckMauTypeDifference(0);
            port->SetCheckLinkState(0);
            port->SetCheckLineDelay(0);
            port->m_dwCableDelay = 0;
            port->m_dwReportedCableDelay = 0;
            // The port's IR data (PDIRData) and time-sync record (0x80F5) go with the interface's.
            pnfile::ClearPortIr(*port);
            std::memset(port->m_abPortRecord, 0, sizeof port->m_abPortRecord);
            port->m_wTimeDomainNumber = 0;
            port->m_bTimeSyncValue = 0;
            portsReset = true;
        }
        // Set once after the loop, and not at all when the adapter has no port object.
        if (portsReset) m_wStateFlags |= kStationStateMauTypes;
        stack->m_wPdevContent = 0;
        stack->m_wPdevOptions = 0;
        stack->m_dwRtClass3Check = 0;
        // The current MRP domain is a new device's again: the default name, no UUID, a client of a
        // ring when there are two ports.
        const uint16_t role = (stack->m_pMrpDomain && ports > 1) ? kMrpRoleClient : 0;
        if (MrpDomainRecord* d = stack->m_pMrpDomain) {
            std::memset(d->szName, 0, sizeof d->szName);
            std::memcpy(d->szName, kMrpDefaultDomainName, sizeof kMrpDefaultDomainName);
            std::memset(d->abUuid, 0xFF, sizeof d->abUuid);
            // The link values follow the role: with one port the role is 0 and all three become 0,
            // with two or more the defaults apply.
            d->wLinkDownInterval = role ? kMrpDefaultLinkIntervalMs : 0;
            d->wLinkUpInterval = role ? kMrpDefaultLinkIntervalMs : 0;
            d->wLinkChangeCount = role ? kMrpDefaultLinkChangeCount : 0;
        }
        // A role that is already right is not restarted.
        if (role != stack->m_nMrpRole) {
            stack->m_nMrpRole = role;
            stack->MrpRestartRole();
        }
        // The low 12 bits hold the error code compared here. If the save cannot be taken in the
        // present state, the flag keeps the request for a later try.
        if ((stack->RequestParameterSave() & 0xFFF) == qv::ZEMERR_INVALIDSTATE)
            stack->m_dwModeFlags |= kPnModeRetryParameterSave;
    }

    if (stack) stack->m_dwModeFlags |= kPnModeRebuildLldp;
    return result;
}
