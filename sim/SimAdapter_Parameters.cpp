// The adapter's IComponentObject: identity, object state and adapter parameters by id.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "platform/ResultCodes.h"
#include "sim/SimAdapter.h"

namespace sim {

namespace {
// Appends the four bytes of v in the machine's own byte order and keeps what out already holds, so
// that repeated calls build a value of several words.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}
// Goes through memcpy, so the address needs no alignment. The caller must have checked that four
// bytes exist at offset.
uint32_t GetU32(const void* p, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + offset, 4);
    return v;
}

// Speed code of a speed and duplex; 1 (auto-negotiation) for anything else.
uint32_t SpeedCode(const SimLinkSettings& l)
{
    if (l.speedMbps != 10 && l.speedMbps != 100 && l.speedMbps != 1000) return 1;
    // Half duplex is coded as the speed minus one: 100 full gives 100, 100 half gives 99.
    // ApplySpeedSetting decodes the same numbers.
    return l.fullDuplex ? l.speedMbps : l.speedMbps - 1;
}
}  // namespace

QvResult CSimAdapter::SetObjectState(int32_t state, IObjectServer*, const void*)
{
    std::lock_guard<std::mutex> g(m_lock);
    // Recorded before the check, so a refused state appears in calls as well.
    calls.push_back("SetObjectState(" + std::to_string(state) + ")");
    // The states are single bits; a combination such as 3 is refused and the old state stays.
    if (state != 1 && state != 2 && state != 4 && state != 8) return qv::QV_E_INVALIDDATA;
    m_objectState = state;
    return 0;
}

QvResult CSimAdapter::GetObjectState(int32_t* pState)
{
    if (!pState) return qv::E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    *pState = m_objectState;
    return 0;
}

// Builds the value for GetParameter in two stages: this adapter's own fields under m_lock, then
// values gathered from the ports with the lock released. The second stage appends, so out has to
// arrive empty.
QvResult CSimAdapter::ReadParameter(uint32_t id, std::vector<uint8_t>& out)
{
    std::vector<CSimAdapter*> ports;
    {
        std::lock_guard<std::mutex> g(m_lock);
        ports = PortsLocked();
        switch (id) {
            case qv::ETHPARAM_CAPABILITIES:
                out.resize(2);
                std::memcpy(out.data(), &m_options.capabilities, 2);
                return 0;
            case qv::ETHPARAM_ADAPTER_KIND:
                // An adapter set up without a kind answers as if the id did not exist.
                if (!m_options.adapterKind) return qv::QV_E_INVALIDOFFSET;
                out.resize(2);
                std::memcpy(out.data(), &*m_options.adapterKind, 2);
                return 0;
            case qv::ETHPARAM_MULTICAST_ALL:
                out.assign(1, m_bAllMulticast ? 1 : 0);
                return 0;
            case qv::ETHPARAM_PARAM_69:
                out.assign(1, m_param69);
                return 0;
            case qv::ETHPARAM_PARAM_6A:
                out.assign(1, m_param6A);
                return 0;
            case qv::ETHPARAM_ADAPTER_BLOCK:
                out.assign(m_adapterBlock, m_adapterBlock + sizeof m_adapterBlock);
                return 0;
            case qv::ETHPARAM_TIMING_BLOCK:
                out.assign(m_timingBlock, m_timingBlock + sizeof m_timingBlock);
                return 0;
            default:
                break;
        }
    }
    // The per-port values ask the other ports, without this adapter's lock.
    switch (id) {
        case qv::ETHPARAM_SPEED_SETTING: {
            if (!m_options.speedSettings) return qv::QV_E_INVALIDOFFSET;
            // One bit per port, starting at bit 0: two ports give (1 << 2) - 1 = 3.
            // ApplySpeedSetting reads its port mask the same way.
            PutU32(out, (1u << ports.size()) - 1);
            // The first port's settings stand for the whole group here.
            PutU32(out, SpeedCode(ports[0]->LinkSettings()));
            PutU32(out, 0);
            return 0;
        }
        case qv::ETHPARAM_LINK_SPEED:
        case qv::ETHPARAM_LINK_DUPLEX:
            // The value has three words whatever the number of ports: a missing port reads 0, and
            // ports after the third are left out.
            for (size_t i = 0; i < 3; ++i) {
                uint32_t v = 0;
                if (i < ports.size()) {
                    SimLinkSettings l = ports[i]->LinkSettings();
                    bool up = ports[i]->IsLinkUp();
                    // A link that is down reports speed 0 but still its duplex setting, 2 for full
                    // and 1 for half, so a duplex of 0 means there is no such port.
                    if (id == qv::ETHPARAM_LINK_SPEED)
                        v = up ? l.speedMbps : 0;
                    else
                        v = l.fullDuplex ? 2 : 1;
                }
                PutU32(out, v);
            }
            return 0;
        default:
            break;
    }
    // PHY register n of every port; an adapter without PHY registers has none of them.
    if (id >= qv::ETHPARAM_MII_REGISTER && id < qv::ETHPARAM_MII_REGISTER + 32 && m_options.phy) {
        for (CSimAdapter* port : ports) {
            const uint16_t v = port->ReadPhyRegister(id - qv::ETHPARAM_MII_REGISTER);
            // Low byte first on every machine: a register value of 0x1234 is stored as 34 12, and
            // each port adds two bytes.
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        }
        return 0;
    }
    return qv::QV_E_INVALIDOFFSET;
}

// Takes m_lock itself, so it must not be called with that lock held. Without a PHY it returns
// 0xFFFF.
uint16_t CSimAdapter::ReadPhyRegister(uint32_t reg) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_phy ? m_phy->Read(reg, m_bLinkUp, m_link.speedMbps) : 0xFFFF;
}

void CSimAdapter::WritePhyRegister(uint32_t reg, uint16_t value)
{
    std::lock_guard<std::mutex> g(m_lock);
    // When Write returns false, neither the link settings nor the change counts are touched.
    if (!m_phy || !m_phy->Write(reg, value)) return;
    const auto [speed, full] = m_phy->Resolved(m_link.speedMbps);
    m_forcedLink = SimLinkSettings{speed, full};
    // The new speed and duplex come with a link change report.
    ++m_stats.linkChanges;
    // Event 0 stands for link up and 1 for link down. Without a receiver nothing is queued, though
    // the change is still counted.
    if (m_pReceiver) m_linkEvents.push_back(m_bLinkUp ? 0 : 1);
    CountLinkChangeLocked();
}

std::vector<std::pair<uint32_t, uint16_t>> CSimAdapter::PhyWrites() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_phy ? m_phy->Writes() : std::vector<std::pair<uint32_t, uint16_t>>{};
}

// The caller owns the buffer and passes its capacity in *pcb; on success *pcb becomes the number
// of bytes written. An error from ReadParameter leaves both unchanged.
QvResult CSimAdapter::GetParameter(uint32_t id, uint32_t* pcb, void** ppData, uint32_t index)
{
    if (index != 0) return qv::QV_E_INVALIDGRP;
    if (!pcb || !ppData || !*ppData) return qv::E_POINTER;
    std::vector<uint8_t> value;
    QvResult r = ReadParameter(id, value);
    if (r) return r;
    // A short buffer gets no partial data, only the size it needs: a link speed query with *pcb =
    // 8 fails and sets *pcb to 12.
    if (*pcb < value.size()) {
        *pcb = uint32_t(value.size());
        return qv::QV_E_INVALIDSIZE;
    }
    std::memcpy(*ppData, value.data(), value.size());
    *pcb = uint32_t(value.size());
    return 0;
}

// Locks one port at a time, after this adapter's own lock is released: the port list may contain
// this adapter, and a std::mutex must not be locked twice by one thread.
void CSimAdapter::ApplySpeedSetting(uint32_t portMask, uint32_t code)
{
    std::vector<CSimAdapter*> ports;
    {
        std::lock_guard<std::mutex> g(m_lock);
        ports = PortsLocked();
    }
    // Left empty for a code not listed below, which clears a setting forced earlier.
    std::optional<SimLinkSettings> forced;
    switch (code) {
        case 9:
            forced = SimLinkSettings{10, false};
            break;
        case 10:
            forced = SimLinkSettings{10, true};
            break;
        case 99:
            forced = SimLinkSettings{100, false};
            break;
        case 100:
        // SetParameter passes 0xFFFFFFFF for ETHPARAM_SPEED_100.
        case 0xFFFFFFFF:
            forced = SimLinkSettings{100, true};
            break;
        case 999:
            forced = SimLinkSettings{1000, false};
            break;
        case 1000:
            forced = SimLinkSettings{1000, true};
            break;
        default:
            break;  // auto-negotiation: the negotiated settings again
    }
    // The limit of 32 keeps the shift within the width of the mask.
    for (size_t i = 0; i < ports.size() && i < 32; ++i) {
        if (!(portMask & (1u << i))) continue;
        CSimAdapter& port = *ports[i];
        std::lock_guard<std::mutex> g(port.m_lock);
        port.m_forcedLink = forced;
        ++port.m_stats.speedSettings;
        // A speed setting restarts the link, as a PHY does: a link that is up drops and comes back with
        // the new speed and duplex, so that the stack asks for them again.
        if (!port.m_bLinkUp) continue;
        // Down and up count as two changes, and the events must be queued in that order so the
        // last one says up. m_bLinkUp itself stays true throughout.
        port.m_stats.linkChanges += 2;
        if (port.m_pReceiver) {
            port.m_linkEvents.push_back(1);
            port.m_linkEvents.push_back(0);
        }
        port.CountLinkChangeLocked();
        port.CountLinkChangeLocked();
    }
}

// Each case checks the size before it changes anything. A refused call returns early, so calls
// lists accepted ones only.
QvResult CSimAdapter::SetParameter(uint32_t id, uint32_t cb, const void* pData, uint32_t index)
{
    if (index != 0) return qv::QV_E_INVALIDGRP;
    // A null pointer with cb 0 passes here and is refused by the size tests below.
    if (!pData && cb) return qv::E_POINTER;
    auto need = [&](uint32_t n) { return cb >= n && pData; };
    switch (id) {
        case qv::ETHPARAM_SPEED_SETTING:
        case qv::ETHPARAM_SPEED_100:
            if (!m_options.speedSettings) return qv::QV_E_INVALIDOFFSET;
            if (!need(8)) return qv::QV_E_INVALIDSIZE;
            // Word 0 is the port mask, word 1 the speed code. ETHPARAM_SPEED_100 ignores word 1
            // but still requires all 8 bytes.
            ApplySpeedSetting(GetU32(pData, 0), id == qv::ETHPARAM_SPEED_100 ? 0xFFFFFFFF : GetU32(pData, 4));
            break;
        case qv::ETHPARAM_MULTICAST_ALL:
        case qv::ETHPARAM_PARAM_69:
        case qv::ETHPARAM_PARAM_6A: {
            if (!need(1)) return qv::QV_E_INVALIDSIZE;
            uint8_t v = *static_cast<const uint8_t*>(pData);
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (id == qv::ETHPARAM_MULTICAST_ALL)
                    m_bAllMulticast = v != 0;
                else if (id == qv::ETHPARAM_PARAM_69)
                    m_param69 = v;
                else
                    m_param6A = v;
            }
            // Called after the block above has released m_lock.
            if (id == qv::ETHPARAM_MULTICAST_ALL) NotifyMulticastChanged();
            break;
        }
        case qv::ETHPARAM_ADAPTER_BLOCK:
        case qv::ETHPARAM_TIMING_BLOCK: {
            bool adapterBlock = id == qv::ETHPARAM_ADAPTER_BLOCK;
            uint32_t size = adapterBlock ? sizeof m_adapterBlock : sizeof m_timingBlock;
            // The blocks are replaced whole, so the size must match exactly; the other parameters
            // accept extra bytes.
            if (cb != size || !pData) return qv::QV_E_INVALIDSIZE;
            // This guard ends with the braces of the case. Without them m_lock would still be held
            // when it is locked again below.
            std::lock_guard<std::mutex> g(m_lock);
            std::memcpy(adapterBlock ? m_adapterBlock : m_timingBlock, pData, size);
            break;
        }
        default:
            return qv::QV_E_INVALIDOFFSET;
    }
    std::lock_guard<std::mutex> g(m_lock);
    char text[48];
    std::snprintf(text, sizeof text, "SetParameter(0x%08X)", id);
    calls.push_back(text);
    return 0;
}

}  // namespace sim
