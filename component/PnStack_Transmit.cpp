// The transmit scheduler: every frame a port sends within one cycle gets the next free send time of the
// cycle's window, until the window's time or the frame limit is used up. Also the ports' cyclic load.
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStackArWalk.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"

namespace {

// Wire-time cost of a frame: 80 ns per byte at 100 Mbit/s plus a fixed 10,000 ns.
constexpr uint64_t kNsPerByte = 80;
constexpr uint64_t kFrameOverheadNs = 10000;
constexpr uint32_t kLateStartNs = 50000;
constexpr uint32_t kFrameLimit = 50;
constexpr uint32_t kTerminalFrameLimit = 10;
constexpr uint16_t kNoSinglePort = 0xFFFF;
constexpr uint16_t kIocrRunning = 2;
constexpr uint16_t kImmediateSendKind = 2;

// Frame lengths of the port's PTCP templates.
constexpr uint32_t kPtcpSyncLength = 94;
constexpr uint32_t kPtcpDelayReqLength = 46;
constexpr uint32_t kPtcpDelayResLength = 66;
constexpr uint32_t kPtcpFollowUpLength = 46;
constexpr uint8_t kFlush2Sync = 0x20;
constexpr uint8_t kFlush2Marker = 0x10;
constexpr uint16_t kDelayStateWaitFlush = 7;
constexpr uint16_t kDelayStateWaitResponse = 3;
constexpr int32_t kLldpResendUs = 5000000;
constexpr int32_t kDelayResponseWaitUs = 200000;

// Provider frames: header and trailer (CycleCounter, DataStatus, TransferStatus) around the data.
constexpr uint32_t kProviderTrailer = 4;
// Port load: preamble, SFD, FCS and inter-frame gap on top of each frame.
constexpr uint32_t kWireExtra = 24;
constexpr uint32_t kRtc3ConsumerHeader = 20;
constexpr uint32_t kConsumerHeader = 24;

uint64_t WireCost(uint32_t cbFrame)
{
    return uint64_t(cbFrame) * kNsPerByte + kFrameOverheadNs;
}

bool IsDue(uint32_t cycleCounter, const IocrEntry* pIocr)
{
    return pIocr->m_nUpdateInterval != 0 && cycleCounter % pIocr->m_nUpdateInterval == uint32_t(pIocr->m_nPhase) - 1;
}

// A holder that cannot go back to the free ring goes back into the send queue; only when neither takes
// it is it freed, so no buffer is lost.
void ReturnHolder(CPnPort* pPort, PnPortFrameHolder* pHolder)
{
    if (pPort->m_pFreeRing && pPort->m_pFreeRing->Put(pHolder)) return;
    if (pPort->m_pSendQueue && pPort->m_pSendQueue->Put(pHolder)) return;
    QvMemFree(pHolder->pBuffer, pPort, __LINE__);
    QvMemFree(pHolder, pPort, __LINE__);
}

}  // namespace

bool CPnStack::ReserveSendTime(uint32_t* pnBudget, uint32_t cbFrame)
{
    const uint64_t cost = WireCost(cbFrame);
    if (uint64_t(*pnBudget) <= cost) return false;
    *pnBudget -= uint32_t(cost);
    return true;
}

void CPnStack::AdvanceSendCursor(uint64_t* pqwCursor, uint32_t cbFrame)
{
    *pqwCursor = (WireCost(cbFrame) + *pqwCursor) / 10 * 10 + 10;
}

uint64_t CPnStack::ScheduleTransmit(CPnPort* pPort, uint64_t qwStart, uint32_t nBudget, uint32_t nLead,
                                    uint32_t bLateStart)
{
    uint32_t limit = (m_dwModeFlags & kPnModeTerminal) ? kTerminalFrameLimit : kFrameLimit;
    // The window starts after the lead and the fixed overhead; both come off the budget, which ends at
    // 0 rather than wrapping.
    if (nLead != 0) {
        const uint64_t shift = uint64_t(nLead) + kFrameOverheadNs;
        qwStart += shift;
        nBudget = uint64_t(nBudget) > shift ? uint32_t(nBudget - shift) : 0;
    } else if (bLateStart) {
        qwStart += kLateStartNs;
        nBudget = nBudget > kLateStartNs ? nBudget - kLateStartNs : 0;
    }
    uint64_t cursor = qwStart / 10 * 10 + 10;
    if (!pPort) return cursor;

    // Each frame first takes its time from the budget; a frame that does not fit stays pending.
    auto sent = [&](uint32_t cbFrame) {
        AdvanceSendCursor(&cursor, cbFrame);
        return --limit != 0;
    };

    if (pPort->m_bPendingFlush2 & kFlush2Sync) {
        if (!ReserveSendTime(&nBudget, kPtcpSyncLength)) return cursor;
        pPort->SendPtcpSync(cursor);
        pPort->m_bPendingFlush2 &= ~kFlush2Sync;
        if (!sent(kPtcpSyncLength)) return cursor;
    }
    pPort->m_bPendingFlush2 &= ~kFlush2Marker;
    if (pPort->m_bPendingFlush & kPnFlushDelayRes) {
        if (!ReserveSendTime(&nBudget, kPtcpDelayResLength)) return cursor;
        pPort->SendPtcpDelayRes(cursor);
        pPort->m_bPendingFlush &= ~kPnFlushDelayRes;
        if (!sent(kPtcpDelayResLength)) return cursor;
    }
    if (pPort->m_bPendingFlush & kPnFlushFollowUp) {
        if (!ReserveSendTime(&nBudget, kPtcpFollowUpLength)) return cursor;
        pPort->SendPtcpDelayFollowUp(cursor);
        pPort->m_bPendingFlush &= ~kPnFlushFollowUp;
        if (!sent(kPtcpFollowUpLength)) return cursor;
    }
    if (pPort->m_bPendingFlush & kPnFlushDelayReq) {
        if (!ReserveSendTime(&nBudget, kPtcpDelayReqLength)) return cursor;
        pPort->SendPtcpDelayReq(cursor);
        pPort->m_bPendingFlush &= ~kPnFlushDelayReq;
        pPort->m_nResponseCountdown = kDelayResponseWaitUs;
        if (pPort->m_nLineDelayState == kDelayStateWaitFlush) pPort->m_nLineDelayState = kDelayStateWaitResponse;
        if (!sent(kPtcpDelayReqLength)) return cursor;
    }
    if (pPort->m_bPendingFlush & kPnFlushLldp) {
        const uint32_t cb = pPort->m_cbLldpFrame;
        if (!ReserveSendTime(&nBudget, cb)) return cursor;
        if (pPort->m_pLldpFrame && pPort->SendPreparedFrame(pPort->m_pLldpFrame, cb, cursor, 0) == 0)
            ++pPort->m_Statistics.dwLldpSent;
        else
            ++pPort->m_Statistics.dwSendFailures;
        pPort->m_bPendingFlush &= ~kPnFlushLldp;
        pPort->m_nLldpState = kPnLldpSending;
        pPort->m_nLldpCountdown = kLldpResendUs;
        if (pPort->m_bDeferredPtcpArmed) pPort->m_qwDeferredPtcpDeadline = cursor;
        if (!sent(cb)) return cursor;
    }
    if ((pPort->m_wPortFlags & kPnPortFlagOwnCyclicSend) || m_nMrpRole != 0)
        if (!ScheduleProviderFrames(pPort, &cursor, &nBudget, &limit)) return cursor;
    if (pPort->m_bPendingFlush & kPnFlushQueued) {
        PnPortFrameHolder* holder = nullptr;
        while (pPort->m_pSendQueue && pPort->m_pSendQueue->Get(&holder)) {
            if (!ReserveSendTime(&nBudget, holder->cbFrame)) {
                // No time left in this window: the frame waits at the end of the queue.
                if (!pPort->m_pSendQueue->Put(holder)) ReturnHolder(pPort, holder);
                return cursor;
            }
            pPort->SendPreparedFrame(holder->pBuffer, holder->cbFrame, cursor, 0);
            const uint32_t cb = holder->cbFrame;
            ReturnHolder(pPort, holder);
            if (!sent(cb)) return cursor;
        }
        pPort->m_bPendingFlush &= ~kPnFlushQueued;
    }
    return cursor;
}

// The due provider frames of every station whose AR runs on the port (or, with MRP, on no single
// port). False when the budget or the frame limit ended the window.
bool CPnStack::ScheduleProviderFrames(CPnPort* pPort, uint64_t* pqwCursor, uint32_t* pnBudget, uint32_t* pnLimit)
{
    const uint32_t stations = GetStationCount();
    for (uint32_t s = 0; s < stations; ++s) {
        CPnStation* station = GetStation(s);
        if (!station || station->m_nOperatingKind == kImmediateSendKind || !station->m_ppProviderIocrs) continue;
        const PnStackStationState* state = GetStationState(station);
        const uint32_t counter = state ? state->nCycleCounter : 0;
        for (uint16_t k = 0; k < station->m_nProviderIocrs; ++k) {
            IocrEntry* iocr = station->m_ppProviderIocrs[k];
            if (!iocr || iocr->m_nState != kIocrRunning || !iocr->m_pAr) continue;
            const uint16_t arPort = iocr->m_pAr->m_nPortIndex;
            const bool anyPort = arPort == kNoSinglePort;
            if (arPort != pPort->m_nPortIndex && !(anyPort && m_nMrpRole != 0)) continue;
            if (!IsDue(counter, iocr)) continue;
            const uint32_t cb = uint32_t(iocr->m_nHeaderLength) + iocr->m_wDataLength + kProviderTrailer;
            if (!ReserveSendTime(pnBudget, cb)) return false;
            const uint32_t redirect = anyPort && pPort->m_nPortIndex != 0 ? 1 : 0;
            if (iocr->m_pFrame)
                pPort->UpdateProviderFrame(iocr, station, *pqwCursor, redirect);
            else
                pPort->BuildProviderFrame(iocr, station, *pqwCursor, redirect);
            AdvanceSendCursor(pqwCursor, cb);
            if (--*pnLimit == 0) return false;
        }
    }
    return true;
}

void CPnStack::ComputePortLoad()
{
    const bool controller = GetRole() == kPnRoleController;
    const uint32_t stations = GetStationCount();
    const uint32_t ports = GetAdapterPortCount();
    uint32_t sums[2] = {};
    for (uint32_t i = 0; i < ports; ++i) {
        CPnPort* port = GetAdapterPort(i);
        if (!port) continue;
        if (port->GetLinkState() == kPnLinkUp) {
            const uint32_t rate = port->m_adwLinkBitRate[0];
            const uint64_t nsPerByte = rate == 1000000000 ? 8 : rate == 10000000 ? 800 : 80;
            // [0] input direction (the ARs' input CRs), [1] output direction (their output CRs).
            uint64_t cost[2] = {};
            uint64_t shortest[2] = {};
            bool any[2] = {};
            PnForEachAr(*this, stations, [&](CPnCm&, const ArEntry& ar) {
                if (ar.m_nPortIndex != port->m_nPortIndex) return false;
                const bool rtc3 = ar.m_wARType == Swap16(kArTypeIocarRtc3);
                for (uint32_t dir = 0; dir < 2; ++dir) {
                    const IocrEntry* crs = dir == 0 ? ar.m_pInputCrs : ar.m_pOutputCrs;
                    const uint32_t n = dir == 0 ? ar.m_nInputCrCount : ar.m_nOutputCrCount;
                    // The controller sends its output CRs, the device its input CRs.
                    const bool provider = (dir == 1) == controller;
                    for (uint32_t k = 0; crs && k < n; ++k) {
                        const IocrEntry& cr = crs[k];
                        if (cr.m_nState != kIocrRunning) continue;
                        uint64_t bytes =
                            provider ? uint64_t(cr.m_wDataLength) + cr.m_nHeaderLength + kProviderTrailer + kWireExtra
                                     : uint64_t(cr.m_wDataLength) + (rtc3 ? kRtc3ConsumerHeader : kConsumerHeader) +
                                           kWireExtra;
                        cost[dir] += bytes * nsPerByte;
                        const uint64_t period = uint64_t(cr.m_nUpdateInterval) * m_nCycleTimeUs * 1000;
                        if (!any[dir] || period < shortest[dir]) shortest[dir] = period;
                        any[dir] = true;
                    }
                }
                return false;
            });
            if ((any[0] && shortest[0] == 0) || (any[1] && shortest[1] == 0)) continue;
            for (uint32_t dir = 0; dir < 2; ++dir) {
                uint64_t load = 0;
                if (any[dir]) {
                    load = cost[dir] * 100 / shortest[dir];
                    if (load < 100) ++load;
                }
                port->m_Statistics.adwLoad[dir] = load > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(load);
            }
        }
        for (uint32_t dir = 0; dir < 2; ++dir) {
            const uint64_t sum = uint64_t(sums[dir]) + port->m_Statistics.adwLoad[dir];
            sums[dir] = sum > 100 ? 100 : uint32_t(sum);
        }
    }
    m_anPortLoadSum[0] = sums[0];
    m_anPortLoadSum[1] = sums[1];
}

void CPnStack::CountPortFrame(uint16_t port)
{
    if (port == kNoSinglePort) {
        const uint32_t ports = GetAdapterPortCount();
        for (uint32_t i = 0; i < ports; ++i)
            if (CPnPort* p = GetAdapterPort(i)) ++p->m_IfCounters.dwOutUcastPkts;
        return;
    }
    if (CPnPort* p = GetAdapterPort(port)) ++p->m_IfCounters.dwOutUcastPkts;
}
