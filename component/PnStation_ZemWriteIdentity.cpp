// The station's identity and SNMP texts written through ZEM (0xF847, 0xF848, 0xF84B, 0xF84C, 0xF85C):
// each field is checked against its maximum, cleared, copied and persisted under its key. The SNMP
// communities are secrets: they are stored and persisted, never logged.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationRegistry.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

namespace {

constexpr uint32_t kSnmpTextMax = 256;
constexpr uint32_t kSyncDomainMax = 20;
constexpr uint32_t kCommunityMax = 241;
// An index offset of WriteSnmpText, not a length limit like the constants above.
constexpr uint32_t kSnmpReset = 100;
constexpr const char* kMakerContact = "Norwende Automation, Support";

// Clears the field (blanks up to its last byte, or zeros) and copies the data in.
void Store(char* field, uint32_t cbField, bool blanks, const uint8_t* data, uint32_t length)
{
    // The whole field is zeroed first, so the blanks, which stop one byte short, leave a closing
    // zero: "AB" in a field of 5 becomes A, B, blank, blank, 0. The length is not checked here;
    // callers must have compared it with the field's maximum.
    std::memset(field, 0, cbField);
    if (blanks) std::memset(field, ' ', cbField - 1);
    if (length) std::memcpy(field, data, length);
}

}  // namespace

// Answers 1 when the station has no owner to pass the text to.
QvResult CPnStation::WriteRegistryTestValue(const char* text, uint32_t length)
{
    return m_pOwner ? m_pOwner->WriteRegistryTest(text, length) : 1;
}

// Most offsets only fill in a field description and share the check, store and persist steps after
// the switch. Offsets 8 (hardware revision) and 12 (reset to defaults) do all their work in their
// own case and return there.
uint32_t CPnStation::WriteIdentityText(uint32_t indexOffset, uint32_t length, const uint8_t* data)
{
    PnIdentityTexts& t = m_Texts;
    struct Field {
        char* field;
        uint32_t cbField;
        uint32_t max;
        bool blanks;
        uint16_t key;
    };
    Field f{};
    switch (indexOffset) {
        case 1:
            f = {t.szImFunction, sizeof t.szImFunction, 32, true, kRegKeyImFunction};
            break;
        case 2:
            f = {t.szImLocation, sizeof t.szImLocation, 22, true, kRegKeyImLocation};
            break;
        case 3:
            f = {t.szImDate, sizeof t.szImDate, 16, true, kRegKeyImDate};
            break;
        case 4:
            f = {t.szImDescriptor, sizeof t.szImDescriptor, 54, true, kRegKeyImDescriptor};
            break;
        case 5:
            f = {t.szImSignature, sizeof t.szImSignature, 54, false, kRegKeyImSignature};
            break;
        case 6:
            f = {t.szSerialNumber, sizeof t.szSerialNumber, 16, false, kRegKeySerialNumber};
            break;
        case 7:
            f = {t.szSwRevision, sizeof t.szSwRevision, 20, false, kRegKeySwVersion};
            break;
        case 8: {
            if (length > 4) return qv::ZEMERR_INVALIDSIZE;
            // Starting from zeros lets a short write count as a little-endian number with its high
            // bytes 0: bytes 02 01 give 0x0102.
            uint8_t value[4] = {};
            if (length) std::memcpy(value, data, length);
            const uint32_t revision = LoadLe32(value);
            // Only the low 16 bits are passed on, so 0x00010000 arrives as 0 too.
            SetHardwareRevision(uint16_t(revision));  // 0 (or empty) takes the default
            PersistCurrentValue(kRegKeyHwVersion);
            RefreshLldpIdentity();
            return 0;
        }
        case 9:
            f = {t.szOrderId, sizeof t.szOrderId, 20, false, kRegKeyOrderId};
            break;
        case 10:
            f = {t.szDeviceType, sizeof t.szDeviceType, 25, false, kRegKeyDeviceType};
            break;
        case 11:
            f = {t.szDefaultNameStem, sizeof t.szDefaultNameStem, 30, false, kRegKeyDefaultName};
            break;
        case 12: {
            if (length != 4) return qv::ZEMERR_INVALIDSIZE;
            // The reset needs the value 1; any other value is accepted without effect.
            if (LoadLe32(data) != 1) return 0;
            InitSerialNumber(true, 0);
            SetSoftwareRevision(true, 0);
            SetHardwareRevision(0);
            PersistCurrentValue(kRegKeyHwVersion);
            SelectDeviceIdentity(true, 0);
            // Has to follow the resets, since the description depends on the versions, order id
            // and device type; ZemWriteCon rebuilds it for the same keys.
            BuildSystemDescription();
            if (m_pStack) m_pStack->m_dwModeFlags |= kPnModeRebuildLldp;
            return 0;
        }
        default:
            return qv::ZEMERR_INVALIDOFFSET;
    }
    // Checked before anything is touched, so a refused write leaves both the field and the
    // persisted value as they were.
    if (length > f.max) return qv::ZEMERR_INVALIDSIZE;
    // An empty serial number or software revision selects the default. For the other fields an
    // empty write clears the text and persists it as empty.
    if (length == 0 && indexOffset == 6)
        InitSerialNumber(true, 0);
    else if (length == 0 && indexOffset == 7)
        SetSoftwareRevision(true, 0);
    else {
        Store(f.field, f.cbField, f.blanks, data, length);
        // The key goes into the high half, the half by which ZemWriteCon routes confirmations. The
        // bytes are persisted as written, without padding: a 3-byte function text is persisted as
        // 3 bytes though its field is filled with blanks.
        WriteRegistryParameter(uint32_t(f.key) << 16, data, length);
    }
    // The identity record carries the serial number and the software revision.
    if (indexOffset == 6 || indexOffset == 7) RefreshLldpIdentity();
    return 0;
}

uint32_t CPnStation::WriteSnmpText(uint32_t indexOffset, uint32_t length, const uint8_t* data)
{
    PnIdentityTexts& t = m_Texts;
    // The LLDP frames carry sysName: they are built again with it.
    auto sysNameChanged = [&] {
        if (m_pStack) m_pStack->m_dwModeFlags |= kPnModeRebuildLldp;
    };
    // Serves the three plain texts: a text above the maximum is refused before the field is
    // cleared, and only sysName asks for new LLDP frames.
    auto put = [&](char* field, uint32_t cbField, uint32_t max, uint16_t key) -> uint32_t {
        if (length > max) return qv::ZEMERR_INVALIDSIZE;
        Store(field, cbField, false, data, length);
        WriteRegistryParameter(uint32_t(key) << 16, data, length);
        if (key == kRegKeySysName) sysNameChanged();
        return 0;
    };
    auto putText = [&](char* field, uint32_t cbField, uint16_t key, const char* text) {
        // At most cbField - 1 characters are taken, so the zero that Store put in the last byte
        // remains.
        const uint32_t n = uint32_t(strnlen(text, cbField - 1));
        Store(field, cbField, false, reinterpret_cast<const uint8_t*>(text), n);
        WriteRegistryParameter(uint32_t(key) << 16, field, n);
    };
    switch (indexOffset) {
        case 4:
            return put(t.szSysContact, sizeof t.szSysContact, kSnmpTextMax, kRegKeySysContact);
        case 5:
            return put(t.szSysName, sizeof t.szSysName, kSnmpTextMax, kRegKeySysName);
        case 6:
            return put(t.szSysLocation, sizeof t.szSysLocation, kSnmpTextMax, kRegKeySysLocation);
        case kSnmpReset: {
            if (length != 4) return qv::ZEMERR_INVALIDSIZE;
            if (LoadLe32(data) != 1) return 0;
            // putText bounds its search by the size of the sysName field, not of the stem, so the
            // stem is copied and closed with a zero to keep the search inside this buffer.
            char stem[sizeof t.szDefaultNameStem];
            std::memcpy(stem, t.szDefaultNameStem, sizeof stem);
            stem[sizeof stem - 1] = 0;
            putText(t.szSysContact, sizeof t.szSysContact, kRegKeySysContact, kMakerContact);
            putText(t.szSysName, sizeof t.szSysName, kRegKeySysName, stem);
            putText(t.szSysLocation, sizeof t.szSysLocation, kRegKeySysLocation, DefaultSysLocation());
            // putText raises no LLDP flag, unlike put, so the reset does it here.
            sysNameChanged();
            return 0;
        }
        default:
            return qv::ZEMERR_INVALIDOFFSET;
    }
}

uint32_t CPnStation::WriteFrameFilter(uint32_t length, const uint8_t* data)
{
    if (length < 4) return qv::ZEMERR_INVALIDSIZE;
    // Any non-zero value counts as 1, and bytes after the first four are ignored. Without a stack
    // the limits are not set, yet the value is still persisted.
    if (m_pStack) m_pStack->SetReceiveLimits(LoadLe32(data) ? 1 : 0);
    PersistCurrentValue(kRegKeyFrameFilter);
    return 0;
}

uint32_t CPnStation::WriteSyncDomain(uint32_t length, const uint8_t* data)
{
    if (length > kSyncDomainMax) return qv::ZEMERR_INVALIDSIZE;
    Store(m_Texts.szSyncDomain, sizeof m_Texts.szSyncDomain, false, data, length);
    WriteRegistryParameter(uint32_t(kRegKeySyncDomain) << 16, data, length);
    return 0;
}

uint32_t CPnStation::WriteCommunity(uint32_t indexOffset, uint32_t length, const uint8_t* data)
{
    // Must come first: the selections below take every offset other than 0 as the read-write
    // community.
    if (indexOffset > 1) return qv::ZEMERR_INVALIDOFFSET;
    if (length > kCommunityMax) return qv::ZEMERR_INVALIDSIZE;
    char* field = indexOffset == 0 ? m_szSnmpCommunityRO : m_szSnmpCommunityRW;
    // The size of the read-only field serves for both, so the two arrays have to keep the same
    // size.
    Store(field, sizeof m_szSnmpCommunityRO, false, data, length);
    WriteRegistryParameter(uint32_t(indexOffset == 0 ? kRegKeySnmpCommunityRO : kRegKeySnmpCommunityRW) << 16, data,
                           length);
    return 0;
}
