// Persisted station parameters: the fields behind the registry keys, the answers of the registry reads
// applied at start-up, and the current values written back on request.
#include <cstdio>
#include <cstring>
#include "cm/PnCmStatistics.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationRegistry.h"
#include "component/PnStationStatistics.h"
#include "framework/ByteOrder.h"
#include "framework/LogWire.h"
#include "net/PnPort.h"
#include "platform/ResultCodes.h"

namespace {

// The maker's fixed sysContact text.
constexpr const char* kMakerContact = "Norwende Automation, Support";
constexpr uint32_t kLinkedNameOfStation = 1;
constexpr uint32_t kLinkedIpSuite = 5;
// The address, mask and gateway arrive as separate answers and are judged together after the
// third.
constexpr uint16_t kIpSuiteParts = 3;
constexpr uint16_t kIdentityParts = 5;
constexpr uint32_t kNameOfStationMax = 240;

// Zero leaves unused characters 0; Blank pads them with spaces up to the terminator.
enum class Fill { Zero, Blank };

// A text field behind a key: where it is, how it is cleared, and which answer lengths (terminator
// included) it accepts. Longer answers of the cut keys keep their first maxChars characters. A binary
// field (the I&M4 signature) is kept byte for byte: a zero byte does not end it.
struct TextField {
    char* field;
    uint32_t cbField;
    Fill fill;
    // A minimum of 2 turns down an answer that holds nothing but the terminator, so the field
    // keeps what it had.
    uint32_t minAnswer;
    uint32_t maxAnswer;
    bool cutLonger;
    bool binary = false;
};

// The one table for both directions: PersistCurrentValue writes from the field it gives, and
// ApplyRegistryAnswer checks and stores into it. The entry points into the station itself, so
// storing through it changes the station. A key without a text field gives false and leaves out
// untouched.
bool FindTextField(CPnStation& s, uint16_t key, TextField* out)
{
    PnIdentityTexts& t = s.m_Texts;
    switch (key) {
        // A length of 0 is allowed here because an empty name is a valid setting; 241 is 240
        // characters and the terminator.
        case kRegKeyStationName:
            *out = {t.szNameOfStation, sizeof t.szNameOfStation, Fill::Zero, 0, 241, false};
            break;
        case kRegKeyImFunction:
            *out = {t.szImFunction, sizeof t.szImFunction, Fill::Blank, 1, 33, false};
            break;
        case kRegKeyImLocation:
            *out = {t.szImLocation, sizeof t.szImLocation, Fill::Blank, 1, 23, false};
            break;
        // The last value marks the field as binary, so StoreText and PersistCurrentValue do not
        // stop at a zero byte inside it.
        case kRegKeyImSignature:
            *out = {t.szImSignature, sizeof t.szImSignature, Fill::Zero, 1, 55, false, true};
            break;
        case kRegKeyImDate:
            *out = {t.szImDate, sizeof t.szImDate, Fill::Blank, 1, 17, false};
            break;
        case kRegKeyImDescriptor:
            *out = {t.szImDescriptor, sizeof t.szImDescriptor, Fill::Blank, 1, 55, false};
            break;
        case kRegKeySysContact:
            *out = {t.szSysContact, sizeof t.szSysContact, Fill::Zero, 1, 256, false};
            break;
        case kRegKeySysName:
            *out = {t.szSysName, sizeof t.szSysName, Fill::Zero, 1, 256, false};
            break;
        case kRegKeySysLocation:
            *out = {t.szSysLocation, sizeof t.szSysLocation, Fill::Zero, 1, 256, false};
            break;
        case kRegKeySyncDomain:
            *out = {t.szSyncDomain, sizeof t.szSyncDomain, Fill::Zero, 1, 20, false};
            break;
        case kRegKeySerialNumber:
            *out = {t.szSerialNumber, sizeof t.szSerialNumber, Fill::Zero, 2, 17, false};
            break;
        case kRegKeySwVersion:
            *out = {t.szSwRevision, sizeof t.szSwRevision, Fill::Zero, 2, 20, false};
            break;
        // This key and the next two accept answers longer than the maximum and store them cut,
        // where other keys would drop them.
        case kRegKeyOrderId:
            *out = {t.szOrderId, sizeof t.szOrderId, Fill::Zero, 2, 21, true};
            break;
        case kRegKeyDeviceType:
            *out = {t.szDeviceType, sizeof t.szDeviceType, Fill::Zero, 2, 26, true};
            break;
        case kRegKeyDefaultName:
            *out = {t.szDefaultNameStem, sizeof t.szDefaultNameStem, Fill::Zero, 2, 31, true};
            break;
        case kRegKeySnmpCommunityRO:
            *out = {s.m_szSnmpCommunityRO, sizeof s.m_szSnmpCommunityRO, Fill::Zero, 1, 241, false};
            break;
        case kRegKeySnmpCommunityRW:
            *out = {s.m_szSnmpCommunityRW, sizeof s.m_szSnmpCommunityRW, Fill::Zero, 1, 241, false};
            break;
        default:
            return false;
    }
    return true;
}

// Clears the field and copies the text in: at most cbField - 1 characters, ending at a zero byte
// (a binary field's bytes as given).
void StoreText(const TextField& f, const uint8_t* data, uint32_t length)
{
    std::memset(f.field, 0, f.cbField);
    // The fill stops before the last byte, which keeps the zero from the line above as terminator.
    // "AB" in a 17-byte blank field becomes AB, 14 spaces and the zero.
    if (f.fill == Fill::Blank) std::memset(f.field, ' ', f.cbField - 1);
    uint32_t n = !data ? 0 : f.binary ? length : uint32_t(strnlen(reinterpret_cast<const char*>(data), length));
    // Keeps the last byte free for the terminator, for binary fields too.
    if (n > f.cbField - 1) n = f.cbField - 1;
    if (n) std::memcpy(f.field, data, n);
}

// "0x" and eight hex digits, then nothing but zero bytes; false leaves the address as it is.
bool ParseAddressText(const uint8_t* data, uint32_t length, uint8_t* out4)
{
    // The length is tested before any character is read. "0x0A0B0C0D" gives the bytes 0A 0B 0C 0D
    // in this order.
    if (!data || length < 10 || data[0] != '0' || (data[1] != 'x' && data[1] != 'X')) return false;
    for (uint32_t i = 10; i < length; ++i)
        if (data[i] != 0) return false;
    auto digit = [](uint8_t c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // The bytes are collected here first, so a bad digit in the last pair does not leave half an
    // address in out4.
    uint8_t value[4];
    for (uint32_t i = 0; i < 4; ++i) {
        const int hi = digit(data[2 + 2 * i]), lo = digit(data[3 + 2 * i]);
        if (hi < 0 || lo < 0) return false;
        value[i] = uint8_t(hi << 4 | lo);
    }
    std::memcpy(out4, value, 4);
    return true;
}

// A stored name as a Set would take it: the text up to its terminator, valid or empty, nothing behind.
bool IsStoredNameValid(const uint8_t* data, uint32_t length)
{
    // Needs a non-null data pointer. ApplyRegistryAnswer sets the length to 0 for a null one and
    // handles length 0 before it gets here.
    const uint32_t n = uint32_t(strnlen(reinterpret_cast<const char*>(data), length));
    for (uint32_t i = n; i < length; ++i)
        if (data[i] != 0) return false;
    // The empty name is let through separately, because IsValidNameOfStation refuses a label
    // without characters.
    return n <= kNameOfStationMax && (n == 0 || CPnStation::IsValidNameOfStation(reinterpret_cast<const char*>(data), n));
}

// Values read back that the station would refuse from DCP or ZEM keep the default; said once a key.
void LogRefusedReadBack(CPnStack* stack, uint16_t key)
{
    const PnRegistryKey* k = PnFindRegistryKey(key);
    if (stack)
        stack->Log(kLogLevelWarning, "Profinet: registry value \"%s\" (key 0x%04X) refused, the default is kept",
                   k ? k->pszValueName : "?", unsigned(key));
}

}  // namespace

const char* CPnStation::DefaultSysLocation() const
{
    // Without a stack neither flag is set and the PC text results; the hardware flag is tested
    // before the terminal flag.
    const uint32_t mode = m_pStack ? m_pStack->m_dwModeFlags : 0;
    if (mode & kPnModeHardware) return "Norwende ECAT Coupler";
    if (mode & kPnModeTerminal) return "Norwende ECAT Terminal";
    return "Norwende Orbalix PC";
}

// Builds a text right-aligned to five characters: 7 becomes four spaces and the digit, 1234 one
// space and the digits. Zero stands for the default revision, and the number kept in
// m_wHardwareRevision is then the default, not 0.
void CPnStation::SetHardwareRevision(uint16_t revision)
{
    char text[16];
    if (revision == 0) {
        revision = m_Texts.wDefaultHwRevision;
        std::snprintf(text, sizeof text, "%5d", int(revision));
    } else if (revision < 100) {
        std::snprintf(text, sizeof text, "   %2d", int(revision));
    } else if (revision < 1000) {
        std::snprintf(text, sizeof text, "  %3d", int(revision));
    } else if (revision < 10000) {
        std::snprintf(text, sizeof text, " %4d", int(revision));
    } else {
        std::snprintf(text, sizeof text, "%d", int(revision));
    }
    m_wHardwareRevision = revision;
    PnCopyText(m_Texts.szHwRevision, sizeof m_Texts.szHwRevision, text);
}

// Writes what the station holds now, so the field has to be changed before the call. Keys without
// a field here write nothing.
void CPnStation::PersistCurrentValue(uint16_t key, uint32_t handle)
{
    // The key goes in the high half and the handle in the low half: key 0x1231 with handle 5 gives
    // 0x12310005.
    const uint32_t invoke = uint32_t(key) << 16 | (handle & 0xFFFF);
    uint8_t word[4];
    switch (key) {
        case kRegKeyIpAddress:
        case kRegKeySubnetMask:
        case kRegKeyGateway:
            // The three keys have consecutive numbers, so they select the offsets 4, 8 and 12 of
            // the suite.
            WriteRegistryParameter(invoke, m_IpSuite + 4 + 4 * (key - kRegKeyIpAddress), 4);
            return;
        case kRegKeyHwVersion:
            StoreLe32(word, m_wHardwareRevision);
            WriteRegistryParameter(invoke, word, 4);
            return;
        case kRegKeyAdapterFlags:
            StoreLe32(word, m_dwAdapterFlags);
            WriteRegistryParameter(invoke, word, 4);
            return;
        case kRegKeyFrameFilter:
            StoreLe32(word, (m_pStack && m_pStack->m_bLimiterMode) ? 1 : 0);
            WriteRegistryParameter(invoke, word, 4);
            return;
        case kRegKeySnmpMode:
            StoreLe32(word, m_pStack ? m_pStack->m_wSnmpMode : 0);
            WriteRegistryParameter(invoke, word, 4);
            return;
        default: {
            TextField f;
            if (!FindTextField(*this, key, &f)) return;
            // The length leaves out the terminator, and an empty field is written with length 0.
            uint32_t n = uint32_t(strnlen(f.field, f.cbField));
            // A binary field goes to its last non-zero byte; the zero fill gives the rest back.
            if (f.binary) {
                // For the bytes 41 00 42 followed by zeros, strnlen would give 1 and lose the 42;
                // counting back from the end gives 3. The last byte is left out because StoreText
                // keeps it zero.
                n = f.cbField - 1;
                while (n && f.field[n - 1] == 0) --n;
            }
            WriteRegistryParameter(invoke, f.field, n);
            return;
        }
    }
}

// Both sets of counters lie in one byte array, so a longer station part would overwrite the CM's.
static_assert(kStationStatFailedStores + 4 <= kCmStatisticsAt, "the station's counters end where the CM's begin");

void CPnStation::CountFailedStore(uint16_t key, uint32_t result)
{
    // The counter is four little-endian bytes inside the statistics block and is therefore read
    // and written through the byte order helpers.
    uint8_t* counter = m_abStatistics + kStationStatFailedStores;
    StoreLe32(counter, LoadLe32(counter) + 1);
    const PnRegistryKey* k = PnFindRegistryKey(key);
    if (m_pStack)
        m_pStack->Log(kLogLevelError, "Profinet: registry value \"%s\" (key 0x%04X) not stored (0x%X), lost at restart",
                      k ? k->pszValueName : "?", unsigned(key), unsigned(result));
}

// SetNameOfStation reads this before and after its write; a different number tells it that a store
// failed meanwhile, even though the write call itself returned 0.
uint32_t CPnStation::FailedStores() const
{
    return LoadLe32(m_abStatistics + kStationStatFailedStores);
}

// Takes one registry answer per call. Keys that end with return are finished in their case; those
// that break go on to the shared part below, which follows up a new name and counts the identity
// answers. A refused value is logged or passed over and does not stop the start-up.
void CPnStation::ApplyRegistryAnswer(uint16_t key, uint32_t result, uint32_t length, const uint8_t* data)
{
    if (!data) length = 0;
    // A failed read carries no value; only the keys with a default take it.
    const bool answered = result == 0;
    // Station 0 of a controller keeps its configured name and IP suite when the registry holds an
    // empty value; for the other stations an empty value clears them.
    const bool controllerStation0 = IsController() && m_nStationIndex == 0;
    CPnStack* stack = m_pStack;

    switch (key) {
        case kRegKeyIpAddress:
        case kRegKeySubnetMask:
        case kRegKeyGateway: {
            // The parts are read one by one but checked as one suite, as a Set would be.
            if (m_nIpSuitePartsRead == 0) std::memcpy(m_abIpSuiteReadBack, m_IpSuite + 4, 12);
            // The buffer was loaded with the present suite at the first of the three answers, so a
            // part that failed or was refused keeps its present value.
            uint8_t* part = m_abIpSuiteReadBack + 4 * (key - kRegKeyIpAddress);
            if (answered && length == 0) {
                if (!controllerStation0) std::memset(part, 0, 4);
            } else if (answered && !ParseAddressText(data, length, part)) {
                LogRefusedReadBack(stack, key);
            }
            // Failed and refused reads count as well, otherwise one of them would hold up the
            // suite for good. The order of the three answers does not matter.
            if (++m_nIpSuitePartsRead >= kIpSuiteParts) {
                m_nIpSuitePartsRead = 0;
                // All or nothing: if the combination is not valid, none of the three parts is
                // taken over.
                if (IsValidIpSuite(m_abIpSuiteReadBack)) {
                    std::memcpy(m_IpSuite + 4, m_abIpSuiteReadBack, 12);
                    if (stack) stack->StationAddressChanged();
                    PublishIpAddress();
                } else if (stack) {
                    stack->Log(kLogLevelWarning,
                               "Profinet: registry values \"IP Adress\", \"SubNetMask\" and \"Gateway\" (keys "
                               "0x1231-0x1233) refused as IP suite, the default is kept");
                }
                // The linked object is told the suite now in force, also when the values read were
                // refused.
                if (m_wNotifyFlags && stack) stack->LinkedRequest(kLinkedIpSuite, 0, m_IpSuite + 4, 12, 0);
                if (!IsController() && (m_wStationFlags2 & kStationFlags2IpHelper)) {
                    // ApplyIpSuite works from the pending suite, so all 16 bytes are copied there
                    // first, including the four ahead of the address.
                    std::memcpy(m_PendingIpSuite, m_IpSuite, 16);
                    ApplyIpSuite();
                }
            }
            return;
        }
        case kRegKeyHwVersion:
            // PersistCurrentValue writes four little-endian bytes, and the first two hold the
            // whole 16-bit revision. A stored 0 selects the default revision.
            if (answered && length >= 2) SetHardwareRevision(LoadLe16(data));
            break;
        case kRegKeyFrameFilter:
            // The limits belong to the whole stack, so the answers of other stations are ignored.
            if (answered && length == 4 && m_nStationIndex == 0 && stack)
                stack->SetReceiveLimits(LoadLe32(data) ? 1 : 0);
            return;
        case kRegKeySnmpMode:
            // What the configuration or a run-time write left there; no value keeps the mode as it is.
            if (answered && length == 4 && m_nStationIndex == 0 && stack && LoadLe32(data) <= 0xFFFF)
                stack->m_wSnmpMode = uint16_t(LoadLe32(data));
            return;
        case kRegKeyAdapterFlags:
            // An answer of another length leaves the flags as they are, the name lock among them.
            if (answered && length == 4) m_dwAdapterFlags = LoadLe32(data);
            return;
        default: {
            TextField f;
            if (!FindTextField(*this, key, &f)) return;
            // The two name cases have to come before the general length check, which would store
            // an invalid name of acceptable length.
            if (key == kRegKeyStationName && answered && length == 0) {
                if (!controllerStation0) std::memset(f.field, 0, f.cbField);
            } else if (key == kRegKeyStationName && answered && !IsStoredNameValid(data, length)) {
                LogRefusedReadBack(stack, key);
            } else if (answered && length >= f.minAnswer && (length <= f.maxAnswer || f.cutLonger)) {
                // Twenty-two bytes for a key with a maximum of 21 are dropped unless the key cuts
                // longer answers.
                StoreText(f, data, length);
            } else if (key == kRegKeySysContact) {
                // This default and the two below also apply when the read failed or its length was
                // refused; fields of other keys just stay as they are.
                StoreText(f, reinterpret_cast<const uint8_t*>(kMakerContact), uint32_t(std::strlen(kMakerContact)));
            } else if (key == kRegKeySysName) {
                std::memset(f.field, 0, f.cbField);
                PnCopyText(f.field, f.cbField, m_Texts.szDefaultNameStem);
            } else if (key == kRegKeySysLocation) {
                StoreText(f, reinterpret_cast<const uint8_t*>(DefaultSysLocation()),
                          uint32_t(std::strlen(DefaultSysLocation())));
            }
            break;
        }
    }

    // Identify requests to the name multicast address follow the name read back.
    if (key == kRegKeyStationName) UpdateDcpNameMulticast();
    // Just station 0 has the LLDP data rebuilt and passes the name to the linked object.
    if (key == kRegKeyStationName && m_nStationIndex == 0 && stack) {
        stack->m_dwModeFlags |= kPnModeRebuildLldp;
        if (m_wNotifyFlags)
            stack->LinkedRequest(kLinkedNameOfStation, 0, m_Texts.szNameOfStation, sizeof m_Texts.szNameOfStation, 0);
    }
    // The system description is built once, after five answers in this key range, rather than from
    // half-read texts. Failed reads count too, so a missing value does not hold it up.
    if (key >= kRegKeySwVersion && key <= kRegKeyDefaultName && ++m_nIdentityPartsRead >= kIdentityParts) {
        m_nIdentityPartsRead = 0;
        BuildSystemDescription();
        for (uint32_t p = 0; stack && p < stack->GetAdapterPortCount(); ++p) {
            CPnPort* port = stack->GetAdapterPort(p);
            // Ports of other stations and ports with LLDP state 0 are left alone.
            if (!port || port->m_pStation != this || port->m_nLldpState == 0) continue;
            // State 3 goes to 0 and any other nonzero state to 1.
            port->m_nLldpState = port->m_nLldpState == 3 ? 0 : 1;
        }
    }
}
