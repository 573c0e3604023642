// PDIRData (0x802C) and PDevData (0xF831, PDIRData and PDSyncData in one block) as read back: the IR
// data a controller wrote to this device, or the controller's own values for a device station.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "net/PnPort.h"
#include "records/PnCm_PdevRead.h"
#include "records/PnRecordServices.h"

namespace {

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

struct IrOptions {
    bool filter;      // only the frames of the AR's first CRs
    bool properties;  // FrameDataProperties and the line delays are reported
};

void WriteFrames(CBoundedWriter& w, const PnIrFrameEntry* frames, uint32_t count, const IocrEntry* firstCr)
{
    for (uint32_t i = 0; i < count; ++i) {
        const PnIrFrameEntry& e = frames[i];
        if (firstCr && e.wFrameId != firstCr->m_wFrameId) continue;
        w.Be32(e.dwFrameSendOffset);
        w.Be16(e.wDataLength);
        w.Be16(e.wReductionRatio);
        w.Be16(e.wPhase);
        w.Bytes(&e.wFrameId, 2);
        w.Be16(kEthertypeRt);
        w.U8(e.bRxPort);
        w.U8(e.bFrameDetails);
        w.U8(1);
        w.U8(e.bTxPortGroupArray);
        w.Be16(0);
    }
}

void WriteIrData(CBoundedWriter& w, CPnCm& cm, const PnRecordRequest& req, const IrOptions& o)
{
    CPnStack* stack = cm.m_pStack;
    const uint32_t ports = stack->GetAdapterPortCount();
    const pdev::Block ir = pdev::BeginBlock(w, kBlockIrData, 1, 1);
    w.Be16(0);
    w.Be16(req.wSlot);
    w.Be16(req.wSubslot);

    const bool v12 = o.filter || o.properties;
    const pdev::Block global = pdev::BeginBlock(w, kBlockIrGlobalData, 1, v12 ? 2 : 1);
    w.Be16(0);
    w.Bytes(stack->m_abIrDataUuid, 16);
    w.Be32(stack->m_dwMaxBridgeDelay);
    w.Be32(ports);
    for (uint32_t p = 0; p < ports; ++p) {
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
    const ArEntry* ar = o.filter ? req.pAr : nullptr;
    const IocrEntry* in = ar && ar->m_nInputCrCount ? ar->m_pInputCrs : nullptr;
    const IocrEntry* out = ar && ar->m_nOutputCrCount ? ar->m_pOutputCrs : nullptr;
    // With the filter, an AR without such a CR reports none of that table's frames.
    if (!ar || in) WriteFrames(w, cm.m_aIrInputFrames, cm.m_nIrInputFrames, in);
    if (!ar || out) WriteFrames(w, cm.m_aIrOutputFrames, cm.m_nIrOutputFrames, out);
    pdev::EndBlock(w, frames);

    const pdev::Block beginEnd = pdev::BeginBlock(w, kBlockIrBeginEndData, 1, 0);
    w.Be16(0);
    w.Be16(stack->m_wStartOfRedFrameId);
    w.Be16(stack->m_wEndOfRedFrameId);
    w.Be32(ports);
    for (uint32_t p = 0; p < ports; ++p) {
        const CPnPort* port = stack->AdapterPortOp76(p);
        const uint16_t assignments = port ? port->m_nBeginEnd : 0;
        const uint16_t phases = port ? port->m_nPhases : 0;
        w.Be32(assignments);
        for (uint32_t k = 0; k < assignments && k < kPnPortBeginEndMax; ++k)
            for (uint32_t v = 0; v < 6; ++v) w.Be32(port->m_aBeginEnd[k].adwValues[v]);
        w.Be32(phases);
        for (uint32_t k = 0; k < phases && k < kPnPortBeginEndMax; ++k) {
            w.Be16(port->m_aPhases[k].awAssignments[0]);
            w.Be16(port->m_aPhases[k].awAssignments[1]);
        }
    }
    pdev::EndBlock(w, beginEnd);
    pdev::EndBlock(w, ir);
}

}  // namespace

uint32_t PnReadIrData(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    *pcbData = 0;
    CPnStack* stack = cm.m_pStack;
    const bool controller = stack->GetRole() == kPnRoleController;
    if (!controller && !(stack->m_wInitFlags & kInitIrRecords)) return PnioReadError(kPnioRwAccessInvalidIndex);
    IrOptions o = {false, false};
    if (controller) {
        if (!cm.m_pStation || cm.m_pStation->m_nOperatingKind != kOperatingKindIrt) return 0;
    } else {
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
    WriteIrData(w, cm, req, o);
    if (pdevData) {
        PnBuildSyncData(w, stack, cm.m_pStation);
        pdev::EndBlock(w, outer);
    }
    if (w.Failed()) return PnioReadError(kPnioRwResourceUnavailable);
    *pcbData = uint32_t(w.Offset());
    return 0;
}
