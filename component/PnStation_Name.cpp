// NameOfStation: its validity rules and the change with what follows from it (registry, running ARs,
// linked object, LLDP identity, DCP name multicast address).
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationRegistry.h"
#include "net/PnPort.h"
#include "platform/ResultCodes.h"

namespace {

constexpr uint32_t kMaxNameLength = 240;
constexpr uint32_t kMaxLabelLength = 63;
constexpr uint32_t kPortLabelLimit = 1000;
constexpr uint32_t kAddressNumberLimit = 1000;
constexpr uint32_t kAdapterFlagNameLocked = 0x1;
constexpr uint8_t kCodeFactoryReset = 0x20;
constexpr uint16_t kSwitchModeBits = 0x300;
constexpr uint32_t kLinkedNameOfStation = 1;
constexpr uint32_t kNameSize = 241;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal digits from p (at most end); false when there are none. The value saturates.
bool ReadNumber(const char*& p, const char* end, uint32_t* pValue)
{
    const char* start = p;
    uint32_t v = 0;
    while (p < end && IsDigit(*p)) {
        v = v > 100000000u ? 1000000000u : v * 10 + uint32_t(*p - '0');
        ++p;
    }
    *pValue = v;
    return p != start;
}

// "port-" and a decimal number below 1000 at the start of the label, whatever follows the number.
bool IsPortLabel(const char* label, const char* end)
{
    static const char kPrefix[] = "port-";
    const size_t n = sizeof kPrefix - 1;
    if (size_t(end - label) < n || std::memcmp(label, kPrefix, n) != 0) return false;
    const char* p = label + n;
    uint32_t number;
    return ReadNumber(p, end, &number) && number < kPortLabelLimit;
}

// Four decimal numbers separated by dots at the start of the text, each below 1000.
bool LooksLikeAddress(const char* text, const char* end)
{
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        uint32_t number;
        if (!ReadNumber(p, end, &number) || number >= kAddressNumberLimit) return false;
        if (i < 3) {
            if (p >= end || *p != '.') return false;
            ++p;
        }
    }
    return true;
}

}  // namespace

uint32_t CPnStation::IsValidNameOfStation(const char* text, uint32_t length)
{
    if (!text) return 0;
    const char* end = text + length;
    for (const char* p = text; p < end; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '.')) return 0;
    }
    const char* label = text;
    while (true) {
        const char* dot = label;
        while (dot < end && *dot != '.') ++dot;
        const size_t n = size_t(dot - label);
        if (n < 1 || n > kMaxLabelLength || label[0] == '-' || label[n - 1] == '-') return 0;
        if (IsPortLabel(label, dot)) return 0;
        if (dot == end) break;
        label = dot + 1;
    }
    return LooksLikeAddress(text, end) ? 0 : 1;
}

uint32_t CPnStation::SetNameOfStation(const char* text, uint32_t length, uint32_t persist, uint8_t code)
{
    if ((m_wStationFlags & kStationFlagNameFixed) || (m_dwAdapterFlags & kAdapterFlagNameLocked)) return 5;
    CPnStack* stack = m_pStack;
    if (code != kCodeFactoryReset && stack && stack->IsDeviceHardware()) {
        // The hardware's address switch decides the name while it is set to a station number.
        uint16_t sw = 0;
        stack->GetLedStatusWord(&sw);
        if ((sw & kSwitchModeBits) == kSwitchModeBits && (sw & 0xFF) != 0) return 5;
    }
    if (length > kMaxNameLength || (length && !text)) return 3;
    if (length != 0 && !IsValidNameOfStation(text, length)) return 3;

    // The registry is written before the comparison: a valid name equal to the current one is still
    // persisted, and a temporary name clears the persisted one.
    const uint32_t invoke = uint32_t(kRegKeyStationName) << 16;
    const uint32_t failures = FailedStores();
    if (WriteRegistryParameter(invoke, persist ? text : "", persist ? length : 0) != 0) {
        CountFailedStore(kRegKeyStationName, qv::ZEMERR_INTERNAL);
        return 3;
    }
    if (FailedStores() != failures) return 3;

    const size_t current = strnlen(m_Texts.szNameOfStation, sizeof m_Texts.szNameOfStation - 1);
    if (current == length && std::memcmp(m_Texts.szNameOfStation, text, length) == 0) return 0;

    std::memset(m_Texts.szNameOfStation, 0, sizeof m_Texts.szNameOfStation);
    if (length) std::memcpy(m_Texts.szNameOfStation, text, length);
    const size_t configured = strnlen(m_Texts.szConfiguredName, sizeof m_Texts.szConfiguredName - 1);
    m_dwNameLockA = 0;
    if (configured == length && std::memcmp(m_Texts.szConfiguredName, text, length) == 0) m_dwNameLockA = m_dwNameLockB;

    // The peers of every running AR knew the station by its old name.
    EndArsForNewName(code);

    if (stack) {
        if (m_wNotifyFlags) stack->LinkedRequest(kLinkedNameOfStation, 0, m_Texts.szNameOfStation, kNameSize, 0);
        const uint32_t ports = stack->GetAdapterPortCount();
        for (uint32_t p = 0; p < ports; ++p) {
            const CPnPort* port = stack->GetAdapterPort(p);
            if (port && port->m_pStation == this) {
                stack->m_dwModeFlags |= kPnModeRebuildLldp;
                break;
            }
        }
    }
    UpdateDcpNameMulticast();
    RefreshPeerIdentification();
    return 0;
}
