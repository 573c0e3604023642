// Fuzzes the input mailbox of a terminal image area: the input, behind a control byte, is the whole
// input area (an exact-size buffer) that the IO cycle reads and whose message goes to the stack's send
// path for terminal frames. Control byte: bit 0 terminal mode (the frame goes out on the port word),
// else the sender is looked up in the terminal table; bits 1-7 the output area size in 8-byte steps.
// Seeds in corpus/terminal_mailbox: an IPv4 message of a table entry, an ARP message and a message
// whose length word runs past the area.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "tests/component/PnReceiveHarness.h"

using namespace rxtest;

namespace {

const HuxAddr kTerminal = {{{10, 1, 2, 3, 2, 1}}, 1001};

struct World {
    CReceiveHarness h;
    World()
    {
        h.Setup(kPnRoleDevice, 3, 2, false);
        for (uint32_t p = 0; p < 2; ++p) h.PortHost(p).keep = false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* w = new World();
    if (size < 1 || size > 4096) return 0;
    CPnStack& stack = *w->h.stack;
    stack.ReleaseTerminalTables();
    stack.m_dwModeFlags = 0;
    const uint32_t cbOutput = 8u * (data[0] >> 1);
    const uint32_t cbInput = uint32_t(size - 1);
    w->h.host.imageSizes = {cbOutput, cbInput};
    w->h.host.imageMemory = {Bytes(cbOutput), Bytes(data + 1, data + size)};
    stack.InitTerminalPortTable(kTerminal);
    // An address block for the lookup by IPv4 and ARP sender.
    const uint8_t block[6] = {4, 1, 192, 168, 10, 51};
    std::memcpy(stack.m_aTerminalPorts[1].abAddressBlock, block, sizeof block);
    if (data[0] & 1) stack.m_dwModeFlags = 0x80000000;
    stack.SendCyclicFrames();
    stack.TickTimers();
    const uint8_t frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    stack.SendFrameToTerminal(frame, sizeof frame, 0, 1, nullptr, 0, 1);
    stack.TickTimers();
    return 0;
}
