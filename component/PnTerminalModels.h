// The maker's terminal models and hardware models as the module recognises them: every code that tells
// one terminal or hardware type from another lies here, and nowhere else.
#pragma once
#include <cstddef>
#include <cstdint>

// An own terminal's module ident holds its model number (1000-9999) in the high half and the maker's tag
// in the low half. The model's thousands digit is its class (1 digital inputs, 2 digital outputs,
// 3 analog inputs, 4 analog outputs, 5 position measurement, 6 communication, 7 motion, 9 system): a
// terminal plugged into a slot fits when it is of the class the slot expects.
constexpr uint32_t kPnOwnTerminalTag = 0x3052;
constexpr uint16_t kPnOwnTerminalModelMin = 1000;
constexpr uint16_t kPnOwnTerminalModelMax = 9999;

// The model number of a terminal under the given tag; 0 for another tag or a number out of range.
inline uint16_t PnTerminalModelUnderTag(uint32_t moduleIdent, uint32_t tag)
{
    const uint16_t model = uint16_t(moduleIdent >> 16);
    if ((moduleIdent & 0xFFFF) != tag) return 0;
    return model >= kPnOwnTerminalModelMin && model <= kPnOwnTerminalModelMax ? model : 0;
}

inline uint16_t PnOwnTerminalModel(uint32_t moduleIdent)
{
    return PnTerminalModelUnderTag(moduleIdent, kPnOwnTerminalTag);
}

inline bool PnIsOwnTerminal(uint32_t moduleIdent)
{
    return PnOwnTerminalModel(moduleIdent) != 0;
}

inline bool PnSameTerminalClass(uint32_t moduleIdentA, uint32_t moduleIdentB)
{
    const uint16_t a = PnOwnTerminalModel(moduleIdentA), b = PnOwnTerminalModel(moduleIdentB);
    return a && b && a / 1000 == b / 1000;
}

// Two pairs of module idents that differ only in their last bit stand for one module each: a module of
// either ident fits a slot that expects the other.
constexpr uint32_t kPnEquivalentModulePairs[2] = {0x000000A0, 0x000000B0};

inline bool PnSameModuleIdent(uint32_t a, uint32_t b)
{
    if (a == b) return true;
    if ((a | 1) != (b | 1)) return false;
    for (uint32_t base : kPnEquivalentModulePairs)
        if ((a & ~1u) == base) return true;
    return false;
}

// The maker's compact terminals carry their model number like the own terminals, under a tag of their
// own; they are no own terminal types (a plugged one must be the module the slot expects, and the linked
// object takes its data lengths from the plug). Four of them take their lengths raised: by 2, by 4, or
// to the next even value.
constexpr uint32_t kPnCompactTerminalTag = 0x3152;

enum class PnTerminalLengthRule : uint8_t { kNone, kPlus2, kPlus4, kEven };
struct PnTerminalLengthModel {
    uint16_t wModel;
    PnTerminalLengthRule rule;
};
constexpr PnTerminalLengthModel kPnTerminalLengthModels[4] = {
    {5101, PnTerminalLengthRule::kPlus2},
    {5151, PnTerminalLengthRule::kPlus4},
    {5152, PnTerminalLengthRule::kPlus4},
    {6600, PnTerminalLengthRule::kEven},
};

inline uint32_t PnRaiseTerminalLength(uint32_t moduleIdent, uint32_t length)
{
    const uint16_t model = PnTerminalModelUnderTag(moduleIdent, kPnCompactTerminalTag);
    for (const PnTerminalLengthModel& m : kPnTerminalLengthModels) {
        if (!model || m.wModel != model) continue;
        switch (m.rule) {
            case PnTerminalLengthRule::kPlus2:
                return length + 2;
            case PnTerminalLengthRule::kPlus4:
                return length + 4;
            case PnTerminalLengthRule::kEven:
                return (length + 1) & ~1u;
            default:
                return length;
        }
    }
    return length;
}

// The maker's gateway terminals, by the submodule idents they report: their own records 0x200B and
// 0x200C become start-up writes into the linked object's dictionary, and a slot holding one asks for
// them at the run-up (CM flag 0x20).
constexpr uint32_t kPnGatewaySubmoduleIdents[5] = {0x19E70010, 0x19E80010, 0x1A240010, 0x1A270010, 0x1A4B0010};

inline bool PnIsGatewaySubmodule(uint32_t submoduleIdent)
{
    for (uint32_t ident : kPnGatewaySubmoduleIdents)
        if (ident == submoduleIdent) return true;
    return false;
}

// System terminals (power feed, potential distribution) report no submodule ident of their own: the
// run-up gives them this one.
constexpr uint16_t kPnFixedIdentModels[2] = {9100, 9110};
constexpr uint32_t kPnFixedTerminalSubmoduleIdent = 0x00000001;

inline bool PnHasFixedSubmoduleIdent(uint32_t moduleIdent)
{
    const uint16_t model = PnOwnTerminalModel(moduleIdent);
    for (uint16_t m : kPnFixedIdentModels)
        if (model && m == model) return true;
    return false;
}

// Hardware models by the host's hardware id (high word, and low word masked with 0xFFF0): the
// send-time compensation and the ports' local receive and transmit delays (ns). Any other id is the
// default model.
struct PnHardwareModel {
    uint16_t wHigh;
    uint16_t wLow;
    int32_t nSendCompensationNs;
    uint32_t dwRxDelayNs;
    uint32_t dwTxDelayNs;
};
constexpr uint16_t kPnHardwareModelLowMask = 0xFFF0;
constexpr PnHardwareModel kPnDefaultHardwareModel = {0, 0, 2480, 160, 120};
constexpr PnHardwareModel kPnHardwareModels[4] = {
    {0x0010, 0x0100, 2700, 440, 240},  // first family
    {0x0010, 0x0200, 2440, 440, 220},  // second family
    {0x0020, 0x0100, 2480, 260, 160},  // third family
    {0x0020, 0x0110, 2700, 440, 240},  // the third family's second variant
};

inline const PnHardwareModel& PnHardwareModelOf(uint32_t hardwareId)
{
    const uint16_t high = uint16_t(hardwareId >> 16), low = uint16_t(hardwareId & kPnHardwareModelLowMask);
    for (const PnHardwareModel& m : kPnHardwareModels)
        if (m.wHigh == high && m.wLow == low) return m;
    return kPnDefaultHardwareModel;
}
