// Block framing shared by the PDev, MRP and SNMP record builders: a BlockHeader whose BlockLength is
// filled in when the block ends, and zero padding to a multiple of 4 from a given start.
#pragma once
#include <cstddef>
#include <cstdint>
#include "framework/BoundedBuffer.h"

class CPnPort;
class CPnStation;
struct ArEntry;

// The station's terminal word: its ports are its port submodules (a controller's device station with
// configured ports, or a device in port-submodule mode).
bool PnHasPortSubmodules(const CPnStation* pStation);

namespace pdev {

// Port data check marks: the port's change flag and the bit of the port submodule's state word (which
// the diagnosis records report).
struct PortMark {
    uint32_t changeFlag;
    uint32_t stateBit;
};
constexpr PortMark kMarkLinkDown = {0x400, 0x8000};
constexpr PortMark kMarkMauTypeNotSupported = {0x200, 0x4000};
constexpr PortMark kMarkLineDelay = {0x1000, 0x20000};
constexpr PortMark kMarkMauTypeDifference = {0x800, 0x10000};
constexpr PortMark kMarkNoSyncNeighbour = {0x01, 0x01};
constexpr PortMark kMarkCableDelayDifference = {0x20, 0x80};
constexpr PortMark kMarkSyncMaster = {0x100, 0x800};
constexpr PortMark kMarkMrpDomain = {0x80, 0x400};

// Sets a mark on the port and the port's submodule, and raises its change for the ARs that hold the
// port's submodule.
void MarkPort(CPnPort* pPort, const PortMark& mark);
// Whether the port's submodule already carries the mark.
bool HasMark(const CPnPort* pPort, const PortMark& mark);

struct Block {
    uint8_t* pLength;
    size_t start;
};

inline Block BeginBlock(CBoundedWriter& w, uint16_t type, uint8_t versionHigh, uint8_t versionLow)
{
    Block b{nullptr, w.Offset()};
    w.Be16(type);
    b.pLength = w.Reserve(2);
    w.U8(versionHigh);
    w.U8(versionLow);
    return b;
}

// BlockLength counts the bytes after itself; blocks of these records stay far below 64 KiB except the
// multiple blocks, whose callers check the size.
inline void EndBlock(CBoundedWriter& w, const Block& b)
{
    if (b.pLength && !w.Failed()) StoreBe16(b.pLength, uint16_t(w.Offset() - b.start - 4));
}

inline void PadTo4(CBoundedWriter& w, size_t from)
{
    w.Fill(0, (4 - (w.Offset() - from) % 4) % 4);
}

// A counted text: one length byte and at most 255 bytes of it.
inline void CountedText(CBoundedWriter& w, const void* text, size_t cb)
{
    if (!text) cb = 0;
    if (cb > 255) cb = 255;
    w.U8(uint8_t(cb));
    w.Bytes(text, cb);
}

}  // namespace pdev
