// The start-up writes of the maker's gateway terminals: what the controller handed over in own records
// 0x200B (network settings, 40-byte blocks) and 0x200C (names, texts apart by a NUL) goes into the linked object's dictionary
// at the terminal's position, object by object, before the terminal starts its data exchange.
//
// The objects and their sizes are the gateway's; their contents are this module's layout:
// - 0x10F2 (400 bytes): the network settings blocks, at most ten, zero behind;
// - 0xF800 (28 bytes): u16 settings blocks, u16 names, u32 submodule ident, u32 module ident, u16 input
//   and u16 output data length of the slot, zero behind;
// - 0xF820 (10 bytes): u16 input and u16 output data length, the receive and the send PDO (0x1600,
//   0x1A00), u16 0;
// - 0x8000 (324 bytes, the module's settings): the names record, zero behind;
// - 0x1600 and 0x1A00: the PDO mappings of the slot's received and sent data (IO variable descriptors);
// - 0x1C12 and 0x1C13: the assignments of the two PDOs; 0x1C14 and 0x1C15: empty assignments.
// Numbers are in host order (little-endian), as the dictionary keeps them.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnTerminalModels.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kWorkBufferSize = 2000;
constexpr uint32_t kStartupEntrySize = 8;
constexpr uint16_t kRecordSettings = 0x200B;
constexpr uint16_t kRecordNames = 0x200C;
constexpr uint32_t kSettingsBlock = 40;
constexpr uint32_t kWholeObject = 3;

constexpr uint16_t kObjectSettings = 0x10F2;
constexpr uint32_t kSettingsSize = 400;
constexpr uint16_t kObjectSummary = 0xF800;
constexpr uint32_t kSummarySize = 28;
constexpr uint16_t kObjectLengths = 0xF820;
constexpr uint32_t kLengthsSize = 10;
constexpr uint16_t kObjectModuleSettings = 0x8000;
constexpr uint32_t kModuleSettingsSize = 324;
constexpr uint16_t kObjectRxPdo = 0x1600;
constexpr uint16_t kObjectTxPdo = 0x1A00;
constexpr uint16_t kObjectAssignFirst = 0x1C12;
constexpr uint16_t kObjectAssignLast = 0x1C15;

// A record of the real submodule's start-up list: its data and length; null when it is not there.
const uint8_t* StartupRecord(const SubmoduleEntry& e, uint16_t index, uint32_t* pcb)
{
    for (uint32_t i = 0; e.m_pStartupList && e.m_pStartupBlob && i < e.m_nStartupListCount; ++i) {
        const uint8_t* entry = e.m_pStartupList + i * kStartupEntrySize;
        if (LoadLe16(entry) != index) continue;
        const uint32_t cb = LoadLe16(entry + 4), offset = LoadLe16(entry + 6);
        if (offset + cb > e.m_cbStartupBlob) return nullptr;
        *pcb = cb;
        return e.m_pStartupBlob + offset;
    }
    return nullptr;
}

}  // namespace

void CPnCm::BuildTerminalStartupCommands(ArEntry* pAr)
{
    CPnStack* stack = m_pStack;
    uint8_t* buffer = nullptr;
    for (uint16_t r = 0; m_pSubmodules && r < m_nSubmoduleCount; ++r) {
        const SubmoduleEntry& e = m_pSubmodules[r];
        if (e.m_wSlot == 0 || !PnIsGatewaySubmodule(e.m_dwSubmoduleIdent)) continue;
        uint32_t cbSettings = 0, cbNames = 0;
        const uint8_t* settings = StartupRecord(e, kRecordSettings, &cbSettings);
        const uint8_t* names = StartupRecord(e, kRecordNames, &cbNames);
        if (!settings && !names) continue;
        if (!buffer) buffer = static_cast<uint8_t*>(stack->AllocMessage(kWorkBufferSize));
        if (!buffer) return;
        const uint32_t position = PnModuleNumberOf(e) - 1u;
        auto write = [&](uint16_t index, uint32_t cb) {
            stack->WriteLinkedObjectEntry(position, index, 0, buffer, cb, kWholeObject);
        };
        auto fill = [&](const uint8_t* data, uint32_t cbData, uint32_t cb) {
            std::memset(buffer, 0, cb);
            if (data) std::memcpy(buffer, data, cbData < cb ? cbData : cb);
        };
        uint32_t in = 0, out = 0;
        for (uint16_t k = 0; k < m_nSubmoduleCount; ++k)
            if (m_pSubmodules[k].m_wSlot == e.m_wSlot) {
                in += m_pSubmodules[k].m_dwInputLength;
                out += m_pSubmodules[k].m_dwOutputLength;
            }

        fill(settings, cbSettings / kSettingsBlock * kSettingsBlock, kSettingsSize);
        write(kObjectSettings, kSettingsSize);

        uint16_t nNames = 0;
        for (uint32_t i = 0; names && i < cbNames; ++i)
            if (names[i] != 0 && (i + 1 == cbNames || names[i + 1] == 0)) ++nNames;
        std::memset(buffer, 0, kSummarySize);
        StoreLe16(buffer, uint16_t(cbSettings / kSettingsBlock));
        StoreLe16(buffer + 2, nNames);
        StoreLe32(buffer + 4, e.m_dwSubmoduleIdent);
        StoreLe32(buffer + 8, e.m_dwModuleIdent);
        StoreLe16(buffer + 12, uint16_t(in));
        StoreLe16(buffer + 14, uint16_t(out));
        write(kObjectSummary, kSummarySize);

        std::memset(buffer, 0, kLengthsSize);
        StoreLe16(buffer, uint16_t(in));
        StoreLe16(buffer + 2, uint16_t(out));
        StoreLe16(buffer + 4, kObjectRxPdo);
        StoreLe16(buffer + 6, kObjectTxPdo);
        write(kObjectLengths, kLengthsSize);

        fill(names, cbNames, kModuleSettingsSize);
        write(kObjectModuleSettings, kModuleSettingsSize);

        // The mappings of the slot's data: what the terminal receives, then what it sends.
        const uint16_t pdos[2] = {kObjectRxPdo, kObjectTxPdo};
        for (uint32_t d = 0; d < 2; ++d) {
            const uint32_t cb = BuildTerminalIoDescriptors(pAr, d == 1, buffer, kWorkBufferSize, e.m_wSlot, false);
            if (cb) write(pdos[d], cb);
        }
        for (uint16_t index = kObjectAssignFirst; index <= kObjectAssignLast; ++index) {
            const uint16_t pdo = index == kObjectAssignFirst ? kObjectRxPdo : index == kObjectAssignFirst + 1 ? kObjectTxPdo : 0;
            std::memset(buffer, 0, 4);
            StoreLe16(buffer, pdo ? 1 : 0);
            StoreLe16(buffer + 2, pdo);
            write(index, pdo ? 4 : 2);
        }
    }
    if (buffer) stack->FreeMessage(buffer);
}
