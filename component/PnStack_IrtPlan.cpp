// The controller's IRT plan along its line of devices: when each output frame leaves the controller
// and passes each device, when each input frame leaves its device and passes each station on its way
// back, and the delay of a frame between two neighbours of the line.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnIrtDevice.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"

using namespace irtplan;

namespace {

// The line walk ends at the first station whose operating kind differs from this value.
constexpr uint16_t kOperatingKindIrt = 2;
// Both plans go through these classes in ascending order. A station whose ratio is not listed,
// such as 3, matches no class and gets no frame of its own.
constexpr uint16_t kRatioClasses[] = {1, 2, 4, 8, 16};
constexpr uint32_t kFirstOutputNs = 5000;
constexpr uint32_t kOutputSpacingNs = 4800;
constexpr uint32_t kInputSpacingNs = 3680;
constexpr uint32_t kEndPaddingNs = 3000;
// One unit of the send clock factor, 31.25 us. Factor 32 makes a send clock of 1 ms.
constexpr uint64_t kSendClockUnitNs = 31250;
constexpr uint32_t kPeriodValid = 0x80000000;
constexpr uint8_t kRedBeginSet = 0x1;
constexpr uint8_t kGreenBeginSet = 0x4;
// The PTCP status TLV of the LLDP frame, counted from its master MAC.
constexpr uint32_t kPtcpLengthOfPeriod = 38;
constexpr uint32_t kPtcpRedPeriodBegin = 42;
constexpr uint32_t kPtcpGreenPeriodBegin = 50;
// One past the last byte of the green period begin (50 + 4), so a frame that reaches this offset
// has room for all three fields.
constexpr uint32_t kPtcpStatusEnd = 54;
// Stations along the line the plan follows at most (positions 1 to this).
constexpr uint32_t kMaxLine = 255;

// Times are summed in 64 bits and saturate here when they are stored, so an overlong plan sticks
// at the maximum and does not wrap to an early time.
uint32_t Clamp32(uint64_t v)
{
    return v > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(v);
}

// A reduction of 0 counts as 1, which puts the station into the first ratio class.
uint16_t Ratio(const CPnStation& s)
{
    return s.m_wReduction ? s.m_wReduction : 1;
}

// Only the first CM of a station carries its frame tables. Callers skip the table entry on nullptr
// but still advance the times.
CPnCm* FirstCm(CPnStation* s)
{
    return s && s->m_ppCm && s->m_nCm ? s->m_ppCm[0] : nullptr;
}

// The line as the topology set it: station indices by position, the controller's station 0 at 0.
// It ends at the first station that is missing, not an IRT device or not at its position.
struct Line {
    uint16_t index[kMaxLine + 1] = {};
    CPnStation* station[kMaxLine + 1] = {};
    uint32_t last = 0;  // highest position

    // Follows m_nNextStation from the controller. Each station must hold the position right after
    // its predecessor's, so a link back to an earlier station ends the walk and cannot loop.
    void Build(CPnStack& stack)
    {
        const uint32_t count = stack.GetStationCount();
        station[0] = stack.GetStation(0);
        last = 0;
        for (CPnStation* s = station[0]; s && last < kMaxLine;) {
            const uint16_t next = s->m_nNextStation;
            // Devices have the indices 1 to count - 2, so with a count of 5 the valid ones are 1
            // to 3. The test for less than 3 comes first because count - 2 would wrap in unsigned
            // arithmetic.
            if (next == 0 || count < 3 || next > count - 2) break;
            CPnStation* e = stack.GetStation(next);
            if (!e || e->m_nOperatingKind != kOperatingKindIrt || e->m_nChainPosition != last + 1) break;
            ++last;
            index[last] = next;
            station[last] = e;
            s = e;
        }
    }
};

PnIrFrameEntry Entry(uint32_t time, uint32_t length, uint16_t ratio, uint16_t phase, uint16_t frameId, uint8_t rx,
                     uint8_t tx)
{
    PnIrFrameEntry e = {};
    e.dwFrameSendOffset = time;
    e.wDataLength = uint16_t(length);
    e.wReductionRatio = ratio;
    e.wPhase = phase;
    e.wFrameId = frameId;
    e.bRxPort = rx;
    e.bTxPortGroupArray = tx;
    return e;
}

void StoreOwnFrame(PnIrSummary::Frame& f, const PnIrFrameEntry& e)
{
    f.wFrameId = e.wFrameId;
    f.dwFrameSendOffset = e.dwFrameSendOffset;
    f.wDataLength = e.wDataLength;
    f.wReductionRatio = e.wReductionRatio;
    f.wPhase = e.wPhase;
}

// The bit position is the port number itself: port 1 gives 0x02 and port 2 gives 0x04. A port the
// station does not have gives 0, so the last device of a line forwards to nobody.
uint8_t PortMask(const CPnStation& s, uint32_t number)
{
    return PortByNumber(s, number) ? uint8_t(1u << number) : 0;
}

// The facing port submodule of line station e (towards the controller), as its predecessor records it.
CPnPortSubmodule* Facing(const CPnStation& predecessor, const CPnStation& e)
{
    // The index is stored at the predecessor but counts in the port submodule list of e, so it is
    // checked against the length of that list.
    const uint16_t k = predecessor.m_nNextPortSubmodule;
    return e.m_ppPortSubmodules && k < e.m_nPortSubmodules ? e.m_ppPortSubmodules[k] : nullptr;
}

// Writes the planned period into the port's LLDP PTCP status: its length, the red period from the
// cycle start and the green period behind the output frames; the port keeps the two begins.
void PublishPeriod(CPnPort& port, uint64_t period, uint32_t greenBegin)
{
    // The begins are stored before the LLDP check, so the port has them even when it has no LLDP
    // frame to patch.
    port.m_adwIrPeriodBegin[0] = 0;
    port.m_adwIrPeriodBegin[2] = greenBegin;
    port.m_bIrPeriodFlags |= kRedBeginSet | kGreenBeginSet;
    if (!port.m_pLldpFrame || !port.m_nLldpPtcpAt || uint32_t(port.m_nLldpPtcpAt) + kPtcpStatusEnd > port.m_cbLldpFrame)
        return;
    uint8_t* tlv = port.m_pLldpFrame + port.m_nLldpPtcpAt;
    // Bit 31 marks the value as valid, which leaves 31 bits for the length. A longer period
    // saturates at 0x7FFFFFFF.
    StoreBe32(tlv + kPtcpLengthOfPeriod, (period > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(period)) | kPeriodValid);
    StoreBe32(tlv + kPtcpRedPeriodBegin, kPeriodValid);
    StoreBe32(tlv + kPtcpGreenPeriodBegin, (greenBegin & 0x7FFFFFFF) | kPeriodValid);
    port.m_nLldpCountdown = 0;
}

}  // namespace

// T is the time the next frame leaves the controller, and t follows one frame from station to
// station. Each provider IOCR of a planned device gives one entry in the controller's table and
// one in each station up to the device. Run this before the input plan: it clears dwChainDelay,
// which GetChainDelay fills only while it is 0.
QvResult CPnStack::PlanIrtOutputFrames(uint32_t p)
{
    CPnPort* port = GetAdapterPort(p);
    if (!GetStation(0) || !port) return 1;
    Line line;
    line.Build(*this);

    m_nIrtOutputFrames = 0;
    // Set first and then withdrawn by any planned station without plan support, so an empty line
    // leaves the flag set.
    m_dwModeFlags |= kPnModeIrtPlanSupported;
    line.station[0]->m_IrtPlan.adwLineDelay[1] = 0;
    for (uint32_t i = 1; i <= line.last; ++i) {
        CPnStation* s = line.station[i];
        s->m_IrtPlan.dwOutputTime = 0;
        s->m_IrtPlan.dwChainDelay = 0;
        s->m_IrtPlan.dwEndTime = 0;
        s->m_IrtPlan.adwLineDelay[0] = s->m_IrtPlan.adwLineDelay[1] = 0;
        // The partner is the neighbour towards the controller; for position 1 that is station 0.
        s->m_nChainPartner = line.index[i - 1];
        s->m_IrSummary.aFrames[1] = {};
        if (CPnCm* cm = FirstCm(s)) cm->m_nIrOutputFrames = 0;
    }

    uint64_t T = kFirstOutputNs;
    port->m_nIrtStations = 0;
    uint16_t highestRatio = 0;
    uint64_t latest = 0;
    uint32_t latestLength = 0;
    for (uint16_t ratio : kRatioClasses) {
        // Within a class the farthest device is served first: three devices of equal ratio get
        // their frames in the order 3, 2, 1. With an empty line the loop does not run, and it
        // stops at 0 before the unsigned position could wrap.
        for (uint32_t pos = line.last; pos >= 1; --pos) {
            CPnStation* d = line.station[pos];
            if (Ratio(*d) != ratio) continue;
            // Lists the stations in sending order. Stations beyond the capacity of the list are
            // still planned, they are only not listed here.
            if (port->m_nIrtStations < kPnPortIrtStations) port->m_anIrtStations[port->m_nIrtStations++] = line.index[pos];
            if (ratio > highestRatio) highestRatio = ratio;
            const Device dv = ReadDevice(*d);
            if (!(dv.syncFlags & kSyncSupportsPlan)) m_dwModeFlags &= ~kPnModeIrtPlanSupported;
            const uint32_t L = FrameLength(*d, true);
            for (uint16_t c = 0; d->m_ppProviderIocrs && c < d->m_nProviderIocrs; ++c) {
                IocrEntry* cr = d->m_ppProviderIocrs[c];
                if (!cr) continue;
                // Signed, because the compensation can exceed T: 5000 less 6000 is stored as 0.
                // Only the IOCR gets the compensated time; the frame table keeps T itself.
                const int64_t offset = int64_t(T) - m_nSendTimeCompensation;
                cr->m_dwPlannedSendOffset = offset < 0 ? 0 : Clamp32(uint64_t(offset));
                const uint16_t phase = cr->m_nPhase;
                Append(m_aIrtOutputFrames, &m_nIrtOutputFrames, kPnIrFrameTableSize,
                       Entry(Clamp32(T), L, ratio, phase, cr->m_wFrameId, 0, uint8_t(p + 1)));
                // The frame walks the line from the controller to its device.
                uint64_t t = T;
                for (uint32_t k = 1; k <= pos; ++k) {
                    CPnStation& prev = *line.station[k - 1];
                    CPnStation& e = *line.station[k];
                    const Device de = ReadDevice(e);
                    CPnPortSubmodule* facing = Facing(prev, e);
                    const Port fp = ReadPort(facing);
                    uint64_t delay;
                    uint64_t lineDelay;
                    // The first hop takes its cable delay from the adapter port and adds the
                    // controller's transmit delay. Later hops derive it from the cable length in
                    // metres of the facing port.
                    if (k == 1) {
                        lineDelay = port->GetCableDelay();
                        delay = uint64_t(port->GetTxDelayLocal()) + lineDelay + fp.lineDelay;
                    } else {
                        lineDelay = uint64_t(kNsPerCableMetre) * fp.cable;
                        delay = uint64_t(ReadPort(PortByNumber(prev, 1)).value) + fp.lineDelay + lineDelay;
                    }
                    // Index 1 is the side away from the controller and index 0 the side towards
                    // it, so both ends of the cable store the same delay.
                    prev.m_IrtPlan.adwLineDelay[1] = Clamp32(lineDelay);
                    e.m_IrtPlan.adwLineDelay[0] = Clamp32(lineDelay);
                    if (!(de.syncFlags & kSyncAdd100ns)) delay += de.bridgeDelay;
                    // The first frame over this hop sets the value and later frames leave it. It
                    // excludes the forwarding time, which is added only to t.
                    if (e.m_IrtPlan.dwChainDelay == 0) e.m_IrtPlan.dwChainDelay = Clamp32(delay);
                    // With T = 5000, a hop delay of 1000 and a forwarding time of 2000, the entry
                    // of station 1 gets 8000, and the next hop counts on from there.
                    t += delay + de.forwarding;
                    const bool own = k == pos;
                    // Port numbers start at 1 and indices at 0. A receive port of 0 means that no
                    // facing port is recorded.
                    const uint8_t facingNumber = facing ? uint8_t(facing->m_nPortIndex + 1) : 0;
                    const PnIrFrameEntry entry =
                        Entry(Clamp32(t), L, ratio, phase, cr->m_wFrameId, facingNumber, own ? 1 : PortMask(e, 2));
                    if (CPnCm* cm = FirstCm(&e))
                        Append(cm->m_aIrOutputFrames, &cm->m_nIrOutputFrames, kPnIrFrameTableSize, entry);
                    if (t > e.m_IrtPlan.dwOutputTime) e.m_IrtPlan.dwOutputTime = Clamp32(t);
                    // On equal times the frame planned later wins, so its length goes into the end
                    // time.
                    if (t >= latest) {
                        latest = t;
                        latestLength = L;
                    }
                    // The summary has room for one output frame; with several provider IOCRs the
                    // last one stays.
                    if (own) StoreOwnFrame(d->m_IrSummary.aFrames[1], entry);
                }
                // The next frame leaves after this one's transmission time plus the spacing,
                // whichever device it is for.
                T += uint64_t(L) * kNsPerByte + kOutputSpacingNs;
            }
        }
    }

    // All devices share one end time: the latest arrival, the length of that frame and the
    // padding. If no frame was planned it is just the padding, 3000 ns.
    const uint32_t end = Clamp32(latest + uint64_t(latestLength) * kNsPerByte + kEndPaddingNs);
    for (uint32_t i = 1; i <= line.last; ++i) line.station[i]->m_IrtPlan.dwEndTime = end;

    // The acyclic frames follow the output frames; the period goes out in LLDP.
    port->m_nWindowLeadNs = Clamp32(T);
    uint64_t sendClock = m_wSendClockFactor;
    // Without a send clock of its own the stack takes that of the first device on the line.
    if (sendClock == 0 && line.last >= 1) sendClock = line.station[1]->m_dwSendClockFactor;
    // The highest ratio in use sets the period: ratio 4 with clock factor 32 gives 4 * 32 * 31250
    // = 4000000 ns. With an empty line the period is 0 and green begins at 5000.
    PublishPeriod(*port, uint64_t(highestRatio) * sendClock * kSendClockUnitNs, Clamp32(T));
    return 0;
}

// While the plan grows, dwInputTime of a station is the time from which it is free for the next
// frame. Devices are taken nearest first within each ratio class, and each frame moves that time
// on in its own station and in every station on the way back to the controller.
QvResult CPnStack::PlanIrtInputFrames(uint32_t p)
{
    CPnPort* port = GetAdapterPort(p);
    CPnStation* controller = GetStation(0);
    if (!controller || !port) return 1;
    Line line;
    line.Build(*this);

    m_nIrtInputFrames = 0;
    for (uint32_t i = 0; i <= line.last; ++i) {
        CPnStation* s = line.station[i];
        // Station 0 is cleared too, since its time tells when the controller can receive the next
        // frame.
        s->m_IrtPlan.dwInputTime = 0;
        if (i == 0) continue;
        s->m_IrSummary.aFrames[0] = {};
        if (CPnCm* cm = FirstCm(s)) cm->m_nIrInputFrames = 0;
    }

    bool first = true;
    for (uint16_t ratio : kRatioClasses) {
        for (uint32_t pos = 1; pos <= line.last; ++pos) {
            CPnStation& d = *line.station[pos];
            CPnStation& prev = *line.station[pos - 1];
            // The send time at which a frame would reach the previous station just as that one
            // becomes free. It is signed because the delay can exceed that time, above all while
            // nothing is planned yet.
            const int64_t follow = int64_t(prev.m_IrtPlan.dwInputTime) -
                                   int64_t(GetChainDelay(line.index[pos - 1], line.index[pos], p));
            if (Ratio(d) != ratio) {
                // A device of another class sends nothing in this round, but its time must follow
                // its predecessor's, because the devices behind it align to it.
                d.m_IrtPlan.dwInputTime = follow < 0 ? 0 : Clamp32(uint64_t(follow));
                continue;
            }
            const uint32_t S = InputStart(ReadDevice(d));
            // A later frame starts no earlier than it reaches the previous station after the frames
            // already planned there; the lead t is how much later than that it comes.
            uint64_t start = S;
            uint64_t t = 0;
            // Take a previous station free at 10000 and a delay of 3000, so follow is 7000. With S
            // = 5000 the frame starts at 7000 and t is 0. With S = 9000 it starts at 9000, t is
            // 2000 and it passes the previous station at 12000.
            if (!first) {
                if (follow > int64_t(S))
                    start = uint64_t(follow);
                else
                    t = uint64_t(int64_t(S) - follow);
            }
            // Only raises the time, so frames already planned in this station are not overlapped.
            if (d.m_IrtPlan.dwInputTime < start) d.m_IrtPlan.dwInputTime = Clamp32(start);
            const uint32_t L = FrameLength(d, false);
            for (uint16_t c = 0; d.m_ppConsumerIocrs && c < d.m_nConsumerIocrs; ++c) {
                IocrEntry* cr = d.m_ppConsumerIocrs[c];
                if (!cr) continue;
                const PnIrFrameEntry own =
                    Entry(d.m_IrtPlan.dwInputTime, L, ratio, cr->m_nPhase, cr->m_wFrameId, 0, PortMask(d, 1));
                if (CPnCm* cm = FirstCm(&d))
                    Append(cm->m_aIrInputFrames, &cm->m_nIrInputFrames, kPnIrFrameTableSize, own);
                StoreOwnFrame(d.m_IrSummary.aFrames[0], own);
                // Back towards the controller, nearest station first.
                uint64_t running = first ? d.m_IrtPlan.dwInputTime : 0;
                // Counts from pos - 1 down to 0; the test comes before the decrement, so the
                // unsigned index does not wrap inside the loop.
                for (uint32_t k = pos; k-- > 0;) {
                    CPnStation& f = *line.station[k];
                    if (first) running += GetChainDelay(line.index[k], line.index[k + 1], p);
                    const uint64_t at = t + f.m_IrtPlan.dwInputTime + running;
                    // At the controller the frame ends: it goes into the stack's own table with
                    // the adapter port as receiver and no transmit port.
                    if (k == 0) {
                        Append(m_aIrtInputFrames, &m_nIrtInputFrames, kPnIrFrameTableSize,
                               Entry(Clamp32(at), L, ratio, cr->m_nPhase, cr->m_wFrameId, uint8_t(p + 1), 0));
                    } else if (CPnCm* cm = FirstCm(&f)) {
                        // Input frames enter a passing station at port 2 and leave at port 1, the
                        // reverse of the output direction.
                        CPnPortSubmodule* two = PortByNumber(f, 2);
                        const PnIrFrameEntry pass = Entry(Clamp32(at), L, ratio, cr->m_nPhase, cr->m_wFrameId,
                                                          two ? 2 : 0, PortMask(f, 1));
                        Append(cm->m_aIrInputFrames, &cm->m_nIrInputFrames, kPnIrFrameTableSize, pass);
                    }
                    // Reserves the station for the passing frame: its time there, its transmission
                    // time and the spacing.
                    f.m_IrtPlan.dwInputTime = Clamp32(t + f.m_IrtPlan.dwInputTime + uint64_t(L) * kNsPerByte +
                                                      kInputSpacingNs + running);
                }
                d.m_IrtPlan.dwInputTime = Clamp32(uint64_t(d.m_IrtPlan.dwInputTime) + uint64_t(L) * kNsPerByte +
                                                  kInputSpacingNs);
                // Set only once a frame is really planned, so a device without consumer IOCRs
                // leaves the first-frame case to the next device.
                first = false;
                t = 0;  // the device's further frames follow its first one directly
            }
        }
    }
    return 0;
}

// Delay of an input frame from station "to" to its neighbour "from", which is nearer the
// controller. A missing station or port gives 0.
uint32_t CPnStack::GetChainDelay(uint32_t from, uint32_t to, uint32_t p)
{
    CPnStation* a = GetStation(from);
    CPnStation* b = GetStation(to);
    CPnPort* port = GetAdapterPort(p);
    if (!a || !b || !port) return 0;
    const Port b1 = ReadPort(PortByNumber(*b, 1));
    uint64_t v = b1.value;
    // The controller does not pass the frame on, so no bridge or forwarding time is added.
    if (from == 0) return Clamp32(v + port->GetRxDelayLocal() + port->GetCableDelay());
    v += uint64_t(kNsPerCableMetre) * b1.cable;
    const Device da = ReadDevice(*a);
    v += ReadPort(PortByNumber(*a, 2)).value;
    if (!(da.syncFlags & kSyncAdd100ns)) v += da.bridgeDelay;
    // Side effect: stores the delay without the forwarding time, but only if the output plan has
    // not set one.
    if (a->m_IrtPlan.dwChainDelay == 0) a->m_IrtPlan.dwChainDelay = Clamp32(v);
    v += da.forwarding;
    // Stations with this flag get a fixed extra per hop in place of their bridge delay.
    if (da.syncFlags & kSyncAdd100ns) v += kExtraHopNs;
    return Clamp32(v);
}
