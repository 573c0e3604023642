// The time-synchronisation records as read: the parameters the terminal services hold (0x80F0, 0x80F5),
// the ports' time-domain assignment (0x80F2) and the ports' time-sync data (0x80F3). The ports are the
// adapter ports; their time-sync area is what the terminal services and record 0x80F5 left there.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "net/PnPort.h"
#include "records/PnCm_PdevRead.h"
#include "records/PnRecordServices.h"
#include "records/SwapStructByDescriptor.h"

namespace {

constexpr uint16_t kBlockTimeParameters = 0x0270;  // 0x80F0; 0x80F5 is the next type
constexpr uint16_t kBlockTimePorts = 0x0272;
constexpr uint16_t kBlockTimeDomain = 0x0274;
constexpr uint16_t kBlockPortAssignment = 0x0276;
constexpr uint16_t kBlockPortData = 0x0277;
constexpr uint16_t kBlockPortDataEntries = 0x027D;
constexpr uint16_t kBlockTimeFlags = 0x0278;
constexpr uint16_t kBlockPortValues = 0x027B;
constexpr uint16_t kBlockPortSwapped = 0x0273;
constexpr uint16_t kBlockPortPeers = 0x027C;
constexpr uint16_t kBlockTimeTrailer = 0x027F;
constexpr uint16_t kRecordWriteHeader = 0x0008;
constexpr uint32_t kNameRequestParameters = 13;
constexpr uint32_t kNameRequestAssignment = 14;
constexpr uint32_t kModeTimeFlags = 0x20000;
constexpr uint32_t kRsiDelayValue = 64500;
constexpr uint32_t kOtherDelayValue = 62430;

// The area of a port: slot and subslot (host order) at 0 and 2, the value at 4, five values from 6,
// four from 46, a count at 78 and up to eight values from 80.
constexpr uint32_t kAreaValue = 4;
// The offsets of the area follow from its list sizes: five 8-byte values from 6 end at 46, four
// from 46 end at 78, the 16-bit count ends at 80, and eight values from 80 end at 144, the area
// size of the write side. Changing one list moves all that follow it.
constexpr uint32_t kAreaValues = 6;
constexpr uint32_t kAreaPeers = 46;
constexpr uint32_t kAreaCount = 78;
constexpr uint32_t kAreaSwapped = 80;
constexpr uint32_t kAreaSwappedMax = 8;

// The first submodule of the interface kind decides alone; later ones are not looked at. The
// subslot may be 0x8000, 0x8100 and so on up to 0x8F00, while a port subslot such as 0x8001 fails
// on its low byte. Without a submodule table the answer is false.
bool IsInterface(const CPnCm& cm, uint16_t slot, uint16_t subslot)
{
    for (uint32_t i = 0; cm.m_pSubmodules && i < cm.m_nSubmoduleCount; ++i) {
        const SubmoduleEntry& e = cm.m_pSubmodules[i];
        if (e.m_wKind & kSubmoduleKindInterface)
            return e.m_wSlot == slot && (subslot & 0xF000) == 0x8000 && (subslot & 0xFF) == 0;
    }
    return false;
}

// The text in a fixed field up to its NUL.
void CountedName16(CBoundedWriter& w, const uint8_t* field, size_t cbField)
{
    // The search stays inside the field, so a text that fills it without a NUL is written at full
    // field length. The NUL itself is never sent.
    const void* nul = std::memchr(field, 0, cbField);
    const size_t cb = nul ? size_t(static_cast<const uint8_t*>(nul) - field) : cbField;
    w.Be16(uint16_t(cb));
    w.Bytes(field, cb);
}

void PadFrom(CBoundedWriter& w, size_t from)
{
    // Padding is measured from the given start, not from the start of the record. With 7 bytes
    // written since then, 7 % 4 = 3 gives one fill byte; the outer % 4 turns the 4 of an already
    // aligned length into 0.
    w.Fill(0, (4 - (w.Offset() - from) % 4) % 4);
}

// Writes one port in the order TakePort reads it: address, value byte, then three sub-blocks with
// the plain, the swapped and the peer values. The area holds its 16-bit words in little-endian
// order, hence the little-endian loads before the big-endian writes.
void WritePortEntry(CBoundedWriter& w, const uint8_t* area, bool zeroValue, uint32_t ports)
{
    w.Be16(LoadLe16(area));
    w.Be16(LoadLe16(area + 2));
    w.U8(zeroValue ? 0 : area[kAreaValue]);
    w.Fill(0, 3);
    pdev::Block b = pdev::BeginBlock(w, kBlockPortValues, 1, 0);
    w.Be16(5);
    w.Bytes(area + kAreaValues, 5 * 8);
    pdev::EndBlock(w, b);
    b = pdev::BeginBlock(w, kBlockPortSwapped, 1, 0);
    uint16_t count = LoadLe16(area + kAreaCount);
    // The count is stored data, so it is capped before it drives the loop: a larger one would read
    // past the end of the area.
    if (count > kAreaSwappedMax) count = kAreaSwappedMax;
    w.Be16(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t v;
        std::memcpy(&v, area + kAreaSwapped + 8 * i, 8);
        // Undoes the swap that TakeValues made when the list was stored, so the record carries the
        // bytes it was written with.
        v = Swap64(v);
        w.Bytes(&v, 8);
    }
    pdev::EndBlock(w, b);
    b = pdev::BeginBlock(w, kBlockPortPeers, 1, 0);
    // With a single port the peer list is sent empty; otherwise all four stored values go out,
    // zero ones included.
    w.Be16(ports == 1 ? 0 : 4);
    if (ports != 1) w.Bytes(area + kAreaPeers, 4 * 8);
    pdev::EndBlock(w, b);
}

void WriteTimeParameters(CBoundedWriter& w, CPnCm& cm, const PnRecordRequest& req)
{
    CPnStack* stack = cm.m_pStack;
    // One 616-byte parameter block feeds the fields scattered through this record, at the same
    // offsets that Walk fills. It starts zeroed, so without the name service the fields go out as
    // zeros and the names as empty.
    uint8_t p[616] = {};
    if (stack->HasTerminalNameService()) stack->TerminalNameOp8(p, sizeof p, 1, kNameRequestParameters, 0, 0, 0);
    const bool f0 = req.wIndex == 0x80F0;
    const pdev::Block outer = pdev::BeginBlock(w, f0 ? kBlockTimeParameters : kBlockTimeParameters + 1, 1, 0);
    w.Be16(0);
    w.Bytes(p, 32);

    const uint32_t ports = stack->GetAdapterPortCount();
    const bool controller = stack->GetRole() == kPnRoleController;
    // A request can also arrive here with a write header, block type 0x0008. On a controller each
    // port's value byte is then sent as 0, while its lists stay as stored.
    const bool startupWrite = controller && req.pHeader && LoadBe16(req.pHeader) == kRecordWriteHeader;
    const pdev::Block portBlock = pdev::BeginBlock(w, kBlockTimePorts, 1, 0);
    w.Be16(uint16_t(ports));
    for (uint32_t k = 0; k < ports; ++k)
        if (const CPnPort* port = stack->AdapterPortOp76(k)) WritePortEntry(w, port->m_abPortRecord, startupWrite, ports);
    pdev::EndBlock(w, portBlock);

    w.Bytes(p + 32, 4);
    w.Bytes(p + 36, 2);
    // The table has no stored count: the first entry with a nil UUID at offset 16 ends it. An
    // entry behind a nil one is therefore not reported.
    uint16_t domains = 0;
    while (domains < 2 && !PnIsNilUuid(stack->m_aTimeDomains[domains] + 16)) ++domains;
    w.Be16(domains);
    for (uint32_t d = 0; d < domains; ++d) {
        const uint8_t* e = stack->m_aTimeDomains[d];
        const pdev::Block b = pdev::BeginBlock(w, kBlockTimeDomain, 1, 0);
        w.Be16(LoadLe16(e));
        w.Be32(LoadLe32(e + 4));
        w.Be32(LoadLe32(e + 8));
        w.Be16(LoadLe16(e + 12));
        w.Be16(LoadLe16(e + 14));
        w.Bytes(e + 16, 16);
        const void* nul = std::memchr(e + 32, 0, 292 - 32);
        // A name taken by the write side has at most 240 bytes in a zeroed 260-byte field, so its
        // NUL is found. The 255 for a field without one is the most the length byte can express.
        const size_t cbName = nul ? size_t(static_cast<const uint8_t*>(nul) - (e + 32)) : 255;
        w.U8(uint8_t(cbName));
        w.Bytes(e + 32, cbName);
        PadFrom(w, b.start);
        pdev::EndBlock(w, b);
    }

    size_t from = w.Offset();
    // Bytes 54 and 55 of the parameter block are stepped over: the 16 bytes from 38 end at 54 and
    // the next field starts at 56.
    w.Bytes(p + 38, 16);
    w.Bytes(p + 56, 8);
    CountedName16(w, p + 64, 308 - 64);
    PadFrom(w, from);
    // Only 0x80F0 carries the second half of the parameter block, from 308 to its end at 616.
    // Record 0x80F5 stops after the first name, which is also where Walk stops reading.
    if (f0) {
        from = w.Offset();
        w.Bytes(p + 308, 16);
        CountedName16(w, p + 324, 568 - 324);
        PadFrom(w, from);
        const pdev::Block b = pdev::BeginBlock(w, kBlockTimeTrailer, 1, 0);
        w.Be16(0);
        w.Bytes(p + 568, 48);
        pdev::EndBlock(w, b);
    }
    pdev::EndBlock(w, outer);
}

void WritePortAssignment(CBoundedWriter& w, CPnCm& cm)
{
    CPnStack* stack = cm.m_pStack;
    const uint32_t ports = stack->GetAdapterPortCount();
    const pdev::Block b = pdev::BeginBlock(w, kBlockPortAssignment, 1, 0);
    w.Be16(uint16_t(ports));
    for (uint32_t k = 0; k < ports; ++k) {
        const CPnPort* port = stack->AdapterPortOp76(k);
        const SubmoduleEntry* e = port ? port->m_pDiagnosisRecord : nullptr;
        if (!e) {
            // An entry is 8 bytes long (three 16-bit words and two bytes), so a port without a
            // submodule keeps its place as zeros and the count stays true.
            w.Fill(0, 8);
            continue;
        }
        w.Be16(e->m_wSlot);
        w.Be16(e->m_wSubslot);
        const uint16_t n = port->m_wTimeDomainNumber;
        // The port's number is an index into the two-entry domain table, and the entry's first
        // word is what gets reported. Any number from 2 up yields 0 instead of a read behind the
        // table.
        w.Be16(n < 2 ? LoadLe16(stack->m_aTimeDomains[n]) : 0);
        w.U8(port->m_bTimeSyncValue);
        w.U8(0);
    }
    uint8_t tail[16] = {};
    if (stack->HasTerminalNameService()) stack->TerminalNameOp8(tail, sizeof tail, 1, kNameRequestAssignment, 0, 0, 0);
    w.Bytes(tail, sizeof tail);
    pdev::EndBlock(w, b);
}

void WritePortData(CBoundedWriter& w, CPnCm& cm, uint8_t transportKind)
{
    CPnStack* stack = cm.m_pStack;
    const uint32_t ports = stack->GetAdapterPortCount();
    const pdev::Block outer = pdev::BeginBlock(w, kBlockPortData, 1, 0);
    w.Be16(0);
    const pdev::Block entries = pdev::BeginBlock(w, kBlockPortDataEntries, 1, 0);
    w.Be16(uint16_t(ports));
    for (uint32_t k = 0; k < ports; ++k) {
        CPnPort* port = stack->AdapterPortOp76(k);
        if (!port) continue;
        const uint8_t* area = port->m_abPortRecord;
        w.Be16(LoadLe16(area));
        w.Be16(LoadLe16(area + 2));
        w.Be16(port->m_bLinkState == kPnLinkUp ? port->m_wOperationalMauType : 0);
        w.Be16(0);
        // This is the low byte of the little-endian count, which holds it whole because the write
        // side stores at most 8.
        w.U8(area[kAreaCount]);
        // The two values differ in bit 0x02 alone, which is set while PTCP is enabled on the port.
        w.U8(port->IsPtcpEnabled() ? 7 : 5);
        w.Be16(0);
    }
    pdev::EndBlock(w, entries);
    w.Be32(transportKind == kCmTransportRsi ? kRsiDelayValue : kOtherDelayValue);
    // The delays appear once per record and come from the last port. The test for zero ports keeps
    // ports - 1 from wrapping to 0xFFFFFFFF.
    CPnPort* last = ports ? stack->AdapterPortOp76(ports - 1) : nullptr;
    w.Be32(last ? last->GetTxDelayLocal() : 0);
    w.Be32(last ? last->GetRxDelayLocal() : 0);
    const pdev::Block flags = pdev::BeginBlock(w, kBlockTimeFlags, 1, 0);
    w.Be16(0);
    pdev::EndBlock(w, flags);
    static const uint8_t kFixed[] = {0x64, 0x00, 0x00, 0xFF, 0x64, 0x00, 0x00, 0xFF, 0x00, 0x40, 0x00, 0x60};
    w.Bytes(kFixed, sizeof kFixed);
    w.Be16((stack->m_dwModeFlags & kModeTimeFlags) ? 0x0064 : 0);
    pdev::EndBlock(w, outer);
}

}  // namespace

uint32_t PnReadTimeSyncRecord(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData,
                              uint32_t* pcbData)
{
    *pcbData = 0;
    CBoundedWriter w(pData, cbData);
    switch (req.wIndex) {
        case 0x80F0:
        case 0x80F5:
            // Unlike the two port records below, the parameters are answered for whatever slot and
            // subslot the request names.
            WriteTimeParameters(w, cm, req);
            break;
        case 0x80F2:
            if (!IsInterface(cm, req.wSlot, req.wSubslot)) return PnioReadError(kPnioRwAccessInvalidIndex);
            WritePortAssignment(w, cm);
            break;
        case 0x80F3:
            if (!IsInterface(cm, req.wSlot, req.wSubslot)) return PnioReadError(kPnioRwAccessInvalidIndex);
            WritePortData(w, cm, req.byTransportKind);
            break;
        default:
            return PnioReadError(kPnioRwAccessInvalidIndex);
    }
    // The builders do not check their single writes; a record that did not fit the buffer is
    // caught here, once, before its length is reported.
    if (w.Failed()) return PnioReadError(kPnioRwResourceUnavailable);
    *pcbData = uint32_t(w.Offset());
    return 0;
}
