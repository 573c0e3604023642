// One entry of the controller's ModuleDiff list of an AR (24 bytes, element of ArEntry::m_pModuleDiff):
// idents and API in host order, slot and subslot in host order, the two states as on the wire.
#pragma once
#include <cstdint>

constexpr uint32_t kModuleDiffEntrySize = 24;
constexpr uint32_t kModuleDiffRealIdent = 0;        // LE32: the real module's ident
constexpr uint32_t kModuleDiffModuleIdent = 4;      // LE32: the block's module ident
constexpr uint32_t kModuleDiffApi = 8;              // LE32
constexpr uint32_t kModuleDiffSubmoduleIdent = 12;  // LE32
constexpr uint32_t kModuleDiffSlot = 16;            // LE16
constexpr uint32_t kModuleDiffSubslot = 18;         // LE16
constexpr uint32_t kModuleDiffState = 20;           // BE16 ModuleState
constexpr uint32_t kModuleDiffSubmoduleState = 22;  // BE16 SubmoduleState

constexpr uint16_t kModuleStateNone = 0x0000;
constexpr uint16_t kModuleStateWrong = 0x0001;
constexpr uint16_t kModuleStateProper = 0x0002;
constexpr uint16_t kModuleStateSubstitute = 0x0003;
