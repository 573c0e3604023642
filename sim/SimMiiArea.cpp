/*
 * Plays the hardware's side of a register access: once the record's busy bit is set, Step passes
 * the read or write to the addressed adapter and clears the bit.
 */
#include "sim/SimMiiArea.h"
#include "framework/ByteOrder.h"
#include "sim/SimAdapter.h"

namespace sim {

namespace {
constexpr uint32_t kOffsetWord = 4;
constexpr uint32_t kRecordSize = 8;
constexpr uint8_t kBusy = 0x1;
constexpr uint8_t kRead = 0x1;
constexpr uint8_t kWrite = 0x2;
}  // namespace

CSimMiiArea::CSimMiiArea(const SimMiiOptions& options, std::vector<CSimAdapter*> ports)
    : CSimDataArea({options.areaSize}), m_options(options), m_ports(std::move(ports))
{
    if (uint64_t(options.recordOffset) + kRecordSize <= options.areaSize && options.areaSize >= kOffsetWord + 4)
        StoreLe32(Area(0) + kOffsetWord, options.recordOffset);
}

void CSimMiiArea::Step()
{
    const uint32_t offset = m_options.recordOffset;
    if (uint64_t(offset) + kRecordSize > AreaSize(0)) return;
    uint8_t* rec = Area(0) + offset;
    if (!(rec[0] & kBusy) || m_options.stuck) return;
    // With busyPeriods 2, two steps only count and the third answers.
    if (m_waited < m_options.busyPeriods) {
        ++m_waited;
        return;
    }
    m_waited = 0;
    const uint32_t address = rec[2] & 0x1F;
    const uint32_t reg = rec[3] & 0x1F;
    CSimAdapter* port = address < m_ports.size() ? m_ports[address] : nullptr;
    // A read wins if both bits are set; an address without a port reads 0xFFFF.
    if (rec[1] & kRead)
        StoreLe16(rec + 6, port ? port->ReadPhyRegister(reg) : 0xFFFF);
    else if ((rec[1] & kWrite) && port)
        port->WritePhyRegister(reg, LoadLe16(rec + 4));
    if (m_options.wrongRegister) rec[3] = uint8_t((reg + 1) & 0x1F);
    ++m_answered;
    // Cleared last, after the result is in the record.
    rec[0] = uint8_t(rec[0] & ~kBusy);
}

}  // namespace sim
