// Limits of the receive limiter: how many frames of each class the stack takes per task cycle.
#include <cstring>
#include "component/PnStack.h"
#include "net/PnPort.h"

using namespace pnframe;

namespace {

constexpr uint32_t kShortCycleUs = 500;
constexpr uint32_t kShortCycleLimit = 5;
constexpr uint32_t kLimitPerStation = 10;
constexpr uint32_t kManyStations = 20;
constexpr uint32_t kManyStationsLimit = 200;
constexpr uint32_t kGigabit = 1000000000;
constexpr uint32_t kGigabitFactor = 10;
constexpr uint8_t kDefaultByteLimit = 2;

}  // namespace

// Turning the limiter on works the general limit out afresh from station count, cycle time and
// link speed, so a change in one of these needs another call, as RunUp makes after it takes a new
// cycle time. A non-zero keep leaves the repeat and alarm limits as they stand.
void CPnStack::SetReceiveLimits(uint32_t on, uint32_t keep)
{
    if (on) {
        m_bLimiterMode = 1;
        uint32_t stations = GetStationCount();
        // With fewer than two stations the cycle time decides: 500 us or less gives 5 frames, 1000
        // us gives 10. Otherwise the stations decide: 8 give 80, and from 20 upwards the limit
        // stays at 200.
        if (stations < 2)
            m_nGeneralLimit = m_nCycleTimeUs <= kShortCycleUs ? kShortCycleLimit : m_nCycleTimeUs / 100;
        else
            m_nGeneralLimit = stations > kManyStations ? kManyStationsLimit : kLimitPerStation * stations;
        uint32_t ports = GetAdapterPortCount();
        for (uint32_t i = 0; i < ports; ++i) {
            CPnPort* port = GetAdapterPort(i);
            // One gigabit port is enough, and the break keeps a second one from multiplying again:
            // 80 becomes 800, not 8000.
            if (port && port->m_adwLinkBitRate[0] == kGigabit) {
                m_nGeneralLimit *= kGigabitFactor;
                break;
            }
        }
        if (!keep) {
            m_nRepeatLimit = kDefaultByteLimit;
            m_nAlarmLimit = kDefaultByteLimit;
            m_nPtcpLimit = (m_dwModeFlags & kPnModeHardwarePorts) ? kDefaultByteLimit : 0;
        } else if ((m_dwModeFlags & kPnModeHardwarePorts) && m_nPtcpLimit == 0) {
            // Hardware port mode comes after the limits were first set: its PTCP frames need their limit,
            // or the limiter drops every one of them.
            m_nPtcpLimit = kDefaultByteLimit;
        }
    } else {
        // Counts are cleared along with the limits, so a later switch-on starts from zero. The
        // drop totals in m_LimiterDrops are left alone.
        m_bLimiterMode = 0;
        m_nGeneralLimit = 0;
        m_nRepeatLimit = m_nAlarmLimit = m_nPtcpLimit = 0;
        m_LimiterCounts = {};
        m_LimiterDecay = {};
        m_nDcpCount = m_nDcpRefusedCount = 0;
    }
    if (m_dwModeFlags & kPnModeAdapterLimits) AccessAdapterBlock(1);
}

namespace {

constexpr uint32_t kArpLimit = 50;
constexpr uint32_t kMrpLimit = 4;
constexpr uint32_t kLldpSameSourceLimit = 8;
constexpr uint32_t kDcpLimit = 100;


}  // namespace

// True means the frame is to be dropped. Most classes have a counter of their own, so a flood of
// one does not use up the budget of another.
bool CPnStack::LimitReceiveRate(const uint8_t* frame, uint32_t length)
{
    // Too short for an EtherType to be read, such a frame passes uncounted.
    if (!frame || length < kEthHeader) return false;
    PnLimiterCycleCounts& c = m_LimiterCounts;
    PnLimiterDrops& d = m_LimiterDrops;
    switch (LoadBe16(frame + kEthType)) {
        // Other IPv4 frames pass uncounted here; ClassifyIpv4 applies their limits once it knows
        // the station.
        case kEtherTypeIpv4:
            // UDP to port 2000 is dropped without counting.
            return length >= kEthHeader + kIpHeader + kUdpHeader && frame[kEthHeader] == kIpv4VersionIhl &&
                   frame[kEthHeader + kIpProtocol] == kIpProtoUdp &&
                   LoadBe16(frame + kEthHeader + kIpHeader + kUdpDestinationPort) == kUdpPortDropped;
        case kEtherTypeLoopback:
            return true;
        case kEtherTypeArp:
        case kEtherTypeRarp:
            return PnLimitExceeded(&c.nArp, kArpLimit, &d.nArp);
        case kEtherTypeMrp:
            return PnLimitExceeded(&c.nMrp, kMrpLimit, &d.nMrp);
        case kEtherTypeLldp: {
            if (HasTerminalFrameService() || (m_dwExtraFlags & kPnExtraNoLldp)) return false;
            if (m_bLimiterHolds & kPnHoldLldp) {
                ++d.nLldp;
                return true;
            }
            // Only a source that repeats the previous one is held to the limit. The count does not
            // restart with a new source: at 8 or more, a different sender still gets one frame
            // through, but its next in a row is dropped.
            if (std::memcmp(frame + kEthSrc, m_abLastLldpSource, 6) == 0 &&
                m_LimiterDecay.nLldp >= kLldpSameSourceLimit) {
                ++d.nLldp;
                return true;
            }
            std::memcpy(m_abLastLldpSource, frame + kEthSrc, 6);
            // The count stops at 255 instead of wrapping to 0, which would open the limit again.
            if (m_LimiterDecay.nLldp < 0xFF) ++m_LimiterDecay.nLldp;
            return false;
        }
        case kEtherTypePnio:
            break;
        default:
            // Counted apart from IPv4: a flood of frames that no protocol here takes must not use up
            // the budget of the echo requests and RPC calls to the station.
            return PnLimitExceeded(&c.nOtherTypes, m_nGeneralLimit, &d.nGeneral);
    }
    if (length < kRtData) return false;
    const uint16_t f = LoadBe16(frame + kRtFrameId);
    if (PnIsCyclicFrameId(f)) {
        // Just the last cyclic FrameID is remembered, so this counts frames of one FrameID in a
        // row; a change of FrameID starts again at 1.
        if (f == c.wLastCyclicFrameId) return PnLimitExceeded(&c.nRepeat, m_nRepeatLimit, &d.nRepeat);
        // The first frame of a FrameID counts too: the repeat limit is the frames per FrameID and cycle.
        c.wLastCyclicFrameId = f;
        c.nRepeat = 1;
        return false;
    }
    if (f == kFrameIdAlarmHigh || f == kFrameIdAlarmHigh2)
        return PnLimitExceeded(&c.nAlarmHigh, m_nAlarmLimit, &d.nAlarmHigh);
    if (f == kFrameIdAlarmLow || f == kFrameIdAlarmLow2) return PnLimitExceeded(&c.nAlarmLow, m_nAlarmLimit, &d.nAlarmLow);
    // RSI and RTA v3 share the counter nRta and so one budget; only their drop counters differ.
    if (f == kFrameIdRsi || f == kFrameIdRsi2) return PnLimitExceeded(&c.nRta, m_nGeneralLimit, &d.nRsi);
    if (f == kFrameIdRtaV3) return PnLimitExceeded(&c.nRta, m_nGeneralLimit, &d.nRtaV3);
    if (f == kFrameIdDropped) {
        ++d.nDcp;
        return true;
    }
    if (PnIsDcpFrameId(f)) {
        // The DCP count is tested here but not advanced.
        if (m_nDcpCount >= kDcpLimit || (m_bLimiterHolds & kPnHoldDcp)) {
            ++d.nDcp;
            return true;
        }
        return false;
    }
    // Delay frames get the limit once per adapter port: a limit of 2 with 2 ports allows 4.
    if (PnIsPtcpDelayFrameId(f))
        return PnLimitExceeded(&c.nPtcpDelay, uint32_t(m_nPtcpLimit) * GetAdapterPortCount(), &d.nPtcpDelay);
    if (PnIsPtcpSyncFrameId(f)) return PnLimitExceeded(&c.nPtcpSync, m_nPtcpLimit, &d.nPtcpSync);
    if (PnIsPtcpFollowUpFrameId(f)) return PnLimitExceeded(&c.nPtcpFollowUp, m_nPtcpLimit, &d.nPtcpFollowUp);
    return false;
}
