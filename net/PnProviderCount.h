// A provider frame sent for the station, in its provider counters: one for ARs whose input CR is reported
// to the host, else one for RT class 3 FrameIDs and one for the rest. Nothing without a state. Inline:
// the provider send counts every frame.
#pragma once
#include "cm/PnCmTypes.h"
#include "component/PnStackFrames.h"
#include "component/PnStackStationState.h"
#include "framework/ByteOrder.h"

inline void PnCountStationProvider(PnStackStationState* pState, const IocrEntry& cr)
{
    if (!pState) return;
    if (cr.m_pAr && (cr.m_pAr->m_dwFlags & kArFlagReportInputCr))
        ++pState->nProviderReported;
    else if (pnframe::PnIsRtc3FrameId(Swap16(cr.m_wFrameId)))
        ++pState->nProviderRtc3;
    else
        ++pState->nProviderOther;
}
