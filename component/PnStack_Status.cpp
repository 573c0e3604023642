// Station status words: computed in the cyclic task from the ARs and IOCRs of each station (the timers
// write them into the process image), and the small setters the CM and DCP code use for single bits.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnAssignmentCode.h"
#include "component/PnStack.h"
#include "component/PnStationStateOf.h"
#include "component/PnStation.h"
#include "net/PnDataStatusBase.h"
#include "net/PnPort.h"

namespace {

constexpr uint16_t kStationFlagStatusBit0Fixed = 0x0008;
constexpr uint16_t kStationFlags2NoLeds = 0x0004;
constexpr uint16_t kHostAcknowledge = 0x0001;
constexpr uint16_t kHostReadIoRecords = 0x0100;
constexpr uint8_t kStationIdle = 6;

constexpr uint16_t kStatusDataExchange = 0x01;
constexpr uint16_t kStatusSignal = 0x02;
constexpr uint16_t kStatusProviderRun = 0x04;
constexpr uint16_t kStatusProblem = 0x08;
constexpr uint16_t kStatusNoLink = 10;


// Device status of a controller's device station (second word).
constexpr uint16_t kDevArExists = 0x0001;
constexpr uint16_t kDevDataExchange = 0x0002;
constexpr uint16_t kDevArFault = 0x0004;
constexpr uint16_t kDevRedundantExchange = 0x0008;
constexpr uint16_t kDevNewEvents = 0x0010;
constexpr uint16_t kDevInputShift = 0;
constexpr uint16_t kDevOutputShift = 4;

constexpr uint16_t Wire(uint16_t v)
{
    return uint16_t((v >> 8) | (v << 8));
}

bool IsApplicationArType(uint16_t wireType)
{
    return wireType == Wire(kArTypeIocar) || wireType == Wire(kArTypeIocarRtc3) ||
           wireType == Wire(kArTypeSystemRedundancy);
}

// The three DataStatus bits of an IOCR as device-status bits (input CRs at 0x0100, output at 0x1000):
// of an input CR the DataStatus the device sent last, of an output CR the one this side sends.
uint16_t IocrStatusBits(const IocrEntry* crs, uint32_t count, uint16_t shift, bool received)
{
    uint16_t bits = 0;
    for (uint32_t k = 0; crs && k < count; ++k) {
        const uint8_t ds = received ? uint8_t(crs[k].m_nDataStatus) : crs[k].m_bDataStatus;
        if (!(ds & kPnDataStatusValid)) bits |= uint16_t(0x0100 << shift);
        if (!(ds & kPnDataStatusRun)) bits |= uint16_t(0x0200 << shift);
        if (!(ds & kPnDataStatusNoProblem)) bits |= uint16_t(0x0400 << shift);
    }
    return bits;
}

void SetBit(uint32_t* pStatus, uint16_t bit, uint32_t on)
{
    if (on)
        *pStatus |= bit;
    else
        *pStatus &= ~uint32_t(bit);
}

}  // namespace

void CPnStack::SetStationStatusBit0(CPnStation* pStation, uint32_t on)
{
    if (pStation && !(pStation->m_wStationFlags & kStationFlagStatusBit0Fixed))
        SetBit(&pStation->m_wStationStatus, kStatusDataExchange, on);
}

void CPnStack::SetStationStatusBit1(CPnStation* pStation, uint32_t on)
{
    if (pStation) SetBit(&pStation->m_wStationStatus, kStatusSignal, on);
}

void CPnStack::SetStationStatusBit2(CPnStation* pStation, uint32_t on)
{
    if (pStation) SetBit(&pStation->m_wStationStatus, kStatusProviderRun, on);
}

void CPnStack::SetStationStatusBit3(CPnStation* pStation, uint32_t on)
{
    if (pStation) SetBit(&pStation->m_wStationStatus, kStatusProblem, on);
}

// The host's control word of the station, when it is mapped; a rising bit 0x100 asks the acyclic cycle
// to read the host IO records, and (controller) a rising bit 0 acknowledges the new events.
bool CPnStack::ReadHostSwitchWord(CPnStation* pStation, bool bAcknowledge)
{
    PnStackStationState* state = StationStateOf(*this, pStation);
    if (!state || !PnSpanFits(state->ControlImage, 0, sizeof(uint16_t))) return false;
    uint16_t word;
    std::memcpy(&word, state->ControlImage.p, sizeof word);
    if (word == state->wSwitchWord) return true;  // nothing rose (the common cycle)
    const uint16_t rising = uint16_t(word & ~state->wSwitchWord);
    if (bAcknowledge && (rising & kHostAcknowledge)) pStation->m_wStateFlags &= ~kStationStateNewEvents;
    if (rising & kHostReadIoRecords) pStation->m_wStateFlags |= kStationStateIoScan;
    state->wSwitchWord = word;
    return true;
}

uint16_t CPnStack::ComputeDeviceStatus(CPnStation* pStation)
{
    for (uint16_t c = 0; pStation->m_ppCm && c < pStation->m_nCm; ++c) {
        CPnCm* cm = pStation->m_ppCm[c];
        for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
            const ArEntry& ar = cm->m_pArs[a];
            if (!IsApplicationArType(ar.m_wARType)) continue;
            uint16_t status = 0;
            switch (ar.m_nARStatus) {
                case 0:
                case 5:
                case 6:
                case 10:
                case 11:
                case 12:
                case 13:
                    return kDevArExists;
                case 1:
                    status = ar.m_nRedundancyState ? kDevRedundantExchange : kDevDataExchange;
                    break;
                case 7:
                case 8:
                    status = kDevArFault;
                    break;
                default:
                    break;
            }
            status |= IocrStatusBits(ar.m_pInputCrs, ar.m_nInputCrCount, kDevInputShift, true);
            status |= IocrStatusBits(ar.m_pOutputCrs, ar.m_nOutputCrCount, kDevOutputShift, false);
            return status;
        }
    }
    return 0;
}

namespace {

// A station's status word with the bits its consumer IOCRs give (controller without image mode). The
// DataStatus bits stand two places above the status bits they give (NoProblem 0x20 -> Problem 0x08,
// Run 0x10 -> ProviderRun 0x04) or one (Valid 0x04 -> Signal 0x02): each IOCR's share is a few bit
// operations, gathered and applied once; every bit is only set or only cleared, so the order of the
// IOCRs does not matter.
static_assert(kPnDataStatusNoProblem >> 2 == kStatusProblem && kPnDataStatusRun >> 2 == kStatusProviderRun &&
              kPnDataStatusValid >> 1 == kStatusSignal);
// The share is kept in two bytes of the station.
static_assert(((kStatusDataExchange | kStatusSignal | kStatusProviderRun | kStatusProblem) & ~0xFFu) == 0);
struct ConsumerShare {
    uint32_t set;
    uint32_t cleared;
};

// set: Problem and Signal as the IOCRs give them; cleared: ProviderRun, and bit 0 for an AR gone
// (kept where the station's bit 0 is fixed, in ApplyShare).
[[gnu::always_inline]] inline ConsumerShare ConsumerShareOf(const CPnStation* pStation)
{
    ConsumerShare share{0, 0};
    IocrEntry* const* list = pStation->m_ppConsumerIocrs;
    const uint16_t n = list ? uint16_t(pStation->m_nConsumerIocrs) : 0;
    for (uint16_t k = 0; k < n; ++k) {
        const IocrEntry* iocr = list[k];
        const ArEntry* ar = iocr ? iocr->m_pAr.Get() : nullptr;
        if (!ar || ar->m_pStation != pStation) continue;
        const uint32_t ds = iocr->m_nDataStatus;  // what the device's last frame said
        share.set |= ((~ds & kPnDataStatusNoProblem) >> 2) | ((ds & kPnDataStatusValid) >> 1);
        share.cleared |= ar->m_nARStatus == 0 ? uint32_t(kStatusProviderRun | kStatusDataExchange) : (~ds & kPnDataStatusRun) >> 2;
    }
    return share;
}

[[gnu::always_inline]] inline uint32_t ApplyShare(const CPnStation* pStation, uint32_t status, ConsumerShare share)
{
    if (pStation->m_wStationFlags & kStationFlagStatusBit0Fixed) share.cleared &= ~uint32_t(kStatusDataExchange);
    return (status & ~(share.cleared | kStatusProblem | kStatusSignal)) | share.set;
}

// The share of a station's consumer IOCRs reads only the consumer list and count, each IOCR's AR and
// received data status, and the ARs' station and status: all under the AR work generation, so the
// share taken under a generation holds while it stands. mark: the generation the walk took before it
// read anything.
[[gnu::always_inline]] inline ConsumerShare KeptConsumerShare(CPnStation* pStation, uint64_t mark)
{
    if (pStation->m_qwConsumerShareMark == mark) return {pStation->m_byConsumerSet, pStation->m_byConsumerCleared};
    const ConsumerShare share = ConsumerShareOf(pStation);
    pStation->m_byConsumerSet = uint8_t(share.set);
    pStation->m_byConsumerCleared = uint8_t(share.cleared);
    pStation->m_qwConsumerShareMark = mark;
    return share;
}

// The station's status word and its two flag words stand side by side: the step reads them as one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t kStationWordsAt = offsetof(CPnStation, m_wStationStatus);
static_assert(offsetof(CPnStation, m_wStationFlags) == kStationWordsAt + 4 &&
              offsetof(CPnStation, m_wStationFlags2) == kStationWordsAt + 6);
#pragma GCC diagnostic pop

[[gnu::always_inline]] inline uint64_t StationWords(const CPnStation* pStation)
{
    uint64_t words;
    std::memcpy(&words, reinterpret_cast<const unsigned char*>(pStation) + kStationWordsAt, sizeof words);
    return words;
}

// StepAssignmentComplete and then UpdateStatusFromConsumers (a complete assignment is not assigning),
// with each field written only where its value changes; the words it leaves are kept.
[[gnu::always_inline]] inline void StepCompleteStation(CPnStation* pStation, uint64_t mark)
{
    constexpr uint16_t kLoggedFlags = kStationFlagConflictLogged | kStationFlagRefusalLogged;
    const uint32_t before = pStation->m_wStationStatus;
    const uint32_t after = ApplyShare(pStation, (before & 0xFFFF0000u) | PnAssignmentCompleteCode(uint16_t(before >> 16)),
                                      KeptConsumerShare(pStation, mark));
    if (pStation->m_byDcpState != kPnDcpStateNameAndAddress) pStation->m_byDcpState = kPnDcpStateNameAndAddress;
    if (pStation->m_wStationFlags & kLoggedFlags) pStation->m_wStationFlags &= uint16_t(~kLoggedFlags);
    if (after != before) pStation->m_wStationStatus = after;
    pStation->m_qwStatusRestWords = StationWords(pStation);
}

// A named device's station (configured, assignment complete) as the common step left it: the step is a
// function of the status and flag words, the DCP state and the consumer share, and leaves what it
// left unchanged, so words and DCP state as it left them, under the share it used (only that step keeps a
// share, and it keeps the words with it), need no step; with no SNMP query waiting, nothing else runs.
// The station's stack, which the step needs, is set once and never taken back.
[[gnu::always_inline]] inline bool CompleteStationAtRest(const CPnStation* pStation, uint64_t mark)
{
    return pStation->m_qwConsumerShareMark == mark && StationWords(pStation) == pStation->m_qwStatusRestWords &&
           pStation->m_bConfigured && pStation->m_byAssignmentState == kAssignmentStateComplete &&
           pStation->m_byDcpState == kPnDcpStateNameAndAddress && pStation->m_byPortReadState == 0;
}

}  // namespace

void CPnStack::UpdateStatusFromConsumers(CPnStation* pStation)
{
    pStation->m_wStationStatus = ApplyShare(pStation, pStation->m_wStationStatus, ConsumerShareOf(pStation));
}

void CPnStack::UpdateControllerStatus(uint32_t run)
{
    if (run != 1) return;
    CPnStation* station0 = GetStation(0);
    if (station0 && station0->ServiceDcpPending() == kStationIdle) {
        bool link = false;
        const uint32_t ports = GetAdapterPortCount();
        for (uint32_t i = 0; i < ports && !link; ++i) {
            CPnPort* port = GetAdapterPort(i);
            link = port && port->GetLinkState() == kPnLinkUp && IsPortAvailable(i);
        }
        m_wAssignmentMark = 0;
        const bool imageMode = (m_wInitFlags & kPnInitImageSizeCheck) != 0;
        const uint32_t count = GetStationCount();
        if (uint8_t(link) != m_bStatusLink) {
            m_bStatusLink = uint8_t(link);
            NoteStationEvent();
        }
        WakeStationsOnEvent();
        // Sleeping stations keep the status they had.
        uint32_t present = count == m_nCycleStations ? m_nSleepingPresent : 0;
        uint32_t faulty = 0;
        // Every station's step but the named device's common one (link, no image mode), apart: the
        // walk's loop keeps few values live.
        const auto step = [&](CPnStation* station) __attribute__((noinline)) {
            if (link && station->m_bConfigured) {
                if (station->m_byAssignmentState == kAssignmentStateComplete && station->m_pStack)
                    station->StepAssignmentComplete();
                else
                    station->RunNameAssignment(station0->m_abMac);
            }
            if (imageMode) {
                uint16_t status = uint16_t(station->m_wStationStatus);
                uint16_t device = 0;
                if (link) {
                    ReadHostSwitchWord(station, true);
                    device = ComputeDeviceStatus(station);
                    if (station->m_wStateFlags & kStationStateNewEvents) device |= kDevNewEvents;
                    if (status == kStatusNoLink) status = 1;
                } else {
                    status = kStatusNoLink;
                }
                station->m_wStationStatus = uint32_t(device) << 16 | status;
                if (device & ~kDevDataExchange) ++faulty;
            } else if (!station->IsAssigning()) {
                // While the assignment runs, the low half holds its result code.
                UpdateStatusFromConsumers(station);
            }
        };
        const bool common = link && !imageMode;
        // Taken before the walk reads anything: a write during the walk moves the generation past it.
        const uint64_t shareMark = PnArWorkGeneration();
        for (uint32_t s = NextCycleStation(1, count); count >= 3 && s + 1 < count; s = NextCycleStation(s + 1, count)) {
            CPnStation* station = CycleStation(s);
            if (!station) continue;
            if (common && CompleteStationAtRest(station, shareMark)) {
                if (uint16_t(station->m_wStationStatus) != 0) ++present;
                continue;
            }
            if (common && station->m_bConfigured && station->m_byAssignmentState == kAssignmentStateComplete &&
                station->m_pStack)
                StepCompleteStation(station, shareMark);  // the common step of a named device in one pass
            else
                step(station);
            if (uint16_t(station->m_wStationStatus) != 0) ++present;
            // The SNMP manager's query of the device while station 0's DCP is idle and a port has link
            // (an idle query has no step: not called).
            if (link && station->m_byPortReadState != 0 &&
                !(station->m_wStationFlags2 & kStationFlags2NoSnmpQuery))
                station->RunSnmpNeighbourQuery(station0->m_abMac, station->m_nSendPort);
        }
        if (m_nAssignmentPace != 0 && m_wAssignmentMark != 0)
            m_nAssignmentPace = m_nAssignmentPace == 1 ? 6 : uint16_t(m_nAssignmentPace - 1);
        station0->m_wStationStatus = (faulty & 0xFFFF) << 16 | (present & 0xFFFF);
        station0->RunDcpRequest(station0->m_abMac);
        if (m_nDiscoveryState != 0) DiscoverNeighbours();
    }
    if (IsStandaloneHardware()) UpdateControllerLeds();
}

// NameOfStation from the configured name with the last three characters of its first label replaced by
// the switch value ("%.3u"); a label shorter than three characters is left as it is.
void CPnStack::ApplySwitchName(CPnStation* pStation, uint16_t switchWord)
{
    PnIdentityTexts& texts = pStation->m_Texts;
    char name[sizeof texts.szNameOfStation];
    const size_t n = strnlen(texts.szConfiguredName, sizeof texts.szConfiguredName);
    if (n >= sizeof name) return;
    std::memcpy(name, texts.szConfiguredName, n);
    name[n] = 0;
    const char* dot = static_cast<const char*>(std::memchr(name, '.', n));
    const size_t label = dot ? size_t(dot - name) : n;
    if (label < 3) return;
    char digits[4];
    std::snprintf(digits, sizeof digits, "%.3u", unsigned(switchWord & 0xFF));
    std::memcpy(name + label - 3, digits, 3);
    if (std::strncmp(name, texts.szNameOfStation, sizeof texts.szNameOfStation) != 0) {
        std::memcpy(texts.szNameOfStation, name, n + 1);
        // An Identify by the new name goes to the new name's multicast address.
        pStation->UpdateDcpNameMulticast();
    }
}

void CPnStack::UpdateDeviceStatus(uint32_t run)
{
    if (run != 1) return;
    const uint32_t count = GetStationCount();
    for (uint32_t s = 0; s < count; ++s) {
        CPnStation* station = CycleStation(s);
        if (!station) continue;
        station->ServiceDcpPending();
        const bool mapped = ReadHostSwitchWord(station, false);
        if (mapped && (station->m_wStationFlags & kStationFlagHostName))
            ApplySwitchName(station, GetStationState(station)->wSwitchWord);

        bool anyConsumer = false;
        bool allRun = true;
        for (uint16_t k = 0; station->m_ppConsumerIocrs && k < station->m_nConsumerIocrs; ++k) {
            const IocrEntry* iocr = station->m_ppConsumerIocrs[k];
            const ArEntry* ar = iocr ? iocr->m_pAr : nullptr;
            if (!ar || ar->m_nARStatus == 0 || ar->m_wARType == Wire(kArTypeSupervisor)) continue;
            anyConsumer = true;
            allRun = allRun && (iocr->m_nDataStatus & kPnDataStatusRun);  // the controller's, as received
        }
        SetBit(&station->m_wStationStatus, kStatusProviderRun, anyConsumer && allRun);

        bool anyProvider = false;
        bool allGood = true;
        for (uint16_t k = 0; station->m_ppProviderIocrs && k < station->m_nProviderIocrs; ++k) {
            const IocrEntry* iocr = station->m_ppProviderIocrs[k];
            const ArEntry* ar = iocr ? iocr->m_pAr : nullptr;
            if (!ar || ar->m_nARStatus == 0 || ar->m_wARType == Wire(kArTypeSupervisor)) continue;
            anyProvider = true;
            allGood = allGood && (iocr->m_bDataStatus & kPnDataStatusNoProblem);  // its own, as sent
        }
        SetBit(&station->m_wStationStatus, kStatusProblem, !(anyProvider && allGood));
    }
    if (!IsStandaloneHardware()) return;
    CPnStation* station0 = GetStation(0);
    if (station0 && !(station0->m_wStationFlags2 & kStationFlags2NoLeds)) UpdateDeviceLeds();
}
