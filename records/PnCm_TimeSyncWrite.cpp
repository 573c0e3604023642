// Record 0x80F5 written to the interface: the time-synchronisation parameters, each port's time-sync
// area and the time domains, which the module keeps and hands to the terminal services. The record is
// checked whole before anything is taken, so a refused one changes nothing.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "framework/BoundedBuffer.h"
#include "net/PnPort.h"
#include "records/PnRecordServices.h"
#include "records/SwapStructByDescriptor.h"

namespace {

constexpr uint16_t kInterfaceSubslot = 0x8000;
constexpr uint32_t kParameterBlockSize = 616;
// The port count follows the 6-byte block header, 2 bytes, the 32 parameter bytes from 8 to 40,
// and the 6-byte header of the port block: 40 + 6 = 46.
constexpr uint32_t kPortsAt = 46;
constexpr uint32_t kSubBlockHeader = 6;
constexpr uint32_t kMaxName = 240;
constexpr uint32_t kMaxTimeDomains = 2;
constexpr uint32_t kTimeDomainSize = 292;
constexpr uint32_t kNameRequestPort = 7;
constexpr uint32_t kNameRequestDomains = 8;
constexpr uint32_t kNameRequestParameters = 13;
constexpr uint32_t kFrameRequestPort = 0x41;
// The time-sync area of a port (see the read side).
constexpr uint32_t kAreaSize = 144;
constexpr uint32_t kAreaValues = 6;
constexpr uint32_t kAreaPeers = 46;
constexpr uint32_t kAreaCount = 78;
constexpr uint32_t kAreaSwapped = 80;

// The state of one pass over the record. Both passes fill the two buffers, which are only staging;
// the apply flag decides solely whether TakePort touches the ports.
struct TimeSyncWrite {
    CPnStack* stack;
    bool apply;
    uint8_t parameters[kParameterBlockSize];
    uint8_t domains[kMaxTimeDomains][kTimeDomainSize];
};

// A port is found through the submodule entry attached to it, so one without an entry cannot be
// addressed. The index goes back as well, because the terminal services are told the port by its
// index.
CPnPort* PortOf(CPnStack* stack, uint16_t slot, uint16_t subslot, uint32_t* pIndex)
{
    const uint32_t ports = stack->GetAdapterPortCount();
    for (uint32_t k = 0; k < ports; ++k) {
        CPnPort* port = stack->AdapterPortOp76(k);
        const SubmoduleEntry* e = port ? port->m_pDiagnosisRecord : nullptr;
        if (e && e->m_wSlot == slot && e->m_wSubslot == subslot) {
            *pIndex = k;
            return port;
        }
    }
    return nullptr;
}

// A counted list behind a sub-block header: count x 8-byte values, the first `keep` copied to `out`
// (optionally byte-swapped). Answers the count kept, -1 when the list is not inside the record.
int32_t TakeValues(CBoundedReader& r, uint32_t keep, uint8_t* out, bool swap)
{
    uint16_t count = 0;
    if (!r.Skip(kSubBlockHeader) || !r.Be16(count)) return -1;
    // The whole list is consumed even when fewer values are kept, so that the reader stands at the
    // next sub-block. With a count of 8 and 5 to keep, 64 bytes are passed, 40 copied and 5
    // returned.
    const uint8_t* values = r.Take(size_t(count) * 8);
    if (!values) return -1;
    const uint32_t n = count < keep ? count : keep;
    for (uint32_t i = 0; out && i < n; ++i) {
        uint64_t v;
        std::memcpy(&v, values + 8 * i, 8);
        if (swap) v = Swap64(v);
        std::memcpy(out + 8 * i, &v, 8);
    }
    return int32_t(n);
}

// Parses one port into a local area and runs the same checks in both passes. An address that
// matches no adapter port refuses the entire record.
bool TakePort(TimeSyncWrite& x, CBoundedReader& r)
{
    uint16_t slot = 0, subslot = 0;
    uint8_t value = 0;
    if (!r.Be16(slot) || !r.Be16(subslot) || !r.U8(value) || !r.Skip(3)) return false;
    uint32_t index = 0;
    CPnPort* port = PortOf(x.stack, slot, subslot, &index);
    if (!port) return false;
    // Zeroed so that a list shorter than its place leaves zeros behind it, not values of an
    // earlier write.
    uint8_t area[kAreaSize] = {};
    StoreLe16(area, slot);
    StoreLe16(area + 2, subslot);
    area[4] = value;
    int32_t swapped = 0;
    // The record's order is not the area's: the swapped list comes second in the record but last
    // in the area, at 80, and the peer list goes to 46.
    if (TakeValues(r, 5, area + kAreaValues, false) < 0 || (swapped = TakeValues(r, 8, area + kAreaSwapped, true)) < 0 ||
        TakeValues(r, 4, area + kAreaPeers, false) < 0)
        return false;
    // Stores the number kept, not the number sent: a list of 12 is stored as 8, the most the area
    // holds.
    StoreLe16(area + kAreaCount, uint16_t(swapped));
    // The checking pass ends here. Everything below changes the port or reaches a terminal
    // service, so new checks belong above this line.
    if (!x.apply) return true;
    std::memcpy(port->m_abPortRecord, area, kAreaSize);
    // The name service takes precedence; the frame service hears of the port only when there is no
    // name service.
    if (x.stack->HasTerminalNameService())
        x.stack->TerminalNameOp8(port->m_abPortRecord, kAreaSize, 0, kNameRequestPort, index, 0, 0);
    else if (x.stack->HasTerminalFrameService())
        x.stack->TerminalFrameOp6(port->m_abPortRecord, kAreaSize, kFrameRequestPort, index, 0);
    return true;
}

// One time-domain sub-block: header, 16-bit, two 32-bit and two 16-bit values, 16 bytes, a counted name,
// padding to 4 from the sub-block's start.
bool TakeTimeDomain(CBoundedReader& r, uint8_t* entry)
{
    const size_t start = r.Offset();
    uint16_t a = 0, d = 0, e = 0;
    uint32_t b = 0, c = 0;
    uint8_t cbName = 0;
    if (!r.Skip(kSubBlockHeader) || !r.Be16(a) || !r.Be32(b) || !r.Be32(c) || !r.Be16(d) || !r.Be16(e)) return false;
    const uint8_t* id = r.Take(16);
    if (!id || !r.U8(cbName) || cbName > kMaxName) return false;
    const uint8_t* name = r.Take(cbName);
    if (!name) return false;
    // The fixed part takes 6 + 14 + 16 + 1 = 37 bytes, so a name of 5 gives 42 and 2 bytes of
    // padding.
    r.Skip((4 - (r.Offset() - start) % 4) % 4);  // the last entry may end without its padding
    // The read side finds the end of the name by its NUL. Clearing the entry provides it, since at
    // most 240 of the 260 name bytes are filled.
    std::memset(entry, 0, kTimeDomainSize);
    StoreLe16(entry, a);
    StoreLe32(entry + 4, b);
    StoreLe32(entry + 8, c);
    StoreLe16(entry + 12, d);
    StoreLe16(entry + 14, e);
    std::memcpy(entry + 16, id, 16);
    std::memcpy(entry + 32, name, cbName);
    return true;
}

// Reads the record front to back; each part begins where the previous one ended, so the order of
// the calls is the record layout. It runs once to check and once to apply.
bool Walk(TimeSyncWrite& x, const uint8_t* pData, uint32_t cbData)
{
    CBoundedReader r(pData, cbData);
    uint16_t ports = 0;
    if (!r.Seek(8) || !r.Bytes(x.parameters, 32) || !r.Seek(kPortsAt) || !r.Be16(ports)) return false;
    for (uint32_t i = 0; i < ports; ++i)
        if (!TakePort(x, r)) return false;
    uint16_t domains = 0;
    if (!r.Bytes(x.parameters + 32, 4) || !r.Bytes(x.parameters + 36, 2) || !r.Be16(domains) ||
        domains > kMaxTimeDomains)
        return false;
    // Entries beyond the count stay zero, and their nil UUID is what ends the table for the read
    // side.
    for (uint32_t d = 0; d < domains; ++d)
        if (!TakeTimeDomain(r, x.domains[d])) return false;
    uint16_t cbName = 0;
    if (!r.Bytes(x.parameters + 38, 16) || !r.Bytes(x.parameters + 56, 8) || !r.Be16(cbName) || cbName > kMaxName)
        return false;
    const uint8_t* name = r.Take(cbName);
    if (!name) return false;
    std::memcpy(x.parameters + 64, name, cbName);
    return true;
}

}  // namespace

uint32_t PnWriteTimeSync(CPnCm& cm, uint16_t subslot, const uint8_t* pData, uint32_t cbData)
{
    CPnStack* stack = cm.m_pStack;
    if (!stack || subslot != kInterfaceSubslot) return PnioWriteError(kPnioRwAccessDenied);
    TimeSyncWrite x = {};
    x.stack = stack;
    if (!Walk(x, pData, cbData)) return PnioWriteError(kPnioRwInvalidParameter);
    // Clears what the checking pass collected, so the second pass starts from zeros again. This
    // also wipes the stack pointer, which must be set anew.
    x = {};
    x.stack = stack;
    x.apply = true;
    // The result is not needed: the same bytes have just passed the same checks.
    Walk(x, pData, cbData);
    // The table is replaced as a whole, so a record without domains clears both entries.
    std::memcpy(stack->m_aTimeDomains, x.domains, sizeof x.domains);
    if (stack->HasTerminalNameService()) {
        stack->TerminalNameOp8(stack->m_aTimeDomains, sizeof stack->m_aTimeDomains, 0, kNameRequestDomains, 0, 0, 0);
        // The parameters are not kept in the stack, only handed on; WriteTimeParameters asks the
        // name service for them with the same request number. Bytes from 308 on are zero here, as
        // 0x80F5 does not carry them.
        stack->TerminalNameOp8(x.parameters, sizeof x.parameters, 0, kNameRequestParameters, 0, 0, 0);
    }
    stack->m_bTimeSync = 1;
    stack->m_wPdevOptions |= kPdevRecvTimeSync;
    return 0;
}
