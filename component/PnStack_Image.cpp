// Process-image mapping: where the stations' status and control words and the submodules' IO data live
// in the runtime's process image. Two sources: the linked IO object's areas 0 and 1 (mapped piece by
// piece) and the process-image object's areas (mapped whole, one input and one output area per image).
// Every location is taken only when it lies inside its area, and keeps the number of bytes behind it.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnProviderRules.h"
#include "platform/QvOsSys.h"

namespace {

constexpr uint16_t kStationFlagNoImage = 0x0200;
constexpr uint16_t kStationFlags2ReceiveTimes = 0x0080;
constexpr uint16_t kStationFlags2SystemRedundancy = 0x0100;
constexpr uint32_t kStatusWordSize = 2;
constexpr uint32_t kStatusImageModeSize = 4;
constexpr uint32_t kReceiveTimeSize = 8;
constexpr uint32_t kControlWordSize = 2;
constexpr uint32_t kStationImageOffset = 2;
constexpr uint32_t kImageAreaBase = 10;
// Controller station 0 in the process-image object: the status word sits 6 bytes before the end of the
// first area, the control word 2 bytes before the end of the second.
constexpr uint32_t kControllerStatusFromEnd = 6;
constexpr uint32_t kControllerControlFromEnd = 2;
constexpr uint32_t kDeviceStationImageFromEnd = 4;

bool IsDeviceAccessPoint(const SubmoduleEntry& e)
{
    return e.m_wSlot == 0 && e.m_wSubslot == 1;
}

// A span that lies inside an area of cbArea bytes at p, or none.
PnImageSpan SpanIn(uint8_t* p, uint32_t cbArea, uint32_t offset, uint32_t cb)
{
    if (!p || cb == 0 || uint64_t(offset) + cb > cbArea) return PnImageSpan{};
    return PnImageSpan{p + offset, cb, 0};
}

// A submodule's input location: with a terminal image of kind 3 or 4 also its status byte behind the
// data, when the area holds it (the provider frame takes the IOPS from there).
PnImageSpan InputSpanIn(const CPnStation* station, uint8_t* p, uint32_t cbArea, uint32_t offset, uint32_t cb)
{
    const bool behind = station->m_bTerminalImage && (station->m_wImageKind == kPnImageKindStatusBehindA ||
                                                      station->m_wImageKind == kPnImageKindStatusBehindB);
    PnImageSpan span = SpanIn(p, cbArea, offset, cb);
    if (span.p && behind && uint64_t(offset) + cb + 1 <= cbArea) ++span.cb;
    return span;
}

// The location of a submodule's data and its status byte behind them; the data alone where the area
// ends before the status byte.
PnImageSpan StatusSpanIn(uint8_t* p, uint32_t cbArea, uint32_t offset, uint32_t cb)
{
    const PnImageSpan span = SpanIn(p, cbArea, offset, cb + 1);
    return span.p ? span : SpanIn(p, cbArea, offset, cb);
}

// A station with an AR of a system-redundancy set in redundancy state 3 or 4 (primary, or backup asked).
bool InRedundantExchange(const CPnStation* pStation)
{
    for (uint16_t c = 0; pStation->m_ppCm && c < pStation->m_nCm; ++c) {
        const CPnCm* cm = pStation->m_ppCm[c];
        for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a)
            if (cm->m_pArs[a].m_nRedundancyState == 3 || cm->m_pArs[a].m_nRedundancyState == 4) return true;
    }
    return false;
}

PnImageSpan Fallback(uint8_t* area)
{
    return PnImageSpan{area, kPnFallbackAreaSize, 0};
}

template <class Fn>
void ForEachSubmodule(const CPnStation* pStation, Fn fn)
{
    for (uint16_t c = 0; pStation->m_ppCm && c < pStation->m_nCm; ++c) {
        CPnCm* cm = pStation->m_ppCm[c];
        for (uint16_t i = 0; cm && cm->m_pSubmodules && i < cm->m_nSubmoduleCount; ++i) fn(cm->m_pSubmodules[i]);
    }
}

}  // namespace

// The submodule table of a station, rebuilt from its CM objects; the offsets of each submodule in the
// image areas are the two image values of its device entry.
bool CPnStack::BuildSubmoduleImages(PnStackStationState* pState, const CPnStation* pStation)
{
    for (uint32_t k = 0; pState->pSubmodules && k < pState->nSubmodules; ++k) {
        ReleaseSpan(&pState->pSubmodules[k].Input, true);
        ReleaseSpan(&pState->pSubmodules[k].Output, true);
    }
    ImageTableChanged(pState);
    uint32_t count = 0;
    ForEachSubmodule(pStation, [&](const SubmoduleEntry&) { ++count; });
    if (count != pState->nSubmodules) {
        QvMemFree(pState->pSubmodules, this, __LINE__);
        pState->pSubmodules = nullptr;
        pState->nSubmodules = 0;
        if (count) {
            void* p = QvMemAllocate(sizeof(PnSubmoduleImage) * count, this, __LINE__);
            if (!p) return false;
            pState->pSubmodules = static_cast<PnSubmoduleImage*>(p);
            pState->nSubmodules = count;
        }
    }
    uint32_t k = 0;
    ForEachSubmodule(pStation, [&](const SubmoduleEntry& e) {
        PnSubmoduleImage& image = pState->pSubmodules[k++];
        image = PnSubmoduleImage{};
        image.pEntry = &e;
        image.dwApi = e.m_dwApi;
        image.wSlot = e.m_wSlot;
        image.wSubslot = e.m_wSubslot;
        image.dwInputOffset = e.m_wConfigValue;
        image.dwOutputOffset = e.m_wConfigValue2;
    });
    return true;
}

QvResult CPnStack::MapIoSpan(PnImageSpan* pSpan, uint32_t area, uint32_t offset, uint32_t cb)
{
    ReleaseSpan(pSpan, true);
    void* p = nullptr;
    QvResult r = MapIoArea(cb, offset, area, &p);
    if (r != 0) return r;
    if (!p) return qv::E_POINTER;
    *pSpan = PnImageSpan{static_cast<uint8_t*>(p), cb, 1};
    PnProviderSourcesChanged();
    return 0;
}

QvResult CPnStack::MapProcessImages()
{
    if (m_wInitFlags & kPnInitSingleStation) return 0;
    uint32_t s0 = 0;
    uint32_t s1 = 0;
    QvResult r = GetIoAreaSize(0, &s0);
    if (int32_t(r) < 0) return r;
    r = GetIoAreaSize(1, &s1);
    if (int32_t(r) < 0) return r;
    PrepareStationStates();

    const bool controller = GetRole() == kPnRoleController;
    const bool imageMode = (m_wInitFlags & kPnInitImageSizeCheck) != 0;
    uint32_t count = GetStationCount();
    if (controller && count > 0) --count;  // the supervisor station has no image
    r = 0;
    for (uint32_t s = 0; s < count && r == 0; ++s) {
        CPnStation* station = GetStation(s);
        PnStackStationState* state = GetStationState(station);
        if (!state || (station->m_wStationFlags & kStationFlagNoImage)) continue;
        m_dwModeFlags |= kPnModeStatusWordsMapped;
        const uint32_t statusOffset = state->dwStatusOffset;
        const uint32_t controlOffset = state->dwControlOffset;
        if (s == 0) {
            // The station image lies between the leading word and the status word; a status offset that
            // leaves no room gives no station image.
            uint32_t cb = 0;
            if (!controller && s0 > kStationImageOffset)
                cb = s0 - kStationImageOffset;
            else if (controller && statusOffset > kStationImageOffset && s0 >= statusOffset)
                cb = statusOffset - kStationImageOffset;
            if (cb) r = MapIoSpan(&state->StationImage, 0, kStationImageOffset, cb);
            // What the device configuration's image-size check compares the host's area with.
            if (r == 0) m_nStation0ImageSize = cb;
        }
        if (r == 0 && uint64_t(s0) >= uint64_t(statusOffset) + kStatusWordSize) {
            // The status location takes what the timers write there, as far as the area holds it.
            uint32_t want = imageMode ? kStatusImageModeSize : kStatusWordSize;
            if (station->m_wStationFlags2 & kStationFlags2ReceiveTimes) want += kReceiveTimeSize;
            const uint32_t room = s0 - statusOffset;
            r = MapIoSpan(&state->StatusImage, 0, statusOffset, want < room ? want : room);
        }
        if (r == 0 && uint64_t(s1) >= uint64_t(controlOffset) + kControlWordSize)
            r = MapIoSpan(&state->ControlImage, 1, controlOffset, kControlWordSize);
        if (r == 0 && !BuildSubmoduleImages(state, station)) r = qv::QV_E_NOMEMORY;
        uint32_t k = 0;
        ForEachSubmodule(station, [&](const SubmoduleEntry& e) {
            if (r != 0) return;
            PnSubmoduleImage& image = state->pSubmodules[k++];
            if (e.m_dwInputLength != 0) {
                if (IsDeviceAccessPoint(e) && !controller) {
                    if (e.m_dwInputLength <= kPnFallbackAreaSize) image.Input = Fallback(state->abInputFallback);
                } else if (uint64_t(image.dwInputOffset) + e.m_dwInputLength <= s1) {
                    r = MapIoSpan(&image.Input, 1, image.dwInputOffset, e.m_dwInputLength);
                }
            }
            if (r == 0 && e.m_dwOutputLength != 0 && uint64_t(image.dwOutputOffset) + e.m_dwOutputLength <= s0)
                r = MapIoSpan(&image.Output, 0, image.dwOutputOffset, e.m_dwOutputLength);
        });
    }
    if (r != 0) {
        // No half mapping: everything mapped so far goes back.
        for (uint32_t i = 0; m_pStationStates && i < m_nStationStates; ++i) {
            PnStackStationState& state = m_pStationStates[i];
            PnImageSpan* spans[3] = {&state.StationImage, &state.StatusImage, &state.ControlImage};
            for (PnImageSpan* span : spans) ReleaseSpan(span, true);
            for (uint32_t k = 0; state.pSubmodules && k < state.nSubmodules; ++k) {
                ReleaseSpan(&state.pSubmodules[k].Input, true);
                ReleaseSpan(&state.pSubmodules[k].Output, true);
            }
        }
    }
    PnProviderSourcesChanged();  // the locations the provider plans copy from moved
    return 0;
}

QvResult CPnStack::UnmapProcessImages()
{
    // Locations mapped one by one are given back even when the flag was cleared meanwhile; the others
    // only go with the flag.
    const bool all = (m_dwModeFlags & kPnModeStatusWordsMapped) != 0;
    auto release = [&](PnImageSpan* span) {
        if (all || span->bMapped) ReleaseSpan(span, true);
    };
    for (uint32_t i = 0; m_pStationStates && i < m_nStationStates; ++i) {
        PnStackStationState& state = m_pStationStates[i];
        release(&state.StationImage);
        release(&state.StatusImage);
        release(&state.ControlImage);
        for (uint32_t k = 0; state.pSubmodules && k < state.nSubmodules; ++k) {
            release(&state.pSubmodules[k].Input);
            release(&state.pSubmodules[k].Output);
        }
    }
    m_dwModeFlags &= ~kPnModeStatusWordsMapped;
    return 0;
}

// The image areas of the process-image object go back; no location may point into them afterwards.
// A terminal's mailbox pointer that lies in an area about to be unmapped goes with it.
static void DropPointerInto(uint8_t*& p, const uint8_t* area, uint32_t cb)
{
    if (p && area && p >= area && p < area + cb) p = nullptr;
}

void CPnStack::ClearImageAreas()
{
    for (PnImageAreaPair& pair : m_aImageAreas) {
        for (TerminalImageArea& a : m_aTerminalAreas) {
            for (uint8_t** p : {&a.pInput, &a.pOutput}) {
                DropPointerInto(*p, pair.pInput, pair.cbInput);
                DropPointerInto(*p, pair.pOutput, pair.cbOutput);
            }
        }
        if (pair.pInput) UnmapImageArea(pair.pInput);
        if (pair.pOutput) UnmapImageArea(pair.pOutput);
        pair = PnImageAreaPair{};
    }
    m_nMappedImages = 0;
    for (uint32_t i = 0; m_pStationStates && i < m_nStationStates; ++i) {
        PnStackStationState& state = m_pStationStates[i];
        for (uint32_t k = 0; state.pSubmodules && k < state.nSubmodules; ++k) {
            if (!state.pSubmodules[k].Input.bMapped) state.pSubmodules[k].Input = PnImageSpan{};
            if (!state.pSubmodules[k].Output.bMapped) state.pSubmodules[k].Output = PnImageSpan{};
        }
    }
    PnProviderSourcesChanged();
}

QvResult CPnStack::ClearImagePointers()
{
    for (uint32_t i = 0; m_pStationStates && i < m_nStationStates; ++i) {
        PnStackStationState& state = m_pStationStates[i];
        ReleaseSpan(&state.StationImage, true);
        ReleaseSpan(&state.StatusImage, true);
        ReleaseSpan(&state.ControlImage, true);
    }
    ClearImageAreas();
    return 0;
}

// Image i of the process-image object: areas base + 2i (kept as pInput) and base + 2i + 1 (pOutput),
// each mapped whole with the size the object reports.
QvResult CPnStack::MapImagePair(uint32_t image, uint32_t areaBase)
{
    PnImageAreaPair& pair = m_aImageAreas[image];
    void* p = nullptr;
    QvResult r = GetImageAreaSize(areaBase + 2 * image, &pair.cbInput);
    if (r == 0) r = MapImageArea(pair.cbInput, 0, areaBase + 2 * image, &p);
    pair.pInput = static_cast<uint8_t*>(p);
    p = nullptr;
    if (r == 0) r = GetImageAreaSize(areaBase + 2 * image + 1, &pair.cbOutput);
    if (r == 0) r = MapImageArea(pair.cbOutput, 0, areaBase + 2 * image + 1, &p);
    pair.pOutput = static_cast<uint8_t*>(p);
    if (r == 0 && (pair.pInput || pair.pOutput)) ++m_nMappedImages;
    return r;
}

// A station with system redundancy needs the second image pair; the mode flag tells the rest of the stack.
uint32_t CPnStack::SelectImageCount()
{
    m_dwModeFlags &= ~kPnModeSecondImage;
    const uint32_t stations = GetStationCount();
    for (uint32_t s = 0; s < stations; ++s) {
        CPnStation* station = GetStation(s);
        if (station && (station->m_wStationFlags2 & kStationFlags2SystemRedundancy)) {
            m_dwModeFlags |= kPnModeSecondImage;
            break;
        }
    }
    return (m_dwModeFlags & kPnModeSecondImage) ? 2 : 1;
}

QvResult CPnStack::AssignImageAreas()
{
    const uint32_t stations = GetStationCount();
    const uint32_t images = SelectImageCount();
    PrepareStationStates();

    // Unchanged sizes keep the areas as they are.
    QvResult r = 0;
    bool unchanged = m_nMappedImages != 0;
    for (uint32_t i = 0; i < images && unchanged; ++i) {
        uint32_t cbIn = 0;
        uint32_t cbOut = 0;
        r = GetImageAreaSize(2 * i, &cbIn);
        if (r == 0) r = GetImageAreaSize(2 * i + 1, &cbOut);
        if (r != 0) {
            ClearImageAreas();
            return r;
        }
        unchanged = cbIn == m_aImageAreas[i].cbInput && cbOut == m_aImageAreas[i].cbOutput;
    }
    if (!unchanged) {
        ClearImageAreas();
        for (uint32_t i = 0; i < images; ++i) {
            r = MapImagePair(i, 0);
            if (r != 0) {
                ClearImageAreas();
                return r;
            }
        }
    }

    const bool controller = GetRole() == kPnRoleController;
    // Without an image the submodules keep what they have.
    uint32_t count = m_nMappedImages ? stations : 0;
    if (controller && count > 0) --count;
    for (uint32_t s = 0; s < count; ++s) {
        CPnStation* station = GetStation(s);
        PnStackStationState* state = GetStationState(station);
        if (!state || !BuildSubmoduleImages(state, station)) continue;
        for (uint32_t i = 0; i < images; ++i) {
            const PnImageAreaPair& pair = m_aImageAreas[i];
            if (!pair.pInput && !pair.pOutput) continue;
            uint32_t k = 0;
            ForEachSubmodule(station, [&](const SubmoduleEntry& e) {
                PnSubmoduleImage& image = state->pSubmodules[k++];
                if (images == 2 && ((e.m_wKind & kSubmoduleKindTerminal) != 0) != (i == 1)) return;
                const bool dap = IsDeviceAccessPoint(e);
                image.Input = PnImageSpan{};
                image.Output = PnImageSpan{};
                if (e.m_dwInputLength != 0 && pair.pInput) {
                    image.Input =
                        dap && e.m_dwInputLength <= kPnFallbackAreaSize
                            ? Fallback(state->abInputFallback)
                            : InputSpanIn(station, pair.pInput, pair.cbInput, image.dwInputOffset, e.m_dwInputLength);
                    image.byInputImageId = uint8_t(2 * i);
                }
                if (e.m_dwOutputLength != 0 && pair.pOutput) {
                    image.Output = dap && e.m_dwOutputLength <= kPnFallbackAreaSize
                                       ? Fallback(state->abOutputFallback)
                                       : SpanIn(pair.pOutput, pair.cbOutput, image.dwOutputOffset, e.m_dwOutputLength);
                    image.byOutputImageId = uint8_t(2 * i + 1);
                }
                if (e.m_wSubslot == 1 && IsPnTerminalType(e.m_dwModuleIdent, e.m_dwSubmoduleIdent))
                    PlaceTerminalMailboxes(e.m_wSlot, pair, image.dwInputOffset, image.dwOutputOffset,
                                           e.m_dwInputLength, e.m_dwOutputLength);
            });
        }
    }
    m_dwModeFlags &= ~kPnModeStatusWordsMapped;
    PnProviderSourcesChanged();  // the locations the provider plans copy from moved
    return r;
}

// The mailboxes of the terminal in the slot at the submodule's places in the image, where they fit. An
// area that neither the run-up nor the terminal port table sized (outside hardware mode: kept by the
// parameter file) takes the submodule's data lengths, and its queue buffer.
void CPnStack::PlaceTerminalMailboxes(uint16_t slot, const PnImageAreaPair& pair, uint32_t inputOffset,
                                      uint32_t outputOffset, uint32_t cbInputData, uint32_t cbOutputData)
{
    for (uint32_t k = 0; k < m_nTerminalAreas && k < kPnTerminalAreaCapacity; ++k) {
        TerminalImageArea& a = m_aTerminalAreas[k];
        if (a.wAreaId != slot) continue;
        if (a.cbInput == 0 && a.cbOutput == 0) {
            a.cbInput = cbInputData;
            a.cbOutput = cbOutputData;
            if (!a.pQueue && a.cbOutput) a.pQueue = static_cast<uint8_t*>(QvMemAllocate(a.cbOutput, this, __LINE__));
        }
        if (pair.pInput && a.cbInput >= kPnMailboxHeader && uint64_t(inputOffset) + a.cbInput <= pair.cbInput)
            a.pInput = pair.pInput + inputOffset;
        if (pair.pOutput && a.cbOutput >= kPnMailboxHeader && uint64_t(outputOffset) + a.cbOutput <= pair.cbOutput)
            a.pOutput = pair.pOutput + outputOffset;
        return;
    }
}

QvResult CPnStack::ReassignImageAreas()
{
    if (!IsHardwareVariant()) return 1;
    ClearImageAreas();
    const uint32_t stations = GetStationCount();
    const uint32_t images = SelectImageCount();
    const uint32_t base = (m_dwModeFlags & kPnModeControllerMode3) ? kImageAreaBase : 0;
    PrepareStationStates();

    QvResult r = 0;
    for (uint32_t i = 0; i < images; ++i) {
        r = MapImagePair(i, base);
        if (r != 0) {
            ClearImageAreas();
            return r;
        }
    }

    // Here the first area of an image (A) carries the status words and the data this side receives, the
    // second (B) the control words and the data it sends.
    const bool controller = GetRole() == kPnRoleController;
    if (controller) {
        if (PnStackStationState* state0 = GetStationState(GetStation(0))) {
            const uint32_t cbA = m_aImageAreas[0].cbInput;
            const uint32_t cbB = m_aImageAreas[0].cbOutput;
            state0->dwStatusOffset = cbA > kControllerStatusFromEnd ? cbA - kControllerStatusFromEnd : 0;
            state0->dwControlOffset = cbB > kControllerControlFromEnd ? cbB - kControllerControlFromEnd : 0;
        }
    }
    const bool imageMode = (m_wInitFlags & kPnInitImageSizeCheck) != 0;
    uint32_t count = stations;
    if (controller && count > 0) --count;
    for (uint32_t s = 0; s < count; ++s) {
        CPnStation* station = GetStation(s);
        PnStackStationState* state = GetStationState(station);
        if (!state || !BuildSubmoduleImages(state, station)) continue;
        // A station whose AR set runs redundant keeps each submodule's status byte behind its data in
        // the image, also of a submodule without data.
        const bool redundant = InRedundantExchange(station);
        for (uint32_t j = 0; j < images; ++j) {
            const PnImageAreaPair& pair = m_aImageAreas[j];
            uint8_t* a = pair.pInput;
            uint8_t* b = pair.pOutput;
            if (!a || !b) continue;
            if (j == 0) {
                if (s == 0 && controller && state->dwStatusOffset >= kStationImageOffset) {
                    const uint32_t at = state->dwStatusOffset - kStationImageOffset;
                    state->StationImage = SpanIn(a, pair.cbInput, at, pair.cbInput - at);
                } else if (s == 0 && !controller && !(m_dwModeFlags & kPnModeControllerMode3) &&
                           pair.cbInput >= kDeviceStationImageFromEnd) {
                    state->StationImage =
                        SpanIn(a, pair.cbInput, pair.cbInput - kDeviceStationImageFromEnd, kDeviceStationImageFromEnd);
                }
                uint32_t want = imageMode ? kStatusImageModeSize : kStatusWordSize;
                if (station->m_wStationFlags2 & kStationFlags2ReceiveTimes) want += kReceiveTimeSize;
                if (state->dwStatusOffset < pair.cbInput) {
                    const uint32_t room = pair.cbInput - state->dwStatusOffset;
                    state->StatusImage = SpanIn(a, pair.cbInput, state->dwStatusOffset, want < room ? want : room);
                }
                state->ControlImage = SpanIn(b, pair.cbOutput, state->dwControlOffset, kControlWordSize);
            }
            uint32_t k = 0;
            ForEachSubmodule(station, [&](const SubmoduleEntry& e) {
                PnSubmoduleImage& image = state->pSubmodules[k++];
                if (images == 2 && ((e.m_wKind & kSubmoduleKindTerminal) != 0) != (j == 1)) return;
                if (e.m_dwInputLength != 0 && IsDeviceAccessPoint(e) && !controller &&
                    e.m_dwInputLength <= kPnFallbackAreaSize) {
                    image.Input = Fallback(state->abInputFallback);
                    image.byInputImageId = uint8_t(2 * j);
                } else if (e.m_dwInputLength != 0 || redundant) {
                    image.Input = redundant
                                      ? StatusSpanIn(b, pair.cbOutput, image.dwInputOffset, e.m_dwInputLength)
                                      : InputSpanIn(station, b, pair.cbOutput, image.dwInputOffset, e.m_dwInputLength);
                    image.byInputImageId = uint8_t(2 * j);
                }
                if (e.m_dwOutputLength != 0 || redundant) {
                    image.Output = redundant ? StatusSpanIn(a, pair.cbInput, image.dwOutputOffset, e.m_dwOutputLength)
                                             : SpanIn(a, pair.cbInput, image.dwOutputOffset, e.m_dwOutputLength);
                    image.byOutputImageId = uint8_t(2 * j + 1);
                }
            });
        }
    }
    m_dwModeFlags &= ~kPnModeStatusWordsMapped;
    PnProviderSourcesChanged();  // the locations the provider plans copy from moved
    return r;
}
