// What a provider frame's content depends on besides its IOCR and the IOCR's objects: the stack's run
// word (IOPS and IOCS good bit, ProviderState run) and provider-run word, and of the sending station its
// terminal-image flag, image kind and mode word. Taken once per frame by every provider builder (the
// port's two builders, their planned and kept forms, and the adapter port's cyclic output frame), so
// that all of them apply the same rules.
#pragma once
#include <cstdint>

class CPnStack;
class CPnStation;
struct ArEntry;
struct IocrEntry;
struct PnStackStationState;
struct SubmoduleEntry;

// Image kinds whose terminal image areas keep each submodule's status byte behind its data.
constexpr uint16_t kPnImageKindStatusBehindA = 3;
constexpr uint16_t kPnImageKindStatusBehindB = 4;
constexpr uint16_t kPnModeWordHold = 1;         // mode word: objects held while the providers stop
constexpr uint16_t kPnModeWordZeroBadSlot = 2;  // mode word: an object with IOPS 0x40 sends zeros
constexpr uint16_t kPnOperatingStateHostCheck = 45;

struct PnProviderRules {
    uint8_t bMask;      // IOPS and IOCS: 0xFF while the stack runs, else 0x7F
    bool bRuns;         // the stack's run word
    bool bProviderRun;  // the stack's provider-run word
    bool bController;
    bool bTerminalImage;  // the station's terminal-image flag
    bool bIopsFromImage;  // terminal-image flag with image kind 3 or 4: the IOPS is the image byte behind the data
    uint16_t wModeWord;   // the station's mode word

    // The provider-run word 0 with mode word 1: a whole fill stops before its first data object; in
    // place every object outside slot 0 is left out.
    bool HoldsObjects() const { return !bProviderRun && wModeWord == kPnModeWordHold; }
    // A terminal station's data while the provider-run word is 0: zeros, in the controller role for
    // every object, in the device role outside slot 0.
    bool TerminalZeros(uint16_t slot) const { return bTerminalImage && !bProviderRun && (bController || slot != 0); }
    // What a controller's plan of a whole fill depends on (a plan is never taken with the IOPS from the
    // image: those bytes change without a generation).
    uint8_t PlanKey() const { return uint8_t((HoldsObjects() ? 1 : 0) | (TerminalZeros(1) ? 2 : 0)); }
    // The rules a provider plan depends on: which objects the fill held back or zeroed (by role: a
    // terminal station keeps its slot 0 in the device role), and the IOPS from the image (never planned:
    // the plan would copy no status byte).
    uint8_t PlanRulesKey() const { return uint8_t(PlanKey() | (bIopsFromImage ? 4 : 0) | (bController ? 8 : 0)); }
};

// The rules of a frame of the station (null: none: no terminal rules, mode word 0).
PnProviderRules PnTakeProviderRules(const CPnStack& stack, const CPnStation* pStation, bool bController);
// The rules without a station from the stack's run and provider-run words (PnTakeProviderRules's base),
// inline for the IO cycle's provider send.
inline PnProviderRules PnStationlessProviderRules(bool bRuns, bool bProviderRun, bool bController)
{
    return PnProviderRules{uint8_t(bRuns ? 0xFF : 0x7F), bRuns, bProviderRun, bController, false, false, 0};
}

// DataStatus of a frame built whole (the port's BuildProviderFrame): the AR's override when its switch
// is on, else the base (the AR's own status byte for a system-redundancy AR, else 5) with, while the
// stack runs, ProviderState run and the problem indicator by role. The device's operating-state-45 rule
// may hold the indicator back and mark the station (PnHostHoldsProblem).
uint8_t PnBuiltDataStatus(const PnProviderRules& rules, const ArEntry* pAr, bool problem, CPnStation* pStation);
// The same for a frame updated in place (UpdateProviderFrame): ProviderState run unless a terminal
// station in hardware mode has its providers stopped; the problem indicator in both roles.
uint8_t PnInPlaceDataStatus(const PnProviderRules& rules, const ArEntry* pAr, bool problem, CPnStation* pStation,
                            bool bHardwareMode);
// The adapter port's cyclic output frame: base and run bits as for a frame built whole, no override.
uint8_t PnCyclicOutputDataStatus(const PnProviderRules& rules, const ArEntry* pAr, bool problem);

// The device's operating-state-45 rule: true while the host's status record of the station holds the
// problem indicator back (a non-zero word at 2, or bit 0x400 of the word at 4). Bit 0x10 of the word at
// 4 also marks the station's new events (and ends its event forwarding) once.
bool PnHostHoldsProblem(CPnStation* pStation);

// The submodule's status byte kept behind its data in a terminal image of kind 3 or 4, else null.
const uint8_t* PnImageStatusByte(const PnProviderRules& rules, const uint8_t* data, uint32_t cbSpan, uint32_t cbData);

