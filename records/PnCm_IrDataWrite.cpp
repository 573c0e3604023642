// PDIRData (0x802C) written for an RT class 3 AR: the IR data UUID and delays of the interface and its
// ports, the frames of the AR's CRs and the ports' begin/end tables. Every sub-block lies inside the
// record and inside the PDIRData block; a short one answers DF 80 B8 00.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "net/PnPort.h"
#include "records/PnRecordServices.h"

namespace {

// The walk at the end of the code checks the block header, then hands each known sub-block type to
// its Take function with a bounded reader of its own; other types are passed over. The Take
// functions share one IrWrite and store straight into the stack, the CM object, the ports and the
// station's summary as they read. A changed UUID or changed begin/end data raises a flag in
// m_dwCmFlags. A false return ends the walk with an invalid-parameter answer, and the stack's IR
// check flags are set only after the last sub-block is accepted.
constexpr uint16_t kBlockIrData = 0x0205;
constexpr uint16_t kBlockIrGlobalData = 0x0206;
constexpr uint16_t kBlockIrFrameData = 0x0207;
constexpr uint16_t kBlockIrBeginEndData = 0x0208;
constexpr uint32_t kIrDataHeader = 12;  // BlockHeader, padding, SlotNumber, SubslotNumber
constexpr uint32_t kFrameElementSize = 20;
constexpr uint32_t kAssignmentSize = 24;
constexpr uint32_t kPhaseSize = 4;

struct IrWrite {
    CPnCm& cm;
    CPnStack* stack;
    ArEntry* ar;
    PnIrSummary& summary;
};

// NumberOfPorts is signed on the wire; only the stack's ports are taken.
uint32_t PortsToTake(uint32_t wire, uint32_t adapterPorts)
{
    // A wire value of 0xFFFFFFFF becomes -1 and yields 0 ports; 4 on the wire with 2 adapter ports
    // yields 2.
    const int32_t n = int32_t(wire);
    if (n <= 0) return 0;
    return uint32_t(n) < adapterPorts ? uint32_t(n) : adapterPorts;
}

bool TakeGlobalData(IrWrite& x, CBoundedReader r, uint8_t versionLow)
{
    const uint8_t* uuid = r.Take(16);
    uint32_t bridgeDelay = 0, ports = 0;
    if (!uuid || !r.Be32(bridgeDelay) || !r.Be32(ports)) return false;
    const uint32_t n = PortsToTake(ports, x.stack->GetAdapterPortCount());
    const uint32_t perPort = versionLow >= 2 ? 16 : 8;
    // The room for all taken ports is checked before anything is stored, so the reads in the loop
    // need no checks of their own: 2 ports at version 2 need 32 bytes.
    if (!r.Need(size_t(n) * perPort)) return false;
    if (std::memcmp(x.stack->m_abIrDataUuid, uuid, 16) != 0) {
        std::memcpy(x.stack->m_abIrDataUuid, uuid, 16);
        x.cm.m_dwCmFlags |= kCmFlagSyncUuidChanged;
    }
    x.stack->m_dwMaxBridgeDelay = bridgeDelay;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t tx = 0, rx = 0, line = 0, yellow = 0;
        r.Be32(tx);
        r.Be32(rx);
        if (perPort == 16) {
            r.Be32(line);
            r.Be32(yellow);
        }
        CPnPort* port = x.stack->GetAdapterPort(i);
        // The delays are read before this test, so a missing port still uses up its bytes and the
        // next port's values stay aligned.
        if (!port) continue;
        port->m_dwMaxPortTxDelay = tx;
        port->m_dwMaxPortRxDelay = rx;
        port->m_bHasIrData = 1;
        if (perPort != 16) continue;
        // Compared before the store below, because the image value is recomputed only when the
        // line delay really changed.
        const bool lineChanged = port->m_dwMaxLineRxDelay != line;
        port->m_dwMaxLineRxDelay = line;
        port->m_dwYellowTime = yellow;
        if (lineChanged && port->m_wRtClass3PortStatus != 0 && port->m_pImageRxDelay)
            *port->m_pImageRxDelay = port->GetRxDelayCompensation(0);
    }
    return true;
}

bool HasCrFrameId(const IocrEntry* crs, uint32_t count, uint16_t frameIdWire)
{
    // A null CR table counts as empty and gives no match.
    for (uint32_t i = 0; crs && i < count; ++i)
        if (crs[i].m_wFrameId == frameIdWire) return true;
    return false;
}

bool TakeFrameData(IrWrite& x, CBoundedReader r, uint8_t versionLow)
{
    CPnCm& cm = x.cm;
    cm.m_nIrInputFrames = cm.m_nIrOutputFrames = 0;
    // The range starts inverted so that the first stored frame sets both ends; with no frame
    // stored, the minimum stays above the maximum.
    x.stack->m_wIrFrameIdMin = 0xFFFF;
    x.stack->m_wIrFrameIdMax = 0;
    // Version x.1 puts a 4-byte properties word ahead of the frames; for other versions the
    // elements start at once and the stored properties stay as they are.
    if (versionLow == 1 && !r.Be32(cm.m_dwFrameDataProperties)) return false;
    // Whole elements only; what is left behind the last one is padding.
    const uint32_t count = uint32_t(r.Remaining() / kFrameElementSize);
    // With 45 bytes left, two elements are read and 5 bytes are ignored.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = r.Take(kFrameElementSize);
        PnIrFrameEntry entry = {};
        entry.dwFrameSendOffset = LoadBe32(e);
        entry.wDataLength = LoadBe16(e + 4);
        entry.wReductionRatio = LoadBe16(e + 6);
        entry.wPhase = LoadBe16(e + 8);
        // The ID keeps its wire byte order here, as the lookup compares it with the CRs'
        // m_wFrameId unconverted; the range below uses the converted number.
        std::memcpy(&entry.wFrameId, e + 10, 2);
        entry.bRxPort = e[14];
        entry.bFrameDetails = e[15];
        entry.bTxPortGroupArray = e[17];
        uint32_t side;
        // Input CRs are searched first, so an ID found on both sides counts as input; a frame of
        // neither side is skipped.
        if (HasCrFrameId(x.ar->m_pInputCrs, x.ar->m_nInputCrCount, entry.wFrameId))
            side = 0;
        else if (HasCrFrameId(x.ar->m_pOutputCrs, x.ar->m_nOutputCrCount, entry.wFrameId))
            side = 1;
        else
            continue;
        PnIrFrameEntry* table = side == 0 ? cm.m_aIrInputFrames : cm.m_aIrOutputFrames;
        uint16_t& n = side == 0 ? cm.m_nIrInputFrames : cm.m_nIrOutputFrames;
        // A frame that finds its table full is left out of the summary and the ID range too.
        if (n >= kPnIrFrameTableSize) continue;
        table[n++] = entry;
        // Each side has one summary slot, so the last stored frame of that side remains in it.
        x.summary.aFrames[side] = {entry.wFrameId, entry.dwFrameSendOffset, entry.wDataLength,
                                   entry.wReductionRatio, entry.wPhase};
        const uint16_t id = LoadBe16(e + 10);
        if (id < x.stack->m_wIrFrameIdMin) x.stack->m_wIrFrameIdMin = id;
        if (id > x.stack->m_wIrFrameIdMax) x.stack->m_wIrFrameIdMax = id;
    }
    return true;
}

template <class T> void StoreChanged(T& dst, T value, bool& changed)
{
    // The flag is only ever set here, so one variable can gather the result of many calls.
    if (dst != value) changed = true;
    dst = value;
}

bool TakeBeginEndData(IrWrite& x, CBoundedReader r)
{
    uint16_t start = 0, end = 0;
    uint32_t ports = 0;
    if (!r.Be16(start) || !r.Be16(end) || !r.Be32(ports)) return false;
    bool changed = false;
    StoreChanged(x.stack->m_wStartOfRedFrameId, start, changed);
    StoreChanged(x.stack->m_wEndOfRedFrameId, end, changed);
    const uint32_t n = PortsToTake(ports, x.stack->GetAdapterPortCount());
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t assignments = 0, phases = 0;
        if (!r.Be32(assignments)) return false;
        // The low 16 bits hold the count, so 3 assignments take 72 bytes. All announced entries
        // are consumed, even those the port's table cannot hold, since the phase count follows
        // them.
        const uint8_t* a = r.Take(size_t(assignments & 0xFFFF) * kAssignmentSize);
        if (!a || !r.Be32(phases)) return false;
        const uint8_t* p = r.Take(size_t(phases & 0xFFFF) * kPhaseSize);
        if (!p) return false;
        CPnPort* port = x.stack->GetAdapterPort(i);
        if (!port) continue;
        const uint16_t na = uint16_t(assignments) < kPnPortBeginEndMax ? uint16_t(assignments) : kPnPortBeginEndMax;
        const uint16_t np = uint16_t(phases) < kPnPortBeginEndMax ? uint16_t(phases) : kPnPortBeginEndMax;
        StoreChanged(port->m_nBeginEnd, na, changed);
        for (uint32_t k = 0; k < na; ++k)
            for (uint32_t v = 0; v < 6; ++v)
                StoreChanged(port->m_aBeginEnd[k].adwValues[v], LoadBe32(a + kAssignmentSize * k + 4 * v), changed);
        StoreChanged(port->m_nPhases, np, changed);
        for (uint32_t k = 0; k < np; ++k)
            for (uint32_t v = 0; v < 2; ++v)
                StoreChanged(port->m_aPhases[k].awAssignments[v], LoadBe16(p + kPhaseSize * k + 2 * v), changed);
        // The summary is filled for the first two ports only; later ports still get their own
        // tables.
        if (i >= 2) continue;
        PnIrSummary::Port& s = x.summary.aPorts[i];
        s.wSubslot = port->m_pDiagnosisRecord ? port->m_pDiagnosisRecord->m_wSubslot : uint16_t(kPnPortSubslotBase + i);
        s.nBeginEnd = na;
        s.nPhases = np;
        // The whole summary array is copied, so slots past nBeginEnd can hold values from an
        // earlier write.
        std::memcpy(s.aBeginEnd, port->m_aBeginEnd, sizeof s.aBeginEnd);
        std::memcpy(s.aPhases, port->m_aPhases, sizeof s.aPhases);
    }
    // Writing the same begin/end data again leaves this flag untouched.
    if (changed) x.cm.m_dwCmFlags |= kCmFlagIrBeginEndChanged;
    return true;
}

}  // namespace

uint32_t PnWriteIrData(CPnCm& cm, ArEntry* pAr, const uint8_t* pData, uint32_t cbData)
{
    CPnStack* stack = cm.m_pStack;
    if (!stack || !cm.m_pStation || !pAr || PnArType(*pAr) != kArTypeIocarRtc3)
        return PnioWriteError(kPnioRwAccessInvalidIndex);
    const uint32_t invalid = PnioWriteError(kPnioRwInvalidParameter);
    // The size test comes first, so the type and length fields are known to be inside the record
    // when they are loaded.
    if (cbData < kIrDataHeader || LoadBe16(pData) != kBlockIrData) return invalid;
    // The walk ends with the block or the record, whichever is shorter.
    const uint32_t cbBlock = uint32_t(LoadBe16(pData + 2)) + 4;
    CBoundedReader r(pData, cbBlock < cbData ? cbBlock : cbData);
    r.Seek(kIrDataHeader);
    IrWrite x{cm, stack, pAr, cm.m_pStation->m_IrSummary};
    // Cleared before the walk, so the summary holds nothing from an earlier record.
    x.summary = {};
    while (r.Remaining() > 0) {
        uint16_t type = 0, length = 0;
        // The length counts what follows the length field, and must cover at least the two version
        // bytes and two padding bytes read below.
        if (!r.Be16(type) || !r.Be16(length) || length < 4) return invalid;
        CBoundedReader block = r.Sub(length);
        uint8_t versionHigh = 0, versionLow = 0;
        if (r.Failed() || !block.U8(versionHigh) || !block.U8(versionLow) || !block.Skip(2)) return invalid;
        bool ok = true;
        if (type == kBlockIrGlobalData)
            ok = TakeGlobalData(x, block, versionLow);
        else if (type == kBlockIrFrameData)
            ok = TakeFrameData(x, block, versionLow);
        else if (type == kBlockIrBeginEndData)
            ok = TakeBeginEndData(x, block);
        if (!ok) return invalid;
    }
    stack->m_wPdevContent |= kPdevCheckIrData;
    // With IR data the ports run RT class 3, so the peers' RT class 3 port status is checked.
    stack->m_dwRtClass3Check = 1;
    return 0;
}
