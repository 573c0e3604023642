// The station's own DCP blocks, as Get answers them and Identify reports them.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "net/PnDcpDevice.h"
#include "net/PnDcpFrame.h"
#include "net/PnDcpIdentity.h"

namespace {

// Item kinds of the host's terminal name service.
constexpr uint32_t kItemKind1 = 1;
// The kinds do not follow the suboption numbers of option 7: suboption 1 reads kind 2, 2 reads
// kind 4, 3 reads kind 3 and 4 reads kind 1. Kind 5 is never sent as a block; it decides whether
// suboption 2 is listed.
constexpr uint32_t kItemKind2 = 2;
constexpr uint32_t kItemKind3 = 3;
constexpr uint32_t kItemKind4 = 4;
constexpr uint32_t kItemKind5 = 5;
constexpr uint32_t kTerminalTextBuffer = 257;
constexpr uint32_t kTerminalValueSize = 16;

constexpr uint16_t kBlockInfoIpNone = 0;
constexpr uint16_t kBlockInfoIpSet = 1;
constexpr uint16_t kBlockInfoIpDhcp = 2;
constexpr uint16_t kRsiProperties = 0x003F;

}  // namespace

uint8_t CPnDcpDevice::RoleByte() const
{
    CPnStack* stack = m_pStation->m_pStack;
    return stack ? uint8_t(stack->GetRole()) : 0;
}

// All three tests are needed before m_ppCm[0] may be dereferenced, as WriteOwnBlock does for the
// instance.
bool CPnDcpDevice::HasCm() const
{
    return m_pStation->m_nCm > 0 && m_pStation->m_ppCm && m_pStation->m_ppCm[0];
}

bool CPnDcpDevice::RsiFlag() const
{
    return (m_pStation->m_wStationFlags2 & kStationFlags2Rsi) != 0;
}

uint16_t CPnDcpDevice::OemDeviceId() const
{
    const CPnStack* stack = m_pStation->m_pStack;
    // The reported id depends on role, mode flags and hardware id, which the stack holds; without
    // a stack the station's own DeviceID stands in.
    return stack ? PnDcpOemDeviceId(RoleByte(), stack->m_dwModeFlags, stack->m_dwHardwareId, m_pStation->m_wDeviceId)
                 : m_pStation->m_wDeviceId;
}

bool CPnDcpDevice::HasTerminalNames() const
{
    CPnStack* stack = m_pStation->m_pStack;
    return stack && stack->HasTerminalNameService();
}

uint32_t CPnDcpDevice::ReadTerminalItem(uint32_t kind, uint16_t port, void* buffer, uint32_t cb) const
{
    CPnStack* stack = m_pStation->m_pStack;
    // Non-zero means failure, and the buffer is then untouched. WriteOwnBlock ignores the result
    // and relies on having zeroed its buffer first.
    if (!stack) return 1;
    return stack->TerminalNameOp8(buffer, cb, 0, kind, port, 0, 0);
}

bool CPnDcpDevice::WriteDeviceOptions(CBoundedWriter& w, uint16_t port, bool identify)
{
    // Room for 20 pairs, and add does not check it. Besides the loop over the device suboptions at
    // most ten pairs are added: instance, OEM, RSI, two for IP and five for the terminal option.
    // Count again before adding another.
    uint8_t list[2 * 20];
    uint32_t n = 0;
    auto add = [&](uint8_t option, uint8_t suboption) {
        list[n++] = option;
        list[n++] = suboption;
    };
    for (uint8_t s = kPnDcpSubVendor; s <= kPnDcpSubAlias; ++s) add(kPnDcpOptDevice, s);
    if (HasCm()) add(kPnDcpOptDevice, kPnDcpSubInstance);
    add(kPnDcpOptDevice, kPnDcpSubOemId);
    if (RsiFlag()) add(kPnDcpOptDevice, kPnDcpSubRsi);
    // Both variants list the same two pairs; only their order differs between Identify and Get.
    if (identify) {
        add(kPnDcpOptIp, kPnDcpSubMac);
        add(kPnDcpOptIp, kPnDcpSubIp);
    } else {
        add(kPnDcpOptIp, kPnDcpSubIp);
        add(kPnDcpOptIp, kPnDcpSubMac);
    }
    const bool terminal = HasTerminalNames();
    if (terminal) {
        add(kPnDcpOptTerminal, 1);
        uint16_t kind5 = 0;
        // Suboption 2 is listed only when kind 5 can be read and equals 1; the start value 0 keeps
        // it out otherwise.
        if (ReadTerminalItem(kItemKind5, port, &kind5, sizeof kind5) == 0 && kind5 == 1) add(kPnDcpOptTerminal, 2);
        add(kPnDcpOptTerminal, 3);
        add(kPnDcpOptTerminal, 4);
    }
    // Get lists 7/5 on the RSI flag alone, while Identify also wants the terminal name service.
    if (RsiFlag() && (terminal || !identify)) add(kPnDcpOptTerminal, 5);
    return PnDcpWriteBlock(w, kPnDcpOptDevice, kPnDcpSubOptions, 0, list, n);
}

// An unknown option gives the option error, an unknown suboption of a known option the suboption
// error. Something the station lacks, such as RSI without its flag or names without the service,
// also counts as an option error. The results of the block writers are not looked at here, so
// kPnDcpErrNone does not prove that the block fitted.
uint8_t CPnDcpDevice::WriteOwnBlock(CBoundedWriter& w, uint8_t option, uint8_t suboption, uint16_t port, bool identify)
{
    const CPnStation& s = *m_pStation;
    uint8_t data[kTerminalTextBuffer + 1];
    switch (option) {
        case kPnDcpOptIp:
            if (suboption == kPnDcpSubMac) {
                PnDcpWriteBlock(w, option, suboption, 0, s.m_abMac, 6);
                return kPnDcpErrNone;
            }
            if (suboption == kPnDcpSubIp) {
                uint16_t info = kBlockInfoIpNone;
                // The first four bytes of the suite tell DHCP from a set address, but only once
                // there is an address; without one the info stays 0 whatever they hold.
                if (s.GetIpAddress() != 0) info = LoadLe32(s.m_IpSuite) != 0 ? kBlockInfoIpDhcp : kBlockInfoIpSet;
                // Skips those four bytes and sends the next twelve: address, mask and gateway. The
                // block is written even when the address is 0.
                PnDcpWriteBlock(w, option, suboption, info, s.m_IpSuite + 4, 12);
                return kPnDcpErrNone;
            }
            return kPnDcpErrSuboption;

        case kPnDcpOptDevice:
            switch (suboption) {
                case kPnDcpSubVendor:
                    // The text goes out without a terminator; the bound keeps the length inside
                    // the field even if no zero byte is found.
                    PnDcpWriteBlock(w, option, suboption, 0, s.m_Texts.szDeviceType,
                                    uint32_t(strnlen(s.m_Texts.szDeviceType, sizeof s.m_Texts.szDeviceType)));
                    return kPnDcpErrNone;
                case kPnDcpSubName:
                    PnDcpWriteBlock(w, option, suboption, 0, s.m_Texts.szNameOfStation,
                                    uint32_t(strnlen(s.m_Texts.szNameOfStation, sizeof s.m_Texts.szNameOfStation - 1)));
                    return kPnDcpErrNone;
                case kPnDcpSubDeviceId:
                    StoreBe16(data, s.m_wVendorId);
                    StoreBe16(data + 2, s.m_wDeviceId);
                    PnDcpWriteBlock(w, option, suboption, 0, data, 4);
                    return kPnDcpErrNone;
                case kPnDcpSubRole:
                    data[0] = RoleByte();
                    data[1] = 0;
                    PnDcpWriteBlock(w, option, suboption, 0, data, 2);
                    return kPnDcpErrNone;
                case kPnDcpSubOptions:
                    WriteDeviceOptions(w, port, identify);
                    return kPnDcpErrNone;
                case kPnDcpSubInstance:
                    // Without a CM the block is still answered, with instance 0, though the
                    // options list leaves the suboption out.
                    StoreBe16(data, HasCm() ? s.m_ppCm[0]->m_wInstance : 0);
                    PnDcpWriteBlock(w, option, suboption, 0, data, 2);
                    return kPnDcpErrNone;
                case kPnDcpSubOemId:
                    // The vendor is a fixed constant here, not the station's m_wVendorId, which
                    // the DeviceID block reports.
                    StoreBe16(data, kPnDcpMakerVendorId);
                    StoreBe16(data + 2, OemDeviceId());
                    PnDcpWriteBlock(w, option, suboption, 0, data, 4);
                    return kPnDcpErrNone;
                case kPnDcpSubRsi:
                    if (!RsiFlag()) return kPnDcpErrOption;
                    StoreBe16(data, kRsiProperties);
                    PnDcpWriteBlock(w, option, suboption, 0, data, 2);
                    return kPnDcpErrNone;
                case kPnDcpSubInitiative: {
                    uint16_t v = (s.m_wStationFlags3 & kStationFlags3Addressed) ? 0x0F : 0x03;
                    // The added bits do not overlap either base value, so the sum acts like an OR:
                    // 0x03 becomes 0x33 and 0x0F becomes 0x3F.
                    if (s.m_wStationFlags3 & kStationFlags3IpHelperAnswer) v = uint16_t(v + 0x30);
                    StoreBe16(data, v);
                    PnDcpWriteBlock(w, option, suboption, 0, data, 2);
                    return kPnDcpErrNone;
                }
                default:
                    return kPnDcpErrSuboption;
            }

        case kPnDcpOptTerminal:
            // Handled ahead of the service test because the values come from m_awTerminalValues,
            // so this block can be answered without the host's name service.
            if (suboption == 5) {
                for (uint32_t i = 0; i < 3; ++i) StoreBe16(data + 2 * i, m_awTerminalValues[i]);
                PnDcpWriteBlock(w, option, suboption, 0, data, 6);
                return kPnDcpErrNone;
            }
            if (!HasTerminalNames()) return kPnDcpErrOption;
            switch (suboption) {
                case 1: {
                    // 16-byte value and a zero-terminated text; the last byte stays the terminator.
                    std::memset(data, 0, kTerminalTextBuffer);
                    ReadTerminalItem(kItemKind2, port, data, kTerminalTextBuffer);
                    // The text may take 257 - 16 - 1 = 240 characters. The block carries the value
                    // and the text without its terminator: a text of 5 characters makes 21 bytes,
                    // an empty one 16.
                    const uint32_t text = uint32_t(strnlen(reinterpret_cast<const char*>(data) + kTerminalValueSize,
                                                           kTerminalTextBuffer - kTerminalValueSize - 1));
                    PnDcpWriteBlock(w, option, suboption, 0, data, kTerminalValueSize + text);
                    return kPnDcpErrNone;
                }
                case 2: {
                    uint16_t value = 0;
                    // The item is read as a host-order number and turned into wire order below; if
                    // the read writes nothing, 0 is reported.
                    ReadTerminalItem(kItemKind4, port, &value, sizeof value);
                    StoreBe16(data, value);
                    PnDcpWriteBlock(w, option, suboption, 0, data, 2);
                    return kPnDcpErrNone;
                }
                case 3:
                case 4:
                    // Cleared first, so a failed read does not send leftover stack bytes.
                    std::memset(data, 0, kTerminalValueSize);
                    ReadTerminalItem(suboption == 3 ? kItemKind3 : kItemKind1, port, data, kTerminalValueSize);
                    PnDcpWriteBlock(w, option, suboption, 0, data, kTerminalValueSize);
                    return kPnDcpErrNone;
                default:
                    return kPnDcpErrSuboption;
            }

        default:
            return kPnDcpErrOption;
    }
}
