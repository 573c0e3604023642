// Identity defaults of a station: hardware and software revisions, serial number, order id, device type,
// default name stem, system description, the I&M0 text record and the sorted id table.
#include <cctype>
#include <cstdio>
#include <cstring>
#include "component/PnHardwareModels.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationRegistry.h"

namespace {

constexpr uint16_t kMakerVendorId = kPnMakerVendorId;

// Linked-object requests of the identity.
constexpr uint32_t kLinkedHardwareRevision = 42;
constexpr uint32_t kLinkedSerialNumber = 43;
constexpr uint32_t kLinkedVersionText = 74;
// Terminal capability bit of the stack that gives a default sync-domain name.
constexpr uint16_t kTerminalSyncCapability = 0x2000;
// The module identity's texts.
constexpr size_t kModuleTextSize = 64;
constexpr size_t kModuleSerialSize = 16;
constexpr uint32_t kLinkedModelTextSize = 20;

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
            Copy(m_Texts.szSyncDomain, sizeof m_Texts.szSyncDomain, kPnTerminalSyncDomain);
    } else {
        Copy(m_Texts.szVersionSource, sizeof m_Texts.szVersionSource, kPnDefaultVersionSource);
        const char* hwText = "   01";
        if (!controller) {
            if (m_wDeviceId == kPnDeviceIdRevision2) {
                hwText = "   02";
                hwDefault = 2;
            } else if (m_wDeviceId == kPnDeviceIdRevision3) {
                hwText = "   03";
                hwDefault = 3;
            }
            if (m_wDeviceId == kPnDeviceIdVersion210)
                Copy(m_Texts.szVersionSource, sizeof m_Texts.szVersionSource, "V2.1.0");
        } else if (m_wDeviceId == kPnControllerIdRevision3) {
            hwText = "   03";
            hwDefault = 3;
        } else if (m_wDeviceId == kPnControllerIdIrtDomain) {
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
        if (!controller && m_wDeviceId == kPnDeviceIdVersion210)
            Copy(m_Texts.szVersionSource, sizeof m_Texts.szVersionSource, kPnDefaultVersionSource);
    }
}

void CPnStation::InitSerialNumber(bool persist, uint32_t value)
{
    std::memset(m_Texts.szSerialNumber, 0, sizeof m_Texts.szSerialNumber);
    if (persist) WriteRegistryParameter(uint32_t(kRegKeySerialNumber) << 16 | (value & 0xFFFF), "", 0);
    DeriveSerialNumber(m_Texts.szSerialNumber, sizeof m_Texts.szSerialNumber);
}

// The hardware's serial number on a hardware variant, else (or when it gives none) one from the MAC.
void CPnStation::DeriveSerialNumber(char* out, uint32_t cbOut)
{
    if (m_pStack && m_pStack->IsHardwareVariant()) {
        char serial[kModuleSerialSize + 1] = {};
        if (m_pStack->LinkedRequest(kLinkedSerialNumber, 0, serial, kModuleSerialSize, 0) == 0 && serial[0]) {
            Copy(out, cbOut, serial);
            return;
        }
    }
    PnFormatMacSerialNumber(out, cbOut, m_abMac);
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
    const uint32_t role = controller ? kPnRoleController : kPnRoleDevice;
    const uint32_t hardwareType = m_pStack ? m_pStack->m_dwHardwareId : 0;
    auto take = [&](const PnHardwareIdentityRow& row) {
        Copy(m_Texts.szOrderId, sizeof m_Texts.szOrderId, row.pszOrderId);
        Copy(m_Texts.szDeviceType, sizeof m_Texts.szDeviceType, row.pszDeviceType);
        Copy(m_Texts.szDefaultNameStem, sizeof m_Texts.szDefaultNameStem, row.pszNameStem);
    };
    if (const PnHardwareIdentityRow* coupler = PnFindHardwareIdentity(role, m_wDeviceId, hardwareType, true)) {
        take(*coupler);
        return;
    }
    if (m_pStack && (m_pStack->m_dwModeFlags & kPnModeTerminal)) {
        char model[kLinkedModelTextSize + 1] = {};
        m_pStack->LinkedRequest95(model, kLinkedModelTextSize);
        Copy(m_Texts.szOrderId, sizeof m_Texts.szOrderId, model);
        char type[sizeof m_Texts.szDeviceType];
        std::snprintf(type, sizeof type, "%s%s", kPnTerminalFamilyText, controller ? " Controller" : " Device");
        Copy(m_Texts.szDeviceType, sizeof m_Texts.szDeviceType, type);
        for (uint32_t i = 0; i < sizeof m_Texts.szDefaultNameStem - 1 && m_Texts.szOrderId[i]; ++i)
            m_Texts.szDefaultNameStem[i] = char(std::tolower(static_cast<unsigned char>(m_Texts.szOrderId[i])));
        return;
    }
    if (const PnHardwareIdentityRow* row = PnFindHardwareIdentity(role, m_wDeviceId, hardwareType, false)) {
        take(*row);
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

// Station 0's identity of the module hardware, which I&M5 and asset management report: the device
// type, the hardware's model text, its serial number (each blank-padded) and the module's asset id.
void CPnStation::FillModuleIdentity()
{
    CPnStack* stack = m_pStack;
    if (!stack || m_nStationIndex != 0) return;
    PnModuleIdentity& id = stack->m_ModuleIdentity;
    auto put = [](uint8_t* field, size_t cbField, const char* text) {
        const size_t n = strnlen(text, cbField);
        std::memset(field, ' ', cbField);
        std::memcpy(field, text, n);
    };
    put(id.abAnnotation, kModuleTextSize, m_Texts.szDeviceType);
    char model[kModuleTextSize + 1] = {};
    if (stack->m_dwModeFlags & (kPnModeHardware | kPnModeTerminal))
        stack->LinkedRequest95(model, kLinkedModelTextSize);
    else if (stack->m_dwHardwareId)
        PnFormatHardwareModel(model, sizeof model, stack->m_dwHardwareId);
    if (!model[0]) Copy(model, sizeof model, IsController() ? "Orbalix PN Controller" : "Orbalix PN Device");
    put(id.abOrderId, kModuleTextSize, model);
    char serial[kModuleSerialSize + 1] = {};
    DeriveSerialNumber(serial, sizeof serial);
    put(id.abSerialNumber, kModuleSerialSize, serial);
    std::memcpy(id.abUniqueIdentifier, kPnModuleAssetId, sizeof id.abUniqueIdentifier);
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
    // A port query of the station's last configuration ends: its ARP step would learn a MAC again.
    if (m_byPortReadState != 0) FreeSnmpOidLists();
    m_byPortReadState = 0;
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
