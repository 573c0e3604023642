// The sync record and the ports' IR blocks of the parameter file, taken from and given to the stack.
#include "component/PnParameterStackValues.h"
#include <cstring>
#include "component/PnStack.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"

namespace pnfile {

namespace {

// The send clock factor counts units of 31.25 µs, held in ns so that the arithmetic stays in
// integers.
constexpr uint64_t kSendClockUnitNs = 31250;
constexpr uint64_t kMaxCountdownUs = 0x7FFFFFFF;
constexpr uint32_t kDefaultPhaseTolerance = 1000;
constexpr uint32_t kIrFlagHasIrData = 0x1;  // first u32 of block B

// The product is formed in 64 bits and divided last, so the fraction of 31.25 µs is lost only
// once: factor 3 with a send factor of 32 gives 3 * 32 * 31250 / 1000 = 3000 µs. Even the largest
// inputs stay below 2^64. On false *pUs is left unwritten.
bool TimeoutUs(uint16_t factor, uint32_t syncSendFactor, uint32_t* pUs)
{
    const uint64_t us = uint64_t(factor) * syncSendFactor * kSendClockUnitNs / 1000;
    if (us > kMaxCountdownUs) return false;
    *pUs = uint32_t(us);
    return true;
}

// The sync data's derived values as a write of PDSyncData sets them.
uint32_t SendClockCycles(uint16_t factor, uint32_t cycleTimeUs)
{
    // Both sides count in 10 ns: 31.25 µs is 3125 and one µs is 100. Factor 32 at a cycle time of
    // 250 µs gives 100000 / 25000 = 4 cycles; a send clock shorter than the cycle gives 0, as does
    // a cycle time of 0.
    const uint64_t cycle = uint64_t(cycleTimeUs) * 100;
    return cycle ? uint32_t(uint64_t(factor) * 3125 / cycle) : 0;
}

}  // namespace

void CaptureSync(const CPnStack& s, Image& im)
{
    uint8_t* r = im.abSyncRecord;
    // Clears the bytes no field below covers, so the reserved gaps and the pointer slot reach the
    // file as zero.
    std::memset(r, 0, kSyncRecordSize);
    std::memcpy(r + sync::kIrDataUuid, s.m_abIrDataUuid, 16);
    StoreLe32(r + sync::kMaxBridgeDelay, s.m_dwMaxBridgeDelay);
    StoreLe16(r + sync::kIrFrameIdMin, s.m_wIrFrameIdMin);
    StoreLe16(r + sync::kIrFrameIdMax, s.m_wIrFrameIdMax);
    std::memcpy(r + sync::kSubdomainUuid, s.m_abSubdomainUuid, 16);
    const CPnStack::PnSyncData& d = s.m_SyncData;
    StoreLe32(r + sync::kReservedBegin, d.dwReservedIntervalBegin);
    StoreLe32(r + sync::kReservedEnd, d.dwReservedIntervalEnd);
    StoreLe32(r + sync::kPllWindow, d.dwPllWindow);
    StoreLe32(r + sync::kSyncSendFactor, d.dwSyncSendFactor);
    StoreLe16(r + sync::kSendClockFactor, s.m_wSendClockFactor);
    StoreLe16(r + sync::kPtcpTimeoutFactor, d.wPtcpTimeoutFactor);
    StoreLe16(r + sync::kTakeoverTimeoutFactor, d.wTakeoverTimeoutFactor);
    StoreLe16(r + sync::kMasterStartupTime, d.wMasterStartupTime);
    StoreLe16(r + sync::kSyncProperties, d.wSyncProperties);
    r[sync::kMasterPriority1] = d.byMasterPriority1;
    r[sync::kMasterPriority2] = d.byMasterPriority2;
    // These two time-outs, this cycle count and the phase tolerance are stored for the record
    // only: ApplySync derives them again instead of reading them back.
    StoreLe32(r + sync::kSendClockCycles, s.m_nSendClockCycles);
    StoreLe32(r + sync::kPtcpTimeoutUs, s.m_nSyncTimeoutReload);
    StoreLe32(r + sync::kTakeoverTimeoutUs, s.m_nTakeoverTimeoutReload);
    std::memcpy(r + sync::kSyncArUuid, s.m_abSyncArUuid, 16);
    StoreLe32(r + sync::kPhaseTolerance, s.m_dwPhaseTolerance);
    // A name longer than kMaxText is left out whole, not cut. The limit of 240 also keeps the
    // length within its single byte.
    const uint32_t cbName = s.m_pSubdomainName && s.m_cbSubdomainName <= kMaxText ? s.m_cbSubdomainName : 0;
    r[kSyncVarLengthOffset] = uint8_t(cbName);
    if (cbName) std::memcpy(im.abSyncVar, s.m_pSubdomainName, cbName);
    im.awSyncWords[0] = s.m_wStartOfRedFrameId;
    im.awSyncWords[1] = s.m_wEndOfRedFrameId;
}

// Both time-outs scale with the same sync send factor. The first output may already be written
// when the second fails, so use neither on false.
bool SyncTimeouts(const uint8_t* r, uint32_t* pTimeoutUs, uint32_t* pTakeoverUs)
{
    const uint32_t syncSendFactor = LoadLe32(r + sync::kSyncSendFactor);
    return TimeoutUs(LoadLe16(r + sync::kPtcpTimeoutFactor), syncSendFactor, pTimeoutUs) &&
           TimeoutUs(LoadLe16(r + sync::kTakeoverTimeoutFactor), syncSendFactor, pTakeoverUs);
}

// The two parts are independent: the content bits decide which is touched, and a part whose bit is
// clear keeps the stack's present values.
bool ApplySync(CPnStack& s, const Image& im)
{
    const uint8_t* r = im.abSyncRecord;
    bool ok = true;
    if (im.wPdevContent & kContentIr) {
        std::memcpy(s.m_abIrDataUuid, r + sync::kIrDataUuid, 16);
        s.m_dwMaxBridgeDelay = LoadLe32(r + sync::kMaxBridgeDelay);
        s.m_wIrFrameIdMin = LoadLe16(r + sync::kIrFrameIdMin);
        s.m_wIrFrameIdMax = LoadLe16(r + sync::kIrFrameIdMax);
        // Older files without the sync words keep the stack's.
        if (im.dwVersion > 1002) {
            s.m_wStartOfRedFrameId = im.awSyncWords[0];
            s.m_wEndOfRedFrameId = im.awSyncWords[1];
        }
        // With IR data the ports run RT class 3: the peers' RT class 3 port state is checked.
        s.m_dwRtClass3Check = 1;
    }
    if (!(im.wPdevContent & kContentSync)) return ok;
    uint32_t timeoutUs = 0, takeoverUs = 0;
    // Checked before the first sync value is written, so a time-out out of range leaves the sync
    // part as it was. An IR part applied above stays in place.
    if (!SyncTimeouts(r, &timeoutUs, &takeoverUs)) return false;
    std::memcpy(s.m_abSubdomainUuid, r + sync::kSubdomainUuid, 16);
    CPnStack::PnSyncData& d = s.m_SyncData;
    d.dwReservedIntervalBegin = LoadLe32(r + sync::kReservedBegin);
    d.dwReservedIntervalEnd = LoadLe32(r + sync::kReservedEnd);
    d.dwPllWindow = LoadLe32(r + sync::kPllWindow);
    d.dwSyncSendFactor = LoadLe32(r + sync::kSyncSendFactor);
    d.wPtcpTimeoutFactor = LoadLe16(r + sync::kPtcpTimeoutFactor);
    d.wTakeoverTimeoutFactor = LoadLe16(r + sync::kTakeoverTimeoutFactor);
    d.wMasterStartupTime = LoadLe16(r + sync::kMasterStartupTime);
    d.wSyncProperties = LoadLe16(r + sync::kSyncProperties);
    d.byMasterPriority1 = r[sync::kMasterPriority1];
    d.byMasterPriority2 = r[sync::kMasterPriority2];
    // The derived values as the record write derives them, from this run's cycle time.
    s.m_dwPhaseTolerance = d.dwPllWindow ? d.dwPllWindow : kDefaultPhaseTolerance;
    s.m_wSendClockFactor = LoadLe16(r + sync::kSendClockFactor);
    // Uses the cycle time of this run, so the stored count may differ: factor 32 saved at 1000 µs
    // is 1 cycle, loaded at 500 µs it is 2.
    s.m_nSendClockCycles = SendClockCycles(s.m_wSendClockFactor, s.m_nCycleTimeUs);
    s.m_nSyncTimeoutReload = timeoutUs;
    s.m_nTakeoverTimeoutReload = takeoverUs;
    std::memcpy(s.m_abSyncArUuid, r + sync::kSyncArUuid, 16);
    // A length byte of 241 to 255 cannot fit abSyncVar and counts as no name.
    const uint32_t cbName = r[kSyncVarLengthOffset] <= kMaxText ? r[kSyncVarLengthOffset] : 0;
    // The stack owns the name buffer, so the old one goes back before the new one is taken.
    // Pointer and length are cleared together first; if the allocation fails, the stack is left
    // with no name and length 0.
    s.FreeMessage(s.m_pSubdomainName);
    s.m_pSubdomainName = nullptr;
    s.m_cbSubdomainName = 0;
    if (cbName) {
        s.m_pSubdomainName = static_cast<uint8_t*>(s.AllocMessage(cbName));
        if (s.m_pSubdomainName) {
            std::memcpy(s.m_pSubdomainName, im.abSyncVar, cbName);
            s.m_cbSubdomainName = cbName;
        } else {
            ok = false;
        }
    }
    return ok;
}

void ClearSync(CPnStack& s)
{
    s.FreeMessage(s.m_pSubdomainName);
    s.m_pSubdomainName = nullptr;
    s.m_cbSubdomainName = 0;
    std::memset(s.m_abIrDataUuid, 0, sizeof s.m_abIrDataUuid);
    s.m_dwMaxBridgeDelay = 0;
    // A minimum above the maximum makes the frame ID range empty; 0 to 0 would still contain ID 0.
    s.m_wIrFrameIdMin = 0xFFFF;
    s.m_wIrFrameIdMax = 0;
    s.m_wStartOfRedFrameId = 0;
    s.m_wEndOfRedFrameId = 0;
    std::memset(s.m_abSubdomainUuid, 0, sizeof s.m_abSubdomainUuid);
    s.m_SyncData = {};
    s.m_wSendClockFactor = 0;
    s.m_nSendClockCycles = 0;
    s.m_nSyncTimeoutReload = 0;
    s.m_nTakeoverTimeoutReload = 0;
    std::memset(s.m_abSyncArUuid, 0, sizeof s.m_abSyncArUuid);
    // The same tolerance ApplySync sets for a PLL window of 0.
    s.m_dwPhaseTolerance = kDefaultPhaseTolerance;
    s.m_dwRtClass3Check = 0;
}

// Block A: MaxPortTxDelay, MaxPortRxDelay, MaxLineRxDelay, YellowTime. X and Y: the TX and the RX
// period begins of each assignment (red-orange, orange, green). B: whether the port has IR data.
// P and Q: the TX and RX phase assignments.
void CapturePortIr(const CPnPort& p, IrBlock& ir)
{
    // Entries past the counts, and the last 4 bytes of each 16-byte X and Y row, stay zero through
    // this.
    std::memset(&ir, 0, sizeof ir);
    StoreLe32(ir.abA, p.m_dwMaxPortTxDelay);
    StoreLe32(ir.abA + 4, p.m_dwMaxPortRxDelay);
    StoreLe32(ir.abA + 8, p.m_dwMaxLineRxDelay);
    StoreLe32(ir.abA + 12, p.m_dwYellowTime);
    ir.nEntries = p.m_nBeginEnd < kPnPortBeginEndMax ? p.m_nBeginEnd : kPnPortBeginEndMax;
    for (uint32_t k = 0; k < ir.nEntries; ++k)
        for (uint32_t v = 0; v < 3; ++v) {
            // The port keeps six values in one row: 0 to 2 go to X and 3 to 5 to Y, at byte
            // offsets 0, 4 and 8.
            StoreLe32(ir.abX[k] + 4 * v, p.m_aBeginEnd[k].adwValues[v]);
            StoreLe32(ir.abY[k] + 4 * v, p.m_aBeginEnd[k].adwValues[3 + v]);
        }
    StoreLe32(ir.abB, p.m_bHasIrData ? kIrFlagHasIrData : 0);
    ir.nPhases = p.m_nPhases < kPnPortBeginEndMax ? p.m_nPhases : kPnPortBeginEndMax;
    for (uint32_t j = 0; j < ir.nPhases; ++j) {
        ir.awP[j] = p.m_aPhases[j].awAssignments[0];
        ir.awQ[j] = p.m_aPhases[j].awAssignments[1];
    }
}

// Reverses CapturePortIr. Rows past the new counts are not touched and may still hold earlier
// data, so the counts decide what is valid.
void ApplyPortIr(CPnPort& p, const IrBlock& ir)
{
    p.m_dwMaxPortTxDelay = LoadLe32(ir.abA);
    p.m_dwMaxPortRxDelay = LoadLe32(ir.abA + 4);
    p.m_dwMaxLineRxDelay = LoadLe32(ir.abA + 8);
    p.m_dwYellowTime = LoadLe32(ir.abA + 12);
    // The port holds the first assignments and phases, as a PDIRData write keeps them.
    p.m_nBeginEnd = ir.nEntries < kPnPortBeginEndMax ? ir.nEntries : kPnPortBeginEndMax;
    for (uint32_t k = 0; k < p.m_nBeginEnd; ++k)
        for (uint32_t v = 0; v < 3; ++v) {
            p.m_aBeginEnd[k].adwValues[v] = LoadLe32(ir.abX[k] + 4 * v);
            p.m_aBeginEnd[k].adwValues[3 + v] = LoadLe32(ir.abY[k] + 4 * v);
        }
    p.m_nPhases = ir.nPhases < kPnPortBeginEndMax ? ir.nPhases : kPnPortBeginEndMax;
    for (uint32_t j = 0; j < p.m_nPhases; ++j) {
        p.m_aPhases[j].awAssignments[0] = ir.awP[j];
        p.m_aPhases[j].awAssignments[1] = ir.awQ[j];
    }
    // Only the lowest bit of block B counts; other bits set in a file are ignored.
    p.m_bHasIrData = (LoadLe32(ir.abB) & kIrFlagHasIrData) ? 1 : 0;
}

void ClearPortIr(CPnPort& p)
{
    IrBlock none;
    std::memset(&none, 0, sizeof none);
    // An empty block sets the delays, both counts and the IR flag to zero by the normal path. Its
    // loops then run zero times, so the two tables need the clearing that follows.
    ApplyPortIr(p, none);
    std::memset(p.m_aBeginEnd, 0, sizeof p.m_aBeginEnd);
    std::memset(p.m_aPhases, 0, sizeof p.m_aPhases);
}

}  // namespace pnfile
