// Identity defaults of a station: hardware and software revisions, serial number, order id, device type,
// default name stem, system description, the I&M0 text record and the sorted id table.
#include <cctype>
#include <cstdio>
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationRegistry.h"

namespace {

// The maker's product data. Its rows for its own hardware models are the maker's to fill and are not
// known here; the DeviceIDs below only select the revision defaults.
constexpr uint16_t kMakerVendorId = 0x0279;
constexpr uint16_t kDeviceIdRevision2 = 0x0C01;   // device role: hardware revision 2
constexpr uint16_t kDeviceIdRevision3 = 0x0C02;   // device role: hardware revision 3
constexpr uint16_t kDeviceIdVersion210 = 0x0C03;  // device role: version source "V2.1.0"
constexpr uint16_t kControllerIdRevision3 = 0x0D01;
constexpr uint16_t kControllerIdIrtDomain = 0x0D02;
constexpr const char* kTerminalFamily = "Norwende EP";
constexpr const char* kTerminalSyncDomain = "ep-syncdomain";

// Linked-object requests of the identity.
constexpr uint32_t kLinkedHardwareRevision = 42;
constexpr uint32_t kLinkedSerialNumber = 43;
constexpr uint32_t kLinkedVersionText = 74;
// Terminal capability bit of the stack that gives a default sync-domain name.
constexpr uint16_t kTerminalSyncCapability = 0x2000;

void Copy(char* field, uint32_t cb, const char* text) { PnCopyText(field, cb, text); }

} // namespace

void CPnStation::ApplyVersionDefaults()
{
    CPnStack* stack = m_pStack;
    const bool controller = IsController();
    uint16_t hwDefault = 1;
    if (stack->IsHardwareVariant()) {
        uint8_t revision = 0;
        if (stack->LinkedRequest(kLinkedHardwareRevision, 0, &revision, 1, 0) == 0) {
            hwDefault = revision;
            char text[16];
            std::snprintf(text, sizeof text, "   %2d", revision);
            Copy(m_Texts.szHwRevision, sizeof m_Texts.szHwRevision, text);
        }
        char version[sizeof m_Texts.szVersionSource] = {};
        if (stack->LinkedRequest(kLinkedVersionText, 0, version, sizeof version - 1, 0) == 0 && version[0])
            Copy(m_Texts.szVersionSource, sizeof m_Texts.szVersionSource, version);
        else
            Copy(m_Texts.szVersionSource, sizeof m_Texts.szVersionSource, kPnDefaultVersionSource);
        if (controller && (stack->m_dwModeFlags & kPnModeTerminal) &&
            (stack->m_wAdapterCapabilities & kTerminalSyncCapability))
            Copy(m_Texts.szSyncDomain, sizeof m_Texts.szSyncDomain, kTerminalSyncDomain);
    } else {
        Copy(m_Texts.szVersionSource, sizeof m_Texts.szVersionSource, kPnDefaultVersionSource);
        const char* hwText = "   01";
        if (!controller) {
            if (m_wDeviceId == kDeviceIdRevision2) {
                hwText = "   02";
                hwDefault = 2;
            } else if (m_wDeviceId == kDeviceIdRevision3) {
                hwText = "   03";
                hwDefault = 3;
            }
            if (m_wDeviceId == kDeviceIdVersion210)
                Copy(m_Texts.szVersionSource, sizeof m_Texts.szVersionSource, "V2.1.0");
        } else if (m_wDeviceId == kControllerIdRevision3) {
            hwText = "   03";
            hwDefault = 3;
        } else if (m_wDeviceId == kControllerIdIrtDomain) {
            Copy(m_Texts.szSyncDomain, sizeof m_Texts.szSyncDomain, "dwel-irt-syncdomain");
            hwText = "   03";
            hwDefault = 3;
        } else {
            Copy(m_Texts.szSyncDomain, sizeof m_Texts.szSyncDomain, "norwende-syncdomain");
        }
        Copy(m_Texts.szHwRevision, sizeof m_Texts.szHwRevision, hwText);
    }
    m_Texts.wDefaultHwRevision = hwDefault;
    m_wHardwareRevision = hwDefault;

    if (!controller || m_nStationIndex == 0) {
        InitSerialNumber(false, 0);
        PnFormatSoftwareRevision(m_Texts.szSwRevision, sizeof m_Texts.szSwRevision, m_Texts.szVersionSource);
        char text[16];
        std::snprintf(text, sizeof text, "%5d", int(hwDefault));
        Copy(m_Texts.szHwRevision, sizeof m_Texts.szHwRevision, text);
        if (!controller && m_wDeviceId == kDeviceIdVersion210)
            Copy(m_Texts.szVersionSource, sizeof m_Texts.szVersionSource, kPnDefaultVersionSource);
    }
}

void CPnStation::InitSerialNumber(bool persist, uint32_t value)
{
    std::memset(m_Texts.szSerialNumber, 0, sizeof m_Texts.szSerialNumber);
    if (persist) WriteRegistryParameter(uint32_t(kRegKeySerialNumber) << 16 | (value & 0xFFFF), "", 0);
    if (m_pStack && m_pStack->IsHardwareVariant()) {
        char serial[sizeof m_Texts.szSerialNumber] = {};
        if (m_pStack->LinkedRequest(kLinkedSerialNumber, 0, serial, 16, 0) == 0 && serial[0]) {
            Copy(m_Texts.szSerialNumber, sizeof m_Texts.szSerialNumber, serial);
            return;
        }
    }
    PnFormatMacSerialNumber(m_Texts.szSerialNumber, sizeof m_Texts.szSerialNumber, m_abMac);
}

void CPnStation::SetSoftwareRevision(bool persist, uint32_t value)
{
    std::memset(m_Texts.szSwRevision, 0, sizeof m_Texts.szSwRevision);
    if (persist) WriteRegistryParameter(uint32_t(kRegKeySwVersion) << 16 | (value & 0xFFFF), "", 0);
    PnFormatSoftwareRevision(m_Texts.szSwRevision, sizeof m_Texts.szSwRevision, m_Texts.szVersionSource);
}

void CPnStation::SelectDeviceIdentity(bool persist, uint32_t value)
{
    std::memset(m_Texts.szOrderId, 0, sizeof m_Texts.szOrderId);
    std::memset(m_Texts.szDeviceType, 0, sizeof m_Texts.szDeviceType);
    std::memset(m_Texts.szDefaultNameStem, 0, sizeof m_Texts.szDefaultNameStem);
    if (persist) {
        static const uint16_t kKeys[] = {kRegKeyOrderId, kRegKeyDeviceType, kRegKeyDefaultName};
        for (uint16_t key : kKeys)
            WriteRegistryParameter(uint32_t(key) << 16 | (value & 0xFFFF), "", 0);
    }
    const bool controller = IsController();
    if (m_pStack && (m_pStack->m_dwModeFlags & kPnModeTerminal)) {
        char model[21] = {};
        m_pStack->LinkedRequest95(model, 20);
        Copy(m_Texts.szOrderId, sizeof m_Texts.szOrderId, model);
        char type[sizeof m_Texts.szDeviceType];
        std::snprintf(type, sizeof type, "%s%s", kTerminalFamily, controller ? " Controller" : " Device");
        Copy(m_Texts.szDeviceType, sizeof m_Texts.szDeviceType, type);
        for (uint32_t i = 0; i < sizeof m_Texts.szDefaultNameStem - 1 && m_Texts.szOrderId[i]; ++i)
            m_Texts.szDefaultNameStem[i] = char(std::tolower(static_cast<unsigned char>(m_Texts.szOrderId[i])));
        return;
    }
    if (controller) {
        Copy(m_Texts.szDeviceType, sizeof m_Texts.szDeviceType, "Orbalix PNIO Controller");
        Copy(m_Texts.szDefaultNameStem, sizeof m_Texts.szDefaultNameStem, "qv-pncontroller");
        Copy(m_Texts.szOrderId, sizeof m_Texts.szOrderId, "QV-PN-Controller");
    } else {
        Copy(m_Texts.szDeviceType, sizeof m_Texts.szDeviceType, "Orbalix Profinet I/O");
        Copy(m_Texts.szDefaultNameStem, sizeof m_Texts.szDefaultNameStem, "qvpniodevice");
        Copy(m_Texts.szOrderId, sizeof m_Texts.szOrderId, "Orbalix PN Device");
    }
}

void CPnStation::BuildSystemDescription()
{
    const char* first = m_Texts.szDeviceType;
    if (m_wVendorId == kMakerVendorId && m_pStack) {
        if (m_pStack->m_dwModeFlags & kPnModeHardware) first = "Norwende ECAT Coupler";
        else if (m_pStack->m_dwModeFlags & kPnModeTerminal) first = "Norwende ECAT Terminal";
        else first = "Norwende Orbalix PC";
    }
    char firstPart[sizeof m_Texts.szDeviceType];
    Copy(firstPart, sizeof firstPart, first);
    PnFormatSystemDescription(&m_Texts, firstPart, m_wHardwareRevision);
}

void CPnStation::FillIdentityRecord(PnIdentityRecord* pRecord) const { PnFillIdentityRecord(m_Texts, pRecord); }

void CPnStation::InsertSortedId(uint32_t* pHolder)
{
    if (!pHolder || *pHolder == 0) return;  // 0 is no id
    uint16_t capacity = m_nSortedIdCapacity < kSortedIdCapacity ? m_nSortedIdCapacity : kSortedIdCapacity;
    for (uint16_t i = 0; i < capacity; ++i) {
        if (m_apSortedIds[i] == pHolder) return;
        if (m_apSortedIds[i]) continue;
        if (i > 0) {
            // An id not above the last one is raised past it: a record left out of the table would be
            // missing from the SNMP agent's remote tables (two ports learn a peer within one tick).
            uint32_t last = *m_apSortedIds[i - 1];
            if (*pHolder <= last) *pHolder = last + 1;
        }
        m_apSortedIds[i] = pHolder;
        return;
    }
}

void CPnStation::RemoveSortedId(const uint32_t* pHolder)
{
    for (uint16_t i = 0; i < kSortedIdCapacity; ++i) {
        if (m_apSortedIds[i] != pHolder) continue;
        for (uint16_t k = i; k + 1 < kSortedIdCapacity; ++k) m_apSortedIds[k] = m_apSortedIds[k + 1];
        m_apSortedIds[kSortedIdCapacity - 1] = nullptr;
        return;
    }
}

void CPnStation::ResetDcpState()
{
    // State 0 until the next DCP upkeep; the delayed Identify answers are dropped.
    m_Dcp.Reset();
    m_byAssignmentState = m_pStack && (m_pStack->m_dwModeFlags & 0x80000000u) ? kAssignmentStateElsewhere : 0;
    m_DcpCtl.m_nRequestCountdown = kAssignmentFirstDelayUs;
    m_DcpCtl.ResetXid();
    if (m_pStack) m_pStack->m_dwDcpXid = 0;
    if (IsController()) m_DcpCtl.ClearResponses();
    if (IsController() && m_nStationIndex != 0) {
        // A device station's MAC is learnt by DCP again.
        std::memset(m_abMac, 0, sizeof m_abMac);
        if (m_pStack) m_pStack->StationAddressChanged();
        m_wStationStatus = 1;
        return;
    }
    // The configured name has its name multicast address from the start, not only after a change.
    UpdateDcpNameMulticast();
}
