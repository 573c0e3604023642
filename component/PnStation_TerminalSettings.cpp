// Settings records of terminal ports: a terminal's port MAC (joined to port 0's multicast filter) and
// its address block, from the terminal's write, from the answer to the station's read and from a pull.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStackFrames.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "platform/ResultCodes.h"

namespace {

constexpr uint32_t kAddressCompared = 6;  // length, type and an IPv4 address

}  // namespace

void CPnStation::ApplyTerminalPortSettings(TerminalPortEntry* pEntry, const uint8_t* pRecord)
{
    if (!pEntry || !pRecord || !m_pStack) return;
    if (std::memcmp(pRecord, pEntry->abMac, 6) != 0) {
        // The old MAC leaves the filter before the new one joins: else every MAC a port ever had stays.
        if (CPnPort* port0 = m_pStack->GetAdapterPort(0)) {
            if (!pnframe::PnIsZeroMac(pEntry->abMac)) port0->SetMulticastFilter(pEntry->abMac, 0, 0);
            if (!pnframe::PnIsZeroMac(pRecord)) port0->SetMulticastFilter(pRecord, 0, 1);
        }
        std::memcpy(pEntry->abMac, pRecord, 6);
    }
    const uint8_t* block = pRecord + 6;
    if (std::memcmp(block, pEntry->abAddressBlock, kAddressCompared) != 0)
        std::memcpy(pEntry->abAddressBlock, block, kPnTerminalAddressBlockSize);
}

uint32_t CPnStation::WriteTerminalPortSettings(const HuxAddr& source, uint32_t indexOffset, uint32_t length,
                                               const uint8_t* data)
{
    if (length < kPnTerminalSettingsSize || !data) return qv::ZEMERR_INVALIDSIZE;
    CPnStack* stack = m_pStack;
    const uint16_t terminalPort = uint16_t(indexOffset >> 16);
    const uint16_t portNumber = uint16_t(indexOffset);
    for (uint32_t i = 0; stack && i < stack->m_nTerminalPorts && i < kPnTerminalPortCapacity; ++i) {
        TerminalPortEntry& e = stack->m_aTerminalPorts[i];
        if (e.Address.port != terminalPort || e.wPortNumber != portNumber) continue;
        // Only the terminal itself sets its port's MAC and address.
        if (std::memcmp(&e.Address.netId, &source.netId, sizeof source.netId) != 0) continue;
        ApplyTerminalPortSettings(&e, data);
        break;
    }
    return 0;
}

void CPnStation::TakeTerminalPortSettings(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                          const uint8_t* data)
{
    if (!m_pStack) return;
    // The answer counts only for a read still outstanding, and from the terminal it went to.
    TerminalPortEntry* e = m_pStack->TakeTerminalSettingsRead(source, invokeId & 0xFF);
    if (!e || result != 0 || length < kPnTerminalSettingsSize || !data) return;
    ApplyTerminalPortSettings(e, data);
}

void CPnStation::ApplyTerminalPlugOrPull(uint16_t key, bool plug)
{
    CPnStack* stack = m_pStack;
    for (uint32_t i = 0; stack && i < stack->m_nTerminalPorts && i < kPnTerminalPortCapacity; ++i) {
        TerminalPortEntry& e = stack->m_aTerminalPorts[i];
        if (e.wAreaId != key) continue;
        if (plug) {
            stack->RequestTerminalSettings(this, i);
        } else {
            const uint8_t cleared[kPnTerminalSettingsSize] = {};
            ApplyTerminalPortSettings(&e, cleared);
        }
    }
}
