// Device and controller configurations handed over by other components, and their read-back compare.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationConfig.h"
#include "net/PnDhcpClient.h"
#include "net/PnPort.h"

namespace {

// Takes over a complete device or controller record as the stack's configuration, and later tells
// whether such a record still matches what the stack holds. The setters check capacity, shut
// stations down, fix the station count and then write modes, flags and port states; the device
// path also fills station 0 and the last station from the record. The compare methods go the other
// way: they rebuild a record from live state and compare it byte for byte. A field stored by a
// setter therefore has to be mapped back the same way in its compare method, or an unchanged
// configuration reads as different.
constexpr uint32_t kDeviceEntrySize = kPnDeviceEntrySize + kPnDeviceArSize;  // one AR
constexpr uint16_t kStationFlag2000 = 0x2000;
constexpr uint16_t kStationFlag8000 = 0x8000;
constexpr uint16_t kStationFlags2NoLldp = 0x4;

}  // namespace

void CPnStack::ApplyPortModes(bool bOperating)
{
    uint32_t ports = GetAdapterPortCount();
    for (uint32_t i = 0; i < ports; ++i) {
        CPnPort* port = GetAdapterPort(i);
        if (!port) continue;
        if (bOperating) {
            if (port->m_nLldpState != kPnLldpOff) port->m_nLldpState = 0;
            // Only mode 0 is raised to 1; a port that already has another link mode keeps it
            // across a new configuration.
            if (port->m_nLinkMode == 0) port->m_nLinkMode = 1;
        } else {
            port->m_nLldpState = kPnLldpOff;
            port->m_nLinkMode = 0;
        }
    }
}

// Station configuration for the device role: the own station's identity and IP suite, one device entry
// with the record's two values and one AR.
void CPnStack::BuildDeviceStationConfig(const PnDeviceConfig* pConfig, CPnStation* pStation)
{
    // Both buffers start zeroed, so every field not stored below reaches the station as zero. The
    // entry buffer has room for exactly one AR, which the AR count of 1 has to match.
    uint8_t part[kPnStationPartSize] = {};
    uint8_t entry[kDeviceEntrySize] = {};
    StoreLe16(part + kPnStationDeviceId, pConfig->wDeviceId);
    std::memcpy(part + kPnStationIpAddress, &pConfig->dwIpAddress, 4);
    std::memcpy(part + kPnStationIpAddress + 4, &pConfig->dwSubnetMask, 4);
    std::memcpy(part + kPnStationIpAddress + 8, &pConfig->dwGateway, 4);
    StoreLe16(part + kPnStationVendorId, pConfig->wVendorId);
    StoreLe16(part + kPnStationDeviceCount, 1);
    StoreLe16(entry + kPnDeviceServerPort, pConfig->wEntryValue1);
    StoreLe16(entry + kPnDeviceClientPort, pConfig->wEntryValue2);
    StoreLe16(entry + kPnDeviceArCount, 1);
    pStation->ApplyConfiguration(part, entry, sizeof entry, 0);
}

QvResult CPnStack::SetDeviceConfig(const PnDeviceConfig* pConfig)
{
    NoteStationEvent();  // a host request may give a sleeping station work
    if (!pConfig) return qv::QV_E_INVALIDSIZE;
    CPnStation* station0 = GetStation(0);
    // An empty stack first gets one station so that station 0 can be fetched. That count stays
    // even if the capacity check below then fails.
    if (!station0 && GetStationCount() == 0) {
        SetStationCount(1);
        station0 = GetStation(0);
    }
    // The sum is 32 bits wide, so it cannot wrap: a field of 0 gives 2 stations, 65535 gives
    // 65537.
    uint32_t stations = uint32_t(pConfig->wStationsMinus2) + 2;
    if (GetStationCapacity() < stations || !station0) return qv::QV_E_NOMEMORY;

    std::memset(&m_ControllerConfig, 0, sizeof m_ControllerConfig);
    ClearImagePointers();
    // Runs to the capacity, not the count in use, and leaves station 0 for last.
    uint32_t capacity = GetStationCapacity();
    for (uint32_t i = 1; i < capacity; ++i)
        if (CPnStation* s = GetStation(i)) s->Shutdown();
    station0->Shutdown();

    SetStationCount(stations);
    SetMrpRole(reinterpret_cast<const uint8_t*>(&pConfig->wMrpRole), 1);

    BuildDeviceStationConfig(pConfig, station0);
    // At least two stations are configured, so the last one is never station 0; with a field of 0
    // it is station 1.
    if (CPnStation* last = GetStation(stations - 1)) BuildDeviceStationConfig(pConfig, last);

    m_wInitWord = pConfig->wInitWord;
    // Address, mask and gateway sit behind the first four bytes of the suite, which stay as they
    // are. The change is announced once all three are in place.
    std::memcpy(station0->m_IpSuite + 4, &pConfig->dwIpAddress, 4);
    std::memcpy(station0->m_IpSuite + 8, &pConfig->dwSubnetMask, 4);
    std::memcpy(station0->m_IpSuite + 12, &pConfig->dwGateway, 4);
    StationAddressChanged();
    // Starting from zero drops every earlier station flag, not just the two the record can set.
    station0->m_wStationFlags = 0;
    if (pConfig->wFlags & kPnDevCfgStationFlag2000) station0->m_wStationFlags |= kStationFlag2000;
    if (pConfig->wFlags & kPnDevCfgStationFlag8000) station0->m_wStationFlags |= kStationFlag8000;
    if (pConfig->wFlags & kPnDevCfgRpcVlanTag)
        m_dwModeFlags |= kPnModeRpcKeepsVlanTag;
    else
        m_dwModeFlags &= ~kPnModeRpcKeepsVlanTag;
    if (pConfig->wFlags & kPnDevCfgNoLldp)
        m_dwExtraFlags |= kPnExtraNoLldp;
    else
        m_dwExtraFlags &= ~kPnExtraNoLldp;
    m_wStation0Value = pConfig->wStationValue;
    // The record's name field need not be terminated: take at most 239 characters.
    size_t n = strnlen(pConfig->szNameOfStation, sizeof pConfig->szNameOfStation - 1);
    // Clearing first removes the tail of a longer old name: "plc" copied over "machine-10" would
    // otherwise read "plchine-10".
    std::memset(station0->m_Texts.szNameOfStation, 0, sizeof station0->m_Texts.szNameOfStation);
    std::memset(station0->m_Texts.szConfiguredName, 0, sizeof station0->m_Texts.szConfiguredName);
    std::memcpy(station0->m_Texts.szNameOfStation, pConfig->szNameOfStation, n);
    std::memcpy(station0->m_Texts.szConfiguredName, pConfig->szNameOfStation, n);

    ApplyPortModes(pConfig->wMode != 0);
    if (pConfig->wMode == 4)
        m_dwModeFlags |= kPnModeDeviceMode4;
    else
        m_dwModeFlags &= ~kPnModeDeviceMode4;
    if (pConfig->wMode != 0)
        m_dwModeFlags |= kPnModeOperating;
    else
        m_dwModeFlags &= ~kPnModeOperating;
    return 0;
}

QvResult CPnStack::SetControllerConfig(const PnControllerConfig* pConfig)
{
    NoteStationEvent();  // a host request may give a sleeping station work
    if (!pConfig) return qv::QV_E_INVALIDSIZE;
    // Checked before anything is shut down, so a record that is too large leaves the running
    // stations alone.
    if (GetStationCapacity() < pConfig->wStationCount) return qv::QV_E_NOMEMORY;
    std::memset(&m_ControllerConfig, 0, sizeof m_ControllerConfig);
    ClearImagePointers();
    uint32_t inUse = GetStationCount();
    for (uint32_t i = 0; i < inUse; ++i)
        if (CPnStation* s = GetStation(i)) s->Shutdown();
    // With an unchanged station count the DHCP sessions are left as they are. A new count of 0
    // only stops them.
    if (m_pDhcpClient && pConfig->wStationCount != inUse) {
        m_pDhcpClient->StopAllSessions();
        if (pConfig->wStationCount) m_pDhcpClient->SetSessionCount(pConfig->wStationCount);
    }
    SetStationCount(pConfig->wStationCount);
    m_wInitWord = pConfig->wInitWord;
    // Mode 3 needs at least one station to operate: mode 3 with 0 stations does not, while mode 2
    // with 0 stations does.
    bool operating = !(pConfig->wMode == 0 || (pConfig->wMode == 3 && pConfig->wStationCount == 0));
    if (operating)
        m_dwModeFlags |= kPnModeOperating;
    else
        m_dwModeFlags &= ~kPnModeOperating;
    ApplyPortModes(operating);
    if (pConfig->wMode == 3)
        m_dwModeFlags |= kPnModeControllerMode3;
    else
        m_dwModeFlags &= ~kPnModeControllerMode3;
    return 0;
}

// A null record, an absent station 0 and a mismatch all give the same result code, so the caller
// cannot tell them apart.
QvResult CPnStack::CompareDeviceConfig(const PnDeviceConfig* pConfig)
{
    if (!pConfig) return qv::QV_E_NOTINIT;
    CPnStation* station0 = GetStation(0);
    if (!station0) return qv::QV_E_NOTINIT;
    PnDeviceConfig current;
    // The byte compare needs the zero fill: the record's name must be zero-padded after its end,
    // and a flag bit not handled below makes it differ.
    std::memset(&current, 0, sizeof current);
    // Values taken from the caller's own record, here and below, always match and so are not
    // checked.
    current.wCallerWord = pConfig->wCallerWord;
    // Only 4 and 1 are read back, so a record with another mode does not match.
    current.wMode = (m_dwModeFlags & kPnModeDeviceMode4) ? 4 : 1;
    size_t n = strnlen(station0->m_Texts.szNameOfStation, sizeof current.szNameOfStation - 1);
    std::memcpy(current.szNameOfStation, station0->m_Texts.szNameOfStation, n);
    current.wDeviceId = station0->m_wDeviceId;
    current.wVendorId = station0->m_wVendorId;
    current.wEntryValue1 = pConfig->wEntryValue1;
    current.wEntryValue2 = pConfig->wEntryValue2;
    std::memcpy(&current.dwIpAddress, station0->m_IpSuite + 4, 4);
    std::memcpy(&current.dwSubnetMask, station0->m_IpSuite + 8, 4);
    std::memcpy(&current.dwGateway, station0->m_IpSuite + 12, 4);
    current.dwCallerValue = pConfig->dwCallerValue;
    current.wCallerValue = pConfig->wCallerValue;
    current.wStationValue = m_wStation0Value;
    current.wInitWord = m_wInitWord;
    if (station0->m_wStationFlags & kStationFlag2000) current.wFlags |= kPnDevCfgStationFlag2000;
    if (station0->m_wStationFlags & kStationFlag8000) current.wFlags |= kPnDevCfgStationFlag8000;
    if (m_dwModeFlags & kPnModeRpcKeepsVlanTag) current.wFlags |= kPnDevCfgRpcVlanTag;
    // The station's own flag counts as well, so a record without the no-LLDP bit differs even when
    // only the station has it.
    if ((m_dwExtraFlags & kPnExtraNoLldp) || (station0->m_wStationFlags2 & kStationFlags2NoLldp))
        current.wFlags |= kPnDevCfgNoLldp;
    uint32_t count = GetStationCount();
    // Reverses the offset of two: 5 stations give 3. Counts below 2 give 0, the same as 2
    // stations.
    current.wStationsMinus2 = count >= 2 ? uint16_t(count - 2) : 0;
    current.wMrpRole = m_nMrpRole;
    current.wMrpDomain = m_nMrpDomain;
    current.wMrpRingPorts = m_wMrpRingPorts;
    if (std::memcmp(&current, pConfig, sizeof current) != 0) return qv::QV_E_NOTINIT;
    if (m_wInitFlags & kPnInitImageSizeCheck) {
        uint32_t size0 = 0, size1 = 0;
        GetImageAreaSize(0, &size0);
        GetImageAreaSize(1, &size1);
        // Applies only with the size check flag: a stored image size of 100 needs an area size of
        // 102.
        if (size0 != m_nStation0ImageSize + 2) return qv::QV_E_NOTINIT;
    }
    return 0;
}

QvResult CPnStack::CompareControllerConfig(const PnControllerConfig* pConfig)
{
    if (!pConfig) return qv::QV_E_NOTINIT;
    PnControllerConfig current = *pConfig;  // the fields that are not compared
    current.wMode = (m_dwModeFlags & kPnModeControllerMode3) ? 3 : 2;
    current.wStationCount = uint16_t(GetStationCount());
    // The caller's field must be zero for the records to match.
    current.wZero = 0;
    // Comes from the stack's own address; SetControllerConfig does not store this field.
    current.wZemPort = m_ZemAddress.port;
    current.wInitWord = m_wInitWord;
    return std::memcmp(&current, pConfig, sizeof current) == 0 ? 0 : qv::QV_E_NOTINIT;
}
