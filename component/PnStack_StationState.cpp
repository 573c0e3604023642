// The stack's per-station state of the IO task: built outside the IO task for the current station
// table, looked up by the timers, the scheduler, the image mapping and the receive path.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnAlignedAlloc.h"
#include "component/PnConsumerPlan.h"
#include "component/PnImageLink.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationStateOf.h"
#include "platform/QvOsSys.h"

namespace {

template <class T>
T* AllocZeroed(uint32_t n, const void* owner, int line)
{
    if (n == 0) return nullptr;
    void* p = QvMemAllocate(sizeof(T) * n, owner, line);
    if (p) std::memset(p, 0, sizeof(T) * n);
    return static_cast<T*>(p);
}

}  // namespace

PnKeptProviderFrame* AllocKeptProviderFrames(uint32_t n, const void* owner)
{
    static_assert(kPnKeptFrameAlign == kPnLineAlign);
    return static_cast<PnKeptProviderFrame*>(PnAllocAligned(sizeof(PnKeptProviderFrame) * size_t(n), owner, __LINE__));
}

void FreeKeptProviderFrames(PnKeptProviderFrame* frames, const void* owner)
{
    PnFreeAligned(frames, owner, __LINE__);
}

PnStackStationState* CPnStack::GetStationState(const CPnStation* pStation)
{
    return StationStateOf(*this, pStation);
}

bool CPnStack::PrepareStationStates()
{
    const uint32_t capacity = GetStationCapacity();
    // The states below may start afresh: no station sleeps across it.
    WakeStationsStillHeld();
    ForgetCycleStations();
    if (capacity != m_nStationStates) {
        FreeStationStates();
        // Each state on lines of its own: a frame's counters and checks share one.
        m_pStationStates = static_cast<PnStackStationState*>(
            PnAllocAligned(size_t(capacity) * sizeof(PnStackStationState), this, __LINE__));
        if (!m_pStationStates) return capacity == 0;
        m_nStationStates = capacity;
    }
    // The cycle's station snapshot is sized here too, so that the IO task never allocates it.
    if (capacity != m_nCycleStationRoom) {
        ForgetCycleStations();
        QvMemFree(m_ppCycleStations, this, __LINE__);
        m_ppCycleStations =
            capacity ? static_cast<CPnStation**>(QvMemAllocate(capacity * sizeof(CPnStation*), this, __LINE__)) : nullptr;
        QvMemFree(m_ppCycleStates, this, __LINE__);
        m_ppCycleStates = capacity ? static_cast<PnStackStationState**>(
                                         QvMemAllocate(capacity * sizeof(PnStackStationState*), this, __LINE__))
                                   : nullptr;
        QvMemFree(m_pqwAwake, this, __LINE__);
        const uint32_t words = (capacity + 63) / 64;
        m_pqwAwake = words ? static_cast<uint64_t*>(QvMemAllocate(words * sizeof(uint64_t), this, __LINE__)) : nullptr;
        m_nCycleStationRoom = m_ppCycleStations && m_ppCycleStates && m_pqwAwake ? capacity : 0;
    }
    // The lookups' index follows the table: sized here, rebuilt by the IO task.
    m_StationIndex.Reserve(capacity);
    m_StationIndex.MarkStale();
    m_CyclicSources.Reserve(capacity);
    SizeConsumerPlans(m_nStationStates);
    PnProviderSourcesChanged();  // the provider tables may be others now
    bool complete = true;
    for (uint32_t i = 0; i < m_nStationStates; ++i) {
        PnStackStationState& state = m_pStationStates[i];
        CPnStation* station = GetStation(i);
        if (state.pStation != station) {
            // Another station object took the slot: its image locations and tables start afresh.
            ReleaseStationState(&state, true);
            std::memset(&state, 0, sizeof state);
            if (i < m_nConsumerPlans) m_pConsumerPlans[i].pIocr = nullptr;
            state.pStation = station;
            ImageTableChanged(&state);
        }
        if (!station) continue;
        const uint32_t consumers = station->m_ppConsumerIocrs ? uint32_t(station->m_nConsumerIocrs) : 0;
        if (state.nConsumers != consumers) {
            QvMemFree(state.pConsumers, this, __LINE__);
            state.pConsumers = AllocZeroed<PnIocrSupervision>(consumers, this, __LINE__);
            state.nConsumers = state.pConsumers ? consumers : 0;
            complete = complete && (state.pConsumers || consumers == 0);
        }
        // The provider frames kept between cycles, sized here so that the IO task never allocates.
        const uint32_t providers = station->m_ppProviderIocrs ? station->m_nProviderIocrs : 0;
        if (state.nProviders != providers) {
            FreeKeptProviderFrames(state.pProviders, this);
            state.pProviders = AllocKeptProviderFrames(providers, this);
            state.nProviders = state.pProviders ? providers : 0;
        }
    }
    PnSubmoduleLayoutChanged();  // the receive path's records keep the states' addresses
    return complete;
}

// Gives back what a station state holds: mapped locations are unmapped when asked (the host is still
// there), the tables are freed.
void CPnStack::ReleaseStationState(PnStackStationState* pState, bool bUnmap)
{
    PnImageSpan* spans[3] = {&pState->StationImage, &pState->StatusImage, &pState->ControlImage};
    for (PnImageSpan* span : spans) ReleaseSpan(span, bUnmap);
    for (uint32_t k = 0; pState->pSubmodules && k < pState->nSubmodules; ++k) {
        ReleaseSpan(&pState->pSubmodules[k].Input, bUnmap);
        ReleaseSpan(&pState->pSubmodules[k].Output, bUnmap);
    }
    QvMemFree(pState->pSubmodules, this, __LINE__);
    pState->pSubmodules = nullptr;
    pState->nSubmodules = 0;
    ImageTableChanged(pState);
    QvMemFree(pState->pConsumers, this, __LINE__);
    pState->pConsumers = nullptr;
    pState->nConsumers = 0;
    FreeKeptProviderFrames(pState->pProviders, this);
    pState->pProviders = nullptr;
    pState->nProviders = 0;
}

void CPnStack::ReleaseSpan(PnImageSpan* pSpan, bool bUnmap)
{
    if (pSpan->p && pSpan->bMapped && bUnmap) UnmapIoArea(pSpan->p);
    *pSpan = PnImageSpan{};
    PnProviderSourcesChanged();  // a provider plan may copy from it
}

void CPnStack::FreeStationStates()
{
    ForgetCycleStations();
    for (uint32_t i = 0; m_pStationStates && i < m_nStationStates; ++i)
        ReleaseStationState(&m_pStationStates[i], false);
    PnFreeAligned(m_pStationStates, this, __LINE__);
    m_pStationStates = nullptr;
    m_nStationStates = 0;
    PnSubmoduleLayoutChanged();  // the receive path's records keep the states' addresses
    SizeConsumerPlans(0);
}

void CPnStack::SetStationImageOffsets(const CPnStation* pStation, uint32_t statusOffset, uint32_t controlOffset)
{
    if (PnStackStationState* state = GetStationState(pStation)) {
        state->dwStatusOffset = statusOffset;
        state->dwControlOffset = controlOffset;
    }
}

namespace {

PnSubmoduleImage* FindImage(PnStackStationState* state, const SubmoduleEntry* pEntry)
{
    if (!state || !pEntry || !state->pSubmodules) return nullptr;
    for (uint32_t k = 0; k < state->nSubmodules; ++k)
        if (state->pSubmodules[k].pEntry == pEntry) return &state->pSubmodules[k];
    // An AR's expected submodule shares the image of the real one in its place.
    for (uint32_t k = 0; k < state->nSubmodules; ++k) {
        PnSubmoduleImage& image = state->pSubmodules[k];
        if (image.dwApi == pEntry->m_dwApi && image.wSlot == pEntry->m_wSlot && image.wSubslot == pEntry->m_wSubslot)
            return &image;
    }
    return nullptr;
}

}  // namespace

PnSubmoduleImage* CPnStack::FindSubmoduleImage(const CPnStation* pStation, const SubmoduleEntry* pEntry)
{
    return FindImage(GetStationState(pStation), pEntry);
}

void CPnStack::ImageTableChanged(PnStackStationState* pState)
{
    // Generations are unique across stations, so a link never holds against another station's table.
    if (++m_dwImageGeneration == 0) ++m_dwImageGeneration;
    pState->dwImageGeneration = m_dwImageGeneration;
    PnSubmoduleLayoutChanged();  // the consumer plans keep the table's entries
}

PnSubmoduleImage* CPnStack::LinkedSubmoduleImage(const CPnStation* pStation, SubmoduleEntry* pEntry)
{
    return LinkedSubmoduleImage(GetStationState(pStation), pEntry);
}

PnSubmoduleImage* CPnStack::LinkedSubmoduleImage(PnStackStationState* state, SubmoduleEntry* pEntry)
{
    if (!state || !pEntry || !state->pSubmodules) return nullptr;
    if (ImageLinkHolds(state, pEntry)) return pEntry->m_pImageLink;
    PnSubmoduleImage* image = FindImage(state, pEntry);
    pEntry->m_pImageLink = image;
    pEntry->m_pImageLinkKey = pEntry;
    pEntry->m_pImageLinkTable = state->pSubmodules;
    pEntry->m_dwImageLinkGeneration = state->dwImageGeneration;
    return image;
}

PnIocrSupervision* CPnStack::FindConsumerSupervision(const CPnStation* pStation, const IocrEntry* pIocr)
{
    return FindConsumerSupervision(GetStationState(pStation), pIocr);
}

PnIocrSupervision* CPnStack::FindConsumerSupervision(PnStackStationState* state, const IocrEntry* pIocr)
{
    const CPnStation* pStation = state ? state->pStation : nullptr;
    if (!pStation || !pIocr || !pStation->m_ppConsumerIocrs) return nullptr;
    for (uint32_t k = 0; k < state->nConsumers && k < pStation->m_nConsumerIocrs; ++k) {
        if (pStation->m_ppConsumerIocrs[k] != pIocr) continue;
        PnIocrSupervision& sup = state->pConsumers[k];
        if (sup.pIocr != pIocr) sup = PnIocrSupervision{pIocr, 0, 0};
        return &sup;
    }
    return nullptr;
}

PnKeptProviderFrame* CPnStack::FindKeptProviderFrame(const CPnStation* pStation, const IocrEntry* pIocr)
{
    return FindKeptProviderFrame(GetStationState(pStation), pIocr);
}

PnKeptProviderFrame* CPnStack::FindKeptProviderFrame(PnStackStationState* state, const IocrEntry* pIocr)
{
    const CPnStation* pStation = state ? state->pStation : nullptr;
    if (!pStation || !pIocr || !pStation->m_ppProviderIocrs) return nullptr;
    for (uint32_t k = 0; k < state->nProviders && k < pStation->m_nProviderIocrs; ++k) {
        if (pStation->m_ppProviderIocrs[k] == pIocr) return TakeKeptProviderFrame(state->pProviders[k], pIocr);
    }
    return nullptr;
}

// Both sides announce themselves first, then look at the other (sequentially consistent), so at most
// one of them goes on.
bool CPnStack::EnterIoImage()
{
    m_bIoInImage.store(true);
    if (!m_bImageRemap.load()) return true;
    m_bIoInImage.store(false);
    return false;
}

void CPnStack::LeaveIoImage()
{
    m_bIoInImage.store(false);
}

bool CPnStack::TryBeginImageRemap()
{
    m_bImageRemap.store(true);
    if (!m_bIoInImage.load()) return true;
    m_bImageRemap.store(false);
    return false;
}

void CPnStack::EndImageRemap()
{
    m_bImageRemap.store(false);
}
