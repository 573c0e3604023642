// One device entry of a station configuration, as the CM object is built from it: 52 bytes, one
// ARUUID per AR, the submodule entries, the PDev port entries and, with the station's flag word 2 bit
// 0x8000, a 32-byte extension record. Every field is read through bounded offsets.
#pragma once
#include <cstdint>
#include "framework/ByteOrder.h"
#include "platform/QvTypes.h"

constexpr uint32_t kCmConfigHeaderSize = 52;
constexpr uint32_t kCmConfigArSize = 16;
constexpr uint32_t kCmConfigSubmoduleSize = 76;
constexpr uint32_t kCmConfigPortEntrySize = 32;
constexpr uint32_t kCmConfigExtensionSize = 32;
constexpr uint32_t kCmConfigRecordHeaderSize = 8;
constexpr uint16_t kCmConfigFlags2Extension = 0x8000;

// Kind flags of a submodule entry (offset 34).
constexpr uint16_t kSubmoduleKindInterface = 0x2;
constexpr uint16_t kSubmoduleKindPort = 0x4;
constexpr uint16_t kSubmoduleKindExtraA = 0x8;
constexpr uint16_t kSubmoduleKindExtraB = 0x10;
constexpr uint16_t kSubmoduleKindTerminal = 0x40;

// The port block of a port submodule is its check record; its first 32-bit word is the configured
// peer: high half the peer station's index + 1, low half the peer's port number (0: none).
constexpr uint32_t kPortBlockConfiguredPeer = 0;

// Layout of one submodule entry as the walk found it: offsets from the entry's start.
struct CmSubmoduleLayout {
    uint32_t cbEntry;     // whole entry including its variable parts
    uint32_t offRecords;  // start-up records (kinds 0x8/0x10)
    uint32_t cbRecords;
    uint16_t nRecords;
    uint32_t offPortBlock;        // 28 bytes (kind 0x4, option bit 0); 0 = none
    uint32_t offInterfaceBlock1;  // 32 bytes (kind 0x2, option bit 0)
    uint32_t offInterfaceBlock2;  // 52 bytes (kind 0x2, option bit 1)
    uint32_t offExtraBlock;       // 28 bytes (kind 0x8/0x10, option bit 0)
};

// Walks one submodule entry of cb available bytes. Variable parts go by kind in this order of
// precedence: interface (0x2), port (0x4), extra (0x8 or 0x10); only the extra kinds carry start-up
// records. false when the entry does not fit.
bool CmWalkSubmodule(const uint8_t* p, uint32_t cb, CmSubmoduleLayout* pLayout);

// Bounded view of one device entry.
class CmConfig {
public:
    CmConfig(const uint8_t* p, uint32_t cb, uint16_t wStationFlags2);

    // Walks the whole entry; false when anything lies beyond the given length.
    bool Valid() const { return m_bValid; }
    uint32_t Size() const { return m_cbEntry; }

    uint16_t Instance() const { return Word(0); }
    uint16_t ServerUdpPort() const { return Word(2); }
    uint16_t ClientUdpPort() const { return Word(4); }
    uint16_t SubmoduleCount() const { return Word(6); }
    uint16_t ArCount() const { return Word(10); }
    uint16_t SlotCount() const { return Word(12); }
    uint16_t PortEntryCount() const { return Word(14); }
    const uint8_t* RecordRoute() const { return m_p + 16; }  // 8 bytes
    const uint8_t* ArUuid(uint32_t i) const { return m_p + kCmConfigHeaderSize + i * kCmConfigArSize; }
    // Submodule entries follow one another; walk them with CmWalkSubmodule from here (all fit once Valid).
    const uint8_t* FirstSubmodule() const { return m_p + m_offSubmodules; }
    uint32_t SubmodulesLength() const { return m_offPorts - m_offSubmodules; }
    const uint8_t* PortEntry(uint32_t i) const { return m_p + m_offPorts + i * kCmConfigPortEntrySize; }
    const uint8_t* Extension() const { return m_offExtension ? m_p + m_offExtension : nullptr; }

private:
    uint16_t Word(uint32_t off) const { return m_bValid ? LoadLe16(m_p + off) : 0; }

    const uint8_t* m_p;
    uint32_t m_cb;
    bool m_bValid = false;
    uint32_t m_cbEntry = 0;
    uint32_t m_offSubmodules = 0;
    uint32_t m_offPorts = 0;
    uint32_t m_offExtension = 0;
};
