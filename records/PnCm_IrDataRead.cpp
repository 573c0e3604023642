// PDIRData (0x802C) and PDevData (0xF831, PDIRData and PDSyncData in one block) as read back: the IR
// data a controller wrote to this device, or the controller's own values for a device station.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnPortBlock.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/BoundedBuffer.h"
#include "net/PnPort.h"
#include "records/PnCm_PdevRead.h"
#include "records/PnRecordServices.h"

namespace {

// Settles first whose data is reported and then writes it as nested blocks. PnReadIrData takes the
// options from the configured interface data for a controller, or from the received frame
// properties for a device, and hands them to WriteIrData together with the source of the ports.
// That writes the global, frame and begin/end blocks inside one IR block, and for 0xF831 an outer
// block also encloses the sync data. Blocks must be closed in the reverse order of opening.
// Reading is not free of side effects: a line coupler's computed assignment is stored back in its
// port submodules.
constexpr uint16_t kBlockPdevData = 0x0201;
constexpr uint16_t kBlockIrData = 0x0205;
constexpr uint16_t kBlockIrGlobalData = 0x0206;
constexpr uint16_t kBlockIrFrameData = 0x0207;
constexpr uint16_t kBlockIrBeginEndData = 0x0208;
constexpr uint16_t kInitIrRecords = 0x100;
constexpr uint16_t kOperatingKindIrt = 2;
constexpr uint16_t kEthertypeRt = 0x8892;
constexpr uint32_t kOptionFrameFilter = 0x1;      // FrameDataProperties bit 0
constexpr uint32_t kOptionFrameProperties = 0x2;  // FrameDataProperties bit 1

constexpr uint16_t kDeviceIdLineCoupler = 0x0024;
constexpr uint32_t kYellowTimeNs = 125000;
// Starting values for the minimum and maximum search over the frame IDs. With empty tables they
// are reported as they stand.
constexpr uint16_t kRedFrameIdFirstMax = 0x0200;
constexpr uint16_t kRedFrameIdLastMin = 0x0100;
constexpr uint32_t kBridgeDelayFilterNs = 100;
// One byte is 8 bits of 10 ns at 100 Mbit/s.
constexpr uint32_t kNsPerByte100M = 80;
constexpr uint32_t kFrameOverhead = 46;

struct IrOptions {
    bool filter;      // only the frames of the AR's first CRs
    bool properties;  // FrameDataProperties and the line delays are reported
};

// A controller's device station whose ports are port submodules: what it plans for them.
struct ControllerPorts {
    const CPnStation* station = nullptr;  // null: the adapter ports report
    const SubmoduleEntry* interface = nullptr;
    uint32_t bridgeDelay = 0;  // the interface's configured MaxBridgeDelay (0 without configured data)

    // Both accessors need a station, so callers test it first. A port slot may hold null, which
    // the writers report as zeros.
    uint16_t Count() const { return station->m_nPortSubmodules; }
    CPnPortSubmodule* Port(uint32_t k) const { return station->m_ppPortSubmodules[k]; }
};

// End of a frame's transfer at 100 Mbit/s, 0 for a frame the table does not hold.
uint32_t FrameEnd(const PnIrFrameEntry* frames, uint32_t count, uint32_t fromLast)
{
    // Counts back from the end: 0 is the last entry, 1 the one before it. The function relies on
    // table order and does not search for the latest frame.
    if (fromLast >= count) return 0;
    const PnIrFrameEntry& e = frames[count - 1 - fromLast];
    // A frame sent at 10000 ns with 40 data bytes ends at 10000 + (40 + 46) * 80 = 16880 ns.
    return e.dwFrameSendOffset + (uint32_t(e.wDataLength) + kFrameOverhead) * kNsPerByte100M;
}

// The one assignment a line coupler's port gets from the frame tables, by its chain side (TX red,
// orange, green, then RX); the RX end is clamped at 0 where the bridge delay is longer.
PnPortBeginEnd LineCouplerAssignment(const CPnCm& cm, uint8_t side, uint32_t bridgeDelay)
{
    // The zeroed start leaves both red begins at 0, and a port on neither chain side gets zeros
    // throughout.
    PnPortBeginEnd a = {};
    const uint32_t lastIn = FrameEnd(cm.m_aIrInputFrames, cm.m_nIrInputFrames, 0);
    uint32_t tx = 0, rx = 0;
    if (side == 1) {
        tx = lastIn;
        rx = FrameEnd(cm.m_aIrOutputFrames, cm.m_nIrOutputFrames, 0);
    } else if (side == 2) {
        // With fewer than two output frames FrameEnd gives 0, and the bridge delay alone remains.
        tx = FrameEnd(cm.m_aIrOutputFrames, cm.m_nIrOutputFrames, 1) + bridgeDelay;
        // An input end of 16880 ns and a bridge delay of 3000 ns give 13880 ns.
        rx = lastIn > bridgeDelay ? lastIn - bridgeDelay : 0;
    }
    a.adwValues[1] = a.adwValues[2] = tx;
    a.adwValues[4] = a.adwValues[5] = rx;
    return a;
}

// MaxLineRxDelay of a port submodule: the line delay the IRT plan gave its chain side. A line
// coupler's ports take the delay its chain partner sends into it (0 without a partner).
uint32_t PlannedLineDelay(CPnStack& stack, const CPnStation& s, const CPnPortSubmodule* sub)
{
    if (!sub) return 0;
    if (s.m_wDeviceId == kDeviceIdLineCoupler) {
        // A partner index outside the station list means there is no partner. The chain side is
        // not looked at here, so both ports of the coupler report the same delay.
        const CPnStation* partner =
            s.m_nChainPartner < stack.GetStationCount() ? stack.GetStation(s.m_nChainPartner) : nullptr;
        return partner ? partner->m_IrtPlan.adwLineDelay[1] : 0;
    }
    if (sub->m_bChainSide == 1) return s.m_IrtPlan.adwLineDelay[0];
    if (sub->m_bChainSide == 2) return s.m_IrtPlan.adwLineDelay[1];
    return 0;
}

// With both counts 0 it writes just two zero counts, the form used for a missing port, and the
// null arrays are not touched. One assignment and one phase take 4 + 24 + 4 + 4 = 36 bytes.
void WriteBeginEnd(CBoundedWriter& w, const PnPortBeginEnd* assignments, uint16_t nAssignments,
                   const PnPortPhase* phases, uint16_t nPhases)
{
    w.Be32(nAssignments);
    for (uint32_t k = 0; k < nAssignments && k < kPnPortBeginEndMax; ++k)
        for (uint32_t v = 0; v < 6; ++v) w.Be32(assignments[k].adwValues[v]);
    w.Be32(nPhases);
    for (uint32_t k = 0; k < nPhases && k < kPnPortBeginEndMax; ++k) {
        w.Be16(phases[k].awAssignments[0]);
        w.Be16(phases[k].awAssignments[1]);
    }
}

// The controller's planned begin/end data of a device station whose ports are port submodules.
void WriteControllerBeginEnd(CBoundedWriter& w, CPnCm& cm, const ControllerPorts& c)
{
    // The range runs from the lowest input ID to the highest output ID. Inputs 0x0105 and 0x0103
    // with output 0x0107 give 0x0103 to 0x0107. The IDs are stored byte-swapped and must be
    // swapped before they are compared.
    uint16_t first = kRedFrameIdFirstMax, last = kRedFrameIdLastMin;
    for (uint32_t i = 0; i < cm.m_nIrInputFrames; ++i) {
        const uint16_t id = Swap16(cm.m_aIrInputFrames[i].wFrameId);
        if (id < first) first = id;
    }
    for (uint32_t i = 0; i < cm.m_nIrOutputFrames; ++i) {
        const uint16_t id = Swap16(cm.m_aIrOutputFrames[i].wFrameId);
        if (id > last) last = id;
    }
    w.Be16(first);
    w.Be16(last);
    w.Be32(c.Count());
    const bool lineCoupler = c.station->m_wDeviceId == kDeviceIdLineCoupler;
    for (uint32_t k = 0; k < c.Count(); ++k) {
        CPnPortSubmodule* sub = c.Port(k);
        // Other devices report the values already held by the port submodule. A null port still
        // writes an empty entry, because the port count has gone out before.
        if (!lineCoupler) {
            if (sub)
                WriteBeginEnd(w, sub->m_aBeginEnd, sub->m_nBeginEnd, sub->m_aPhases, sub->m_nPhases);
            else
                WriteBeginEnd(w, nullptr, 0, nullptr, 0);
            continue;
        }
        const PnPortBeginEnd a = LineCouplerAssignment(cm, sub ? sub->m_bChainSide : 0, c.bridgeDelay);
        if (sub) {
            // The computed assignment replaces the port's first one, and the count is raised to at
            // least 1 so that it is seen as present.
            sub->m_aBeginEnd[0] = a;
            if (sub->m_nBeginEnd == 0) sub->m_nBeginEnd = 1;
        }
        // A zero phase points both of its references at assignment 0, the single one written.
        const PnPortPhase phase = {};
        WriteBeginEnd(w, &a, 1, &phase, 1);
    }
}

void WriteFrames(CBoundedWriter& w, const PnIrFrameEntry* frames, uint32_t count, const IocrEntry* firstCr)
{
    for (uint32_t i = 0; i < count; ++i) {
        const PnIrFrameEntry& e = frames[i];
        // Without a CR there is no filter. Both IDs are compared in their stored byte order, so
        // neither is swapped.
        if (firstCr && e.wFrameId != firstCr->m_wFrameId) continue;
        w.Be32(e.dwFrameSendOffset);
        w.Be16(e.wDataLength);
        w.Be16(e.wReductionRatio);
        w.Be16(e.wPhase);
        // Already in network order, so it is copied as bytes; Be16 would swap it again.
        w.Bytes(&e.wFrameId, 2);
        w.Be16(kEthertypeRt);
        w.U8(e.bRxPort);
        w.U8(e.bFrameDetails);
        w.U8(1);
        w.U8(e.bTxPortGroupArray);
        // Pads the entry to 20 bytes, a multiple of four.
        w.Be16(0);
    }
}

void WriteIrData(CBoundedWriter& w, CPnCm& cm, const PnRecordRequest& req, const IrOptions& o,
                 const ControllerPorts& c)
{
    CPnStack* stack = cm.m_pStack;
    // Fixes the port count for the global and begin/end blocks; both must write exactly this many
    // entries.
    const uint32_t ports = c.station ? c.Count() : stack->GetAdapterPortCount();
    const pdev::Block ir = pdev::BeginBlock(w, kBlockIrData, 1, 1);
    w.Be16(0);
    w.Be16(req.wSlot);
    w.Be16(req.wSubslot);

    // Either option selects the longer port entries, 16 bytes instead of 8, and the higher minor
    // versions of the global and frame blocks. Version and layout have to change together.
    const bool v12 = o.filter || o.properties;
    const pdev::Block global = pdev::BeginBlock(w, kBlockIrGlobalData, 1, v12 ? 2 : 1);
    w.Be16(0);
    w.Bytes(stack->m_abIrDataUuid, 16);
    // With the filter on, a configured delay of 3000 ns is reported as 3100. The line coupler
    // calculation uses the value without this addition.
    if (c.interface && c.interface->m_pInterfaceBlock1)
        w.Be32(c.bridgeDelay + (o.filter ? kBridgeDelayFilterNs : 0));
    else
        w.Be32(stack->m_dwMaxBridgeDelay);
    w.Be32(ports);
    // Of the two port loops just one runs, depending on whether a station supplies the ports. A
    // port without a configured block writes zeros to keep the entry count right.
    for (uint32_t p = 0; p < ports && c.station; ++p) {
        const CPnPortSubmodule* sub = c.Port(p);
        const uint8_t* block = sub && sub->m_pSubmodule ? sub->m_pSubmodule->m_pPortBlock : nullptr;
        w.Be32(block ? LoadLe16(block + portblock::kMaxPortTxDelay) : 0);
        w.Be32(block ? LoadLe16(block + portblock::kMaxPortRxDelay) : 0);
        if (!v12) continue;
        w.Be32(PlannedLineDelay(*stack, *c.station, sub));
        w.Be32(kYellowTimeNs);
    }
    for (uint32_t p = 0; p < ports && !c.station; ++p) {
        const CPnPort* port = stack->AdapterPortOp76(p);
        w.Be32(port ? port->m_dwMaxPortTxDelay : 0);
        w.Be32(port ? port->m_dwMaxPortRxDelay : 0);
        if (!v12) continue;
        w.Be32(port ? port->m_dwMaxLineRxDelay : 0);
        w.Be32(port ? port->m_dwYellowTime : 0);
    }
    pdev::EndBlock(w, global);

    const pdev::Block frames = pdev::BeginBlock(w, kBlockIrFrameData, 1, v12 ? 1 : 0);
    w.Be16(0);
    if (o.properties) w.Be32(cm.m_dwFrameDataProperties);
    // The filter needs the requesting AR; a read without one gets the complete tables.
    const ArEntry* ar = o.filter ? req.pAr : nullptr;
    const IocrEntry* in = ar && ar->m_nInputCrCount ? ar->m_pInputCrs : nullptr;
    const IocrEntry* out = ar && ar->m_nOutputCrCount ? ar->m_pOutputCrs : nullptr;
    // With the filter, an AR without such a CR reports none of that table's frames.
    if (!ar || in) WriteFrames(w, cm.m_aIrInputFrames, cm.m_nIrInputFrames, in);
    if (!ar || out) WriteFrames(w, cm.m_aIrOutputFrames, cm.m_nIrOutputFrames, out);
    pdev::EndBlock(w, frames);

    const pdev::Block beginEnd = pdev::BeginBlock(w, kBlockIrBeginEndData, 1, 0);
    w.Be16(0);
    if (c.station) {
        WriteControllerBeginEnd(w, cm, c);
    } else {
        // The adapter case reports the stored range and port data as they are; nothing is computed
        // or written back.
        w.Be16(stack->m_wStartOfRedFrameId);
        w.Be16(stack->m_wEndOfRedFrameId);
        w.Be32(ports);
        for (uint32_t p = 0; p < ports; ++p) {
            const CPnPort* port = stack->AdapterPortOp76(p);
            if (port)
                WriteBeginEnd(w, port->m_aBeginEnd, port->m_nBeginEnd, port->m_aPhases, port->m_nPhases);
            else
                WriteBeginEnd(w, nullptr, 0, nullptr, 0);
        }
    }
    pdev::EndBlock(w, beginEnd);
    pdev::EndBlock(w, ir);
}

}  // namespace

// Success with 0 bytes means there is no IR data to report, which is different from an index that
// is not supported. The stack pointer must be set, as it is used without a test.
uint32_t PnReadIrData(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    *pcbData = 0;
    CPnStack* stack = cm.m_pStack;
    const bool controller = stack->GetRole() == kPnRoleController;
    if (!controller && !(stack->m_wInitFlags & kInitIrRecords)) return PnioReadError(kPnioRwAccessInvalidIndex);
    IrOptions o = {false, false};
    ControllerPorts c;
    if (controller) {
        // A controller reports IR data only for a station operated in IRT.
        if (!cm.m_pStation || cm.m_pStation->m_nOperatingKind != kOperatingKindIrt) return 0;
        // The IR options and the bridge delay come from the interface's configured data.
        for (uint32_t i = 0; cm.m_pSubmodules && i < cm.m_nSubmoduleCount && !c.interface; ++i)
            if (cm.m_pSubmodules[i].m_wKind & kSubmoduleKindInterface) c.interface = &cm.m_pSubmodules[i];
        // Without configured interface data both options stay off, and the global block falls back
        // to the stack's bridge delay.
        if (const uint8_t* block = c.interface ? c.interface->m_pInterfaceBlock1 : nullptr) {
            const uint16_t options = LoadLe16(block + interfaceblock::kOptionWord);
            o.filter = (options & interfaceblock::kOptionIrFrameFilter) != 0;
            o.properties = (options & interfaceblock::kOptionIrFrameProperties) != 0;
            c.bridgeDelay = LoadLe16(block + interfaceblock::kMaxBridgeDelay);
        }
        // Otherwise the station stays null and the adapter's ports are reported, still with the
        // options read above.
        if (PnHasPortSubmodules(cm.m_pStation)) c.station = cm.m_pStation;
    } else {
        // A nil UUID means no IR data has been received, so the record is empty and not an error.
        if (PnIsNilUuid(stack->m_abIrDataUuid)) return 0;
        o.filter = (cm.m_dwFrameDataProperties & kOptionFrameFilter) != 0;
        o.properties = (cm.m_dwFrameDataProperties & kOptionFrameProperties) != 0;
    }

    CBoundedWriter w(pData, cbData);
    const bool pdevData = req.wIndex == 0xF831;
    pdev::Block outer = {};
    if (pdevData) {
        outer = pdev::BeginBlock(w, kBlockPdevData, 1, 0);
        w.Be16(0);
    }
    WriteIrData(w, cm, req, o, c);
    if (pdevData) {
        // Written after the IR block but before the outer block is closed, so the outer length
        // covers both.
        PnBuildSyncData(w, stack, cm.m_pStation);
        pdev::EndBlock(w, outer);
    }
    // One check covers the writes of all the helpers above, which do not report a full buffer
    // themselves. The length is set only after it.
    if (w.Failed()) return PnioReadError(kPnioRwResourceUnavailable);
    *pcbData = uint32_t(w.Offset());
    return 0;
}
