// The stack's ZEM index groups (port and stack statistics, adapter parameters, link modes, PHY host
// records); every other group goes to station 0. Per-port data must be there for every port before
// any of it is read or applied.
#include <cstring>
#include <iterator>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "net/PnPort.h"
#include "platform/ResultCodes.h"

namespace {

constexpr uint32_t kStackStatisticsSize = 148;
constexpr uint32_t kTerminalPortInfoSize = 268;
constexpr uint32_t kTerminalPortInfoKind = 64;
constexpr uint32_t kAdapterPortSpeed = 0x03010068;
constexpr uint32_t kAdapterPhyRegister = 0x03010200;
constexpr uint32_t kAdapterLinkModeOff = 0x0301007C;
constexpr uint32_t kAdapterLinkMode = 0x0301007B;
// Bit of the index offset that a 0xF85D write must carry to have any effect. The same value is the
// last argument when the codes go on to the port speed host record.
constexpr uint32_t kLinkModesApply = 0x8000;
// Negative when read as a signed code, so it falls in the range WriteLinkModes treats as no
// request for the port.
constexpr uint32_t kLinkModeUnchanged = 0x80000000u;
constexpr uint16_t kPortChangeAdjust = 0x2;
// Largest per-port block the adapter groups answer (4 bytes for each of at most this many ports).
constexpr uint32_t kMaxPorts = 64;

struct SpeedCode {
    int32_t code;
    uint16_t mauType;
};
// Each code and each type occurs once, so the two lookups below undo each other: 100 gives type
// 16, and type 16 gives 100 again.
constexpr SpeedCode kSpeedCodes[] = {{9, 10}, {10, 11}, {99, 15}, {100, 16}, {999, 29}, {1000, 30}};

// A code outside the table, 0 included, gives 0, which WriteLinkModes then compares and sets like
// a listed type.
uint16_t CodeToMau(int32_t code)
{
    for (const SpeedCode& s : kSpeedCodes)
        if (s.code == code) return s.mauType;
    return 0;
}

// A type outside the table reads as code 0, the same value a 0xF85D read leaves for a port that
// does not exist.
uint32_t MauToCode(uint16_t mau)
{
    for (const SpeedCode& s : kSpeedCodes)
        if (s.mauType == mau) return uint32_t(s.code);
    return 0;
}

}  // namespace

static void ClearStatistics(CPnStack& stack, bool bAll);
static uint32_t WriteLinkModes(CPnStack& stack, uint32_t length, uint8_t* data);

// An interface result as a ZEM code: 0x9811_07xx gives its code, a bare 0x7xx stays, anything else
// failed without naming why.
static uint32_t PnResultToZem(QvResult r)
{
    if (r == 0) return 0;
    if (r & 0x80000000u) return qv::ResultToZem(r);
    // The upper bound matters as well: 0x800 has no high bit and lies past the range, so it ends
    // up as ZEMERR_INTERNAL.
    if (r >= qv::ZEMERR_INTERNAL && r <= 0x7FF) return r;
    return qv::ZEMERR_INTERNAL;
}

// Each group checks offset and size before it touches data, then replies once through the helper
// below or hands the request to station 0. The return value is that of sending the reply; the
// request's own error code travels inside the reply.
QvResult CPnStack::ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                              uint32_t length)
{
    NoteStationEvent();  // a host request may give a sleeping station work
    const uint32_t ports = GetAdapterPortCount();
    // An error drops length and data here, so callers can pass a partly filled buffer along with a
    // failed result.
    auto answer = [&](uint32_t result, uint32_t cb, const void* data) {
        return ZemReadRes(source, invokeId, result, result ? 0 : cb, result ? nullptr : data);
    };
    switch (indexGroup) {
        case 0xF84D: {
            CPnPort* port = GetAdapterPort(indexOffset);
            if (!port) return answer(qv::ZEMERR_INVALIDOFFSET, 0, nullptr);
            if (length < sizeof(PnPortStatistics)) return answer(qv::ZEMERR_INVALIDSIZE, 0, nullptr);
            PnPortStatistics copy = port->m_Statistics;
            // The reply has the size of the structure, even when the host asked for more.
            return answer(0, sizeof copy, &copy);
        }
        case 0xF853: {
            if (length < kStackStatisticsSize) return answer(qv::ZEMERR_INVALIDSIZE, 0, nullptr);
            // Has to come before the copy loop below, so that whatever it leaves in
            // m_adwAdapterTiming is part of this reply. Clearing passes 1 instead of 0.
            if (m_dwModeFlags & kPnModeAdapterLimits) AccessAdapterTimingBlock(0);
            // Layout: two load sums in bytes 0 to 7, the limiter drops from byte 8, then the
            // timing words as little-endian values. Bytes behind them stay 0.
            uint8_t b[kStackStatisticsSize] = {};
            StoreLe32(b, m_anPortLoadSum[0]);
            StoreLe32(b + 4, m_anPortLoadSum[1]);
            static_assert(8 + sizeof(PnLimiterDrops) <= kStackStatisticsSize);
            std::memcpy(b + 8, &m_LimiterDrops, sizeof m_LimiterDrops);
            constexpr uint32_t kTimingOffset = 8 + sizeof(PnLimiterDrops);
            static_assert(kTimingOffset + sizeof m_adwAdapterTiming <= kStackStatisticsSize);
            for (uint32_t i = 0; i < std::size(m_adwAdapterTiming); ++i)
                StoreLe32(b + kTimingOffset + 4 * i, m_adwAdapterTiming[i]);
            return answer(0, sizeof b, b);
        }
        case 0xF857:
        case 0xF858: {
            const uint32_t each = indexGroup == 0xF857 ? 4 : 2;
            // The port limit keeps the reply inside the fixed buffer below. With 8 ports, 0xF857
            // needs room for 32 bytes and 0xF858 for 16.
            if (ports > kMaxPorts || length < each * ports) return answer(qv::ZEMERR_INVALIDSIZE, 0, nullptr);
            // Without port 0 there is no adapter to ask; the request still gets its answer.
            CPnPort* port0 = GetAdapterPort(0);
            if (!port0) return answer(qv::ZEMERR_NOMEMORY, 0, nullptr);
            uint8_t b[4 * kMaxPorts] = {};
            uint32_t cb = each * ports;
            // Only the low byte of the offset selects the register: offset 0x105 gives parameter
            // 0x03010205.
            const uint32_t id = indexGroup == 0xF857 ? kAdapterPortSpeed : (kAdapterPhyRegister | (indexOffset & 0xFF));
            const uint32_t r = PnResultToZem(port0->GetAdapterParameter(id, &cb, b));
            // The call may change cb. The clamp keeps the reply within the size that was checked
            // against length.
            if (cb > each * ports) cb = each * ports;
            return answer(r, cb, b);
        }
        case 0xF85A: {
            if (!GetAdapterPort(indexOffset)) return answer(qv::ZEMERR_INVALIDOFFSET, 0, nullptr);
            if (length < kTerminalPortInfoSize) return answer(qv::ZEMERR_INVALIDSIZE, 0, nullptr);
            uint8_t b[kTerminalPortInfoSize] = {};
            if (TerminalFrameOp6(b, sizeof b, kTerminalPortInfoKind, indexOffset, 0) != 0)
                return answer(qv::ZEMERR_INVALIDACCESS, 0, nullptr);
            return answer(0, sizeof b, b);
        }
        case 0xF85D: {
            if (ports > kMaxPorts || length < 4 * ports) return answer(qv::ZEMERR_INVALIDSIZE, 0, nullptr);
            uint8_t b[4 * kMaxPorts] = {};
            // A missing port keeps its zeroed entry, so the code of port p is found at byte 4 * p
            // in every case.
            for (uint32_t p = 0; p < ports; ++p)
                if (CPnPort* port = GetAdapterPort(p)) StoreLe32(b + 4 * p, MauToCode(port->m_wOperationalMauType));
            return answer(0, 4 * ports, b);
        }
        case 0xF85E: {
            if (ports > kMaxPorts || length < 2 * ports) return answer(qv::ZEMERR_INVALIDSIZE, 0, nullptr);
            uint8_t b[2 * kMaxPorts] = {};
            void* buffer = b;
            uint32_t cb = 2 * ports;
            const uint32_t r = PnResultToZem(ReadHostRecord(kPnHostRecordPhyRegister, &buffer, &cb, indexOffset));
            return answer(r, 2 * ports, b);
        }
        default:
            // Station 0 gets the request with its invoke ID unchanged, and nothing is answered
            // here.
            if (CPnStation* station0 = GetStation(0))
                return station0->ZemReadInd(source, invokeId, indexGroup, indexOffset, length);
            return answer(qv::ZEMERR_NOMEMORY, 0, nullptr);
    }
}

QvResult CPnStack::ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                               uint32_t length, const void* data)
{
    NoteStationEvent();  // a host request may give a sleeping station work
    // A null block counts as empty whatever length it claims. The 0xF85D size check then refuses
    // it as soon as there is one port, before the copy could read from it.
    if (!data) length = 0;
    const uint8_t* d = static_cast<const uint8_t*>(data);
    switch (indexGroup) {
        case 0xF850:
            // Only offset 1 asks for the full clear; any other offset resets the smaller set.
            ClearStatistics(*this, indexOffset == 1);
            return ZemWriteRes(source, invokeId, 0);
        case 0xF857:
        case 0xF858: {
            CPnPort* port0 = GetAdapterPort(0);
            if (!port0) return ZemWriteRes(source, invokeId, 0);
            const uint32_t id = indexGroup == 0xF857 ? kAdapterPortSpeed : (kAdapterPhyRegister | (indexOffset & 0xFF));
            return ZemWriteRes(source, invokeId, PnResultToZem(port0->SetAdapterParameter(id, length, d)));
        }
        case 0xF85D: {
            // Without the apply bit the write is acknowledged before its length or codes are
            // looked at.
            if (!(indexOffset & kLinkModesApply)) return ZemWriteRes(source, invokeId, 0);
            // One signed code per port: a shorter block names no mode for the last ports.
            const uint32_t ports = GetAdapterPortCount();
            if (ports > kMaxPorts || uint64_t(length) < uint64_t(ports) * 4)
                return ZemWriteRes(source, invokeId, qv::ZEMERR_INVALIDSIZE);
            // WriteLinkModes marks entries in place, so it works on a copy and the caller's block
            // stays untouched. Bytes beyond four per port are ignored.
            uint8_t codes[4 * kMaxPorts] = {};
            // With no ports the size check lets a null block through, and memcpy must not be given
            // a null pointer even for zero bytes.
            if (ports) std::memcpy(codes, d, 4 * ports);
            return ZemWriteRes(source, invokeId, WriteLinkModes(*this, 4 * ports, codes));
        }
        case 0xF85E:
            return ZemWriteRes(source, invokeId,
                               PnResultToZem(WriteHostRecord(kPnHostRecordPhyRegister, d, length, indexOffset)));
        default:
            if (CPnStation* station0 = GetStation(0))
                return station0->ZemWriteInd(source, invokeId, indexGroup, indexOffset, length, data);
            return ZemWriteRes(source, invokeId, qv::ZEMERR_NOMEMORY);
    }
}

static void ClearStatistics(CPnStack& stack, bool bAll)
{
    const PnLimiterDrops none = {};
    stack.m_LimiterDrops = none;
    if (stack.m_dwModeFlags & kPnModeAdapterLimits) stack.AccessAdapterTimingBlock(1);
    // Comes after the adapter call, so the array ends at zero whatever that call stored in it.
    std::memset(stack.m_adwAdapterTiming, 0, sizeof stack.m_adwAdapterTiming);
    const uint32_t stations = stack.GetStationCount();
    // The first two bytes of each station's block are kept; the 350 bytes after them are cleared.
    for (uint32_t s = 0; s < stations; ++s)
        if (CPnStation* st = stack.GetStation(s)) std::memset(st->m_abStatistics + 2, 0, 352 - 2);
    const uint32_t ports = stack.GetAdapterPortCount();
    for (uint32_t p = 0; p < ports; ++p) {
        CPnPort* port = stack.GetAdapterPort(p);
        if (!port) continue;
        std::memset(port->m_aFrameCounters, 0, sizeof port->m_aFrameCounters);
        // The drop, failure and interface counters below survive a clear that did not ask for
        // everything.
        if (!bAll) continue;
        port->m_dwReceiveDrops = 0;
        port->m_dwSendFailures = 0;
        port->m_dwQueueDrops = 0;
        port->m_dwBuildFailures = 0;
        std::memset(&port->m_IfCounters, 0, sizeof port->m_IfCounters);
        std::memset(port->m_abLastHwCounters, 0, sizeof port->m_abLastHwCounters);
    }
}

// Needs a writable block with four bytes for each port. It first walks the ports to set the new
// types and, in one mode, the adapter parameters; then it writes the host record in the other mode
// and requests the save. Only a failed host record write makes it return an error.
static uint32_t WriteLinkModes(CPnStack& stack, uint32_t length, uint8_t* data)
{
    const uint32_t ports = stack.GetAdapterPortCount();
    bool changed = false;
    for (uint32_t p = 0; p < ports; ++p) {
        CPnPort* port = stack.GetAdapterPort(p);
        const int32_t code = int32_t(LoadLe32(data + 4 * p));
        // A negative code asks for nothing, and its entry goes on unchanged in the block.
        if (!port || code < 0) continue;
        const uint16_t mau = CodeToMau(code);
        // The port already runs in this type: code 100 on a port with type 16, for example. Its
        // entry is overwritten so that the host record below carries no request for it, and it
        // does not count as a change.
        if (mau == port->m_wOperationalMauType) {
            StoreLe32(data + 4 * p, kLinkModeUnchanged);
            continue;
        }
        port->SetAdjustMauType(mau);
        // Added with OR, so other changes still pending on the port are kept.
        port->m_wPendingChanges |= kPortChangeAdjust;
        changed = true;
        if (stack.m_dwModeFlags & kPnModeAdapterSpeedParams) {
            uint8_t param[8];
            StoreLe32(param, 1u << p);
            // On a device, codes 99 and 100 go out as the off parameter with all bits set. A
            // controller sends 100 as it is, and 1000 goes out unchanged in either role.
            const bool off = (code == 99 || code == 100) && stack.GetRole() == kPnRoleDevice;
            StoreLe32(param + 4, off ? 0xFFFFFFFFu : uint32_t(code));
            if (CPnPort* port0 = stack.GetAdapterPort(0))
                port0->SetAdapterParameter(off ? kAdapterLinkModeOff : kAdapterLinkMode, sizeof param, param);
        }
    }
    // When no port got a new type, neither the host record nor the parameter save is touched.
    if (!changed) return 0;
    // The adapter gets its modes one way or the other: port by port in the loop above, or here as
    // one block for all ports. A failure here returns before the save is requested.
    if (!(stack.m_dwModeFlags & kPnModeAdapterSpeedParams)) {
        if (const uint32_t r =
                PnResultToZem(stack.WriteHostRecord(kPnHostRecordPortSpeed, data, length, kLinkModesApply)))
            return r;
    }
    // A save refused for its state sets the retry flag, and the write itself still reports
    // success.
    if (PnResultToZem(stack.RequestParameterSave()) == qv::ZEMERR_INVALIDSTATE)
        stack.m_dwModeFlags |= kPnModeRetryParameterSave;
    return 0;
}
