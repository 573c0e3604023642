// LogBookData: the last RTA errors of the device's station, or of every device station the controller
// keeps, each station's ring oldest first.
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "net/PnPort.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint16_t kBlockLogBookData = 0x0019;

void PutStationEntries(CBoundedWriter& w, const CPnStation& station, uint32_t& count)
{
    const uint32_t n = station.m_nRtaErrorCount < kRtaErrorRingSize ? station.m_nRtaErrorCount : kRtaErrorRingSize;
    const uint32_t first = n == kRtaErrorRingSize ? station.m_nRtaErrorWrite : 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!w.Bytes(&station.m_aRtaErrors[(first + i) % kRtaErrorRingSize], sizeof(RtaErrorRecord))) return;
        ++count;
    }
}

}  // namespace

uint32_t CPnCm::ReadLogBookData(uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    *pcbData = 0;
    CPnStation* stations[1] = {m_pStation};
    const bool controller = m_pStack && m_pStack->GetRole() == kPnRoleController;
    const uint32_t stationCount = controller ? m_pStack->GetStationCount() : 1;
    auto stationAt = [&](uint32_t i) -> CPnStation* { return controller ? m_pStack->GetStation(i) : stations[i]; };
    const uint32_t firstStation = controller ? 1 : 0;

    uint32_t total = 0;
    for (uint32_t i = firstStation; i < stationCount; ++i)
        if (CPnStation* s = stationAt(i)) total += s->m_nRtaErrorCount;
    if (!total) return 0;

    CBoundedWriter w(pData, cbData);
    w.Reserve(6);
    // The local time on the base the entries were stamped on: port 0's adapter time, 0 without port 0.
    CPnPort* port0 = m_pStack ? m_pStack->AdapterPortOp76(0) : nullptr;
    w.Be64(port0 ? port0->GetAdapterTime() : 0);
    uint8_t* countField = w.Reserve(2);
    uint32_t count = 0;
    for (uint32_t i = firstStation; i < stationCount; ++i)
        if (CPnStation* s = stationAt(i)) PutStationEntries(w, *s, count);
    // 16 entries of many device stations can outgrow the answer buffer.
    if (w.Failed() || w.Offset() > 0xFFFF) return PnioReadError(kPnioRwResourceUnavailable);
    PnPutBlockHeader(pData, kBlockLogBookData, uint16_t(w.Offset()));
    StoreBe16(countField, uint16_t(count));
    *pcbData = uint32_t(w.Offset());
    return 0;
}
