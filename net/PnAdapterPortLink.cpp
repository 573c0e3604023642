// The link path of the adapter ports: speed, duplex and MAU type of each port, from the adapter's
// link parameters, from PHY registers read as adapter parameters, or from the adapter's link speed.
#include "component/PnStack.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "platform/ResultCodes.h"

namespace {
// Refreshes link speed, operational MAU type and auto-negotiation status for one port or for all.
// PnRequestLinkState picks the way: PnReadLinkParameters if the stack's mode flag says the adapter
// has speed parameters, else the PHY state machine if the owner has an MII record and is in Op,
// else a direct register read passed to PnApplyLinkStatus. Both direct ways query port 0's adapter
// on behalf of all ports and store the outcome in each CPnPortEx. The PHY way only marks the ports
// and starts the operation.
constexpr uint32_t kMaxReportedPorts = 3;  // the link parameters carry three ports
constexpr uint32_t kMaxRegisterPorts = 16;
constexpr uint32_t kDuplexHalf = 1;
constexpr int32_t kLinkPollRetryUs = 500000;
constexpr uint8_t kAutonegReported = 0x02;  // status bit 1: the link came from auto-negotiation
constexpr uint16_t kRegisters[4] = {0, 1, 4, 25};

// Visits ports below both the adapter port count and limit. A port number outside that range, or
// one without an object, is skipped silently. fn is a plain function pointer, so callers pass
// lambdas without captures and hand their data over in ctx.
void ForEachPort(CPnAdapterPortOwner& owner, uint16_t port, uint32_t limit,
                 void (*fn)(CPnAdapterPort&, uint32_t, void*), void* ctx)
{
    CPnStack* stack = owner.GetPortStack();
    const uint32_t count = stack ? stack->GetAdapterPortCount() : 0;
    for (uint32_t i = 0; i < count && i < limit; ++i) {
        if (port != kPnAllPorts && port != i) continue;
        if (CPnAdapterPort* p = owner.GetAdapterPortObject(i)) fn(*p, i, ctx);
    }
}
}  // namespace

// Full duplex is coded as the speed itself and half duplex as one less: 100 gives 16, 99 gives 15.
uint16_t PnSpeedCodeToMauType(uint32_t speedCode)
{
    switch (speedCode) {
        case 9:
            return 10;
        case 10:
            return 11;
        case 99:
            return 15;
        case 100:
            return 16;
        case 999:
            return 29;
        case 1000:
            return 30;
        default:
            return 0;
    }
}

void CPnAdapterPortOwner::RequestLinkState(uint16_t port)
{
    PnRequestLinkState(*this, port);
}

void PnRequestLinkState(CPnAdapterPortOwner& owner, uint16_t port)
{
    CPnStack* stack = owner.GetPortStack();
    if (!stack) return;
    const bool speedParams = (stack->m_dwModeFlags & kPnModeAdapterSpeedParams) != 0;
    if (!speedParams && owner.HasMiiRecord() && owner.GetOwnerState() == QV_STATE_OP) {
        // The PHY state machine reads the registers; a running operation leaves the request owed.
        bool running = owner.IsPhyOperationRunning();
        ForEachPort(
            owner, port, kMaxRegisterPorts,
            [](CPnAdapterPort& p, uint32_t, void* ctx) {
                // Operation n is marked by bit n - 1, so operation 3 would be 0x4. The bit is set
                // only while another operation runs; otherwise the operation is started below.
                if (*static_cast<bool*>(ctx)) p.m_wPhyFlags |= 1u << (kPnPhyOpReadLinkStatus - 1);
                p.Port().m_wPortFlags |= kPnPortFlagLinkRequested;
            },
            &running);
        if (!running) owner.StartPhyOperation(kPnPhyOpReadLinkStatus, port);
        return;
    }
    // An adapter that takes speed settings also reports speed and duplex of its ports.
    if (speedParams) {
        PnReadLinkParameters(owner, port);
        return;
    }
    CPnAdapterPort* port0 = owner.GetAdapterPortObject(0);
    const uint32_t count = stack->GetAdapterPortCount();
    if (!port0 || count == 0) return;
    const uint32_t ports = count < kMaxRegisterPorts ? count : kMaxRegisterPorts;
    uint16_t values[4][kMaxRegisterPorts] = {};
    bool all = true;
    for (uint32_t r = 0; r < 4 && all; ++r) {
        uint8_t raw[2 * kMaxRegisterPorts] = {};
        // Each register read returns 16 bits per port, so three ports need 6 bytes.
        uint32_t cb = 2 * ports;
        // One failed or short read ends the loop and discards all four registers, since a mix of
        // read and zeroed values would decode to a wrong link. Every selected port then gets null
        // and falls back to the adapter's link speed.
        all = port0->GetAdapterParameter(qv::ETHPARAM_MII_REGISTER + kRegisters[r], &cb, raw) == 0 && cb >= 2 * ports;
        for (uint32_t i = 0; all && i < ports; ++i) values[r][i] = LoadLe16(raw + 2 * i);
    }
    for (uint32_t i = 0; i < ports; ++i) {
        if (port != kPnAllPorts && port != i) continue;
        CPnAdapterPort* p = owner.GetAdapterPortObject(i);
        if (!p) continue;
        const uint16_t regs[4] = {values[0][i], values[1][i], values[2][i], values[3][i]};
        PnApplyLinkStatus(*p, all ? regs : nullptr);
    }
}

QvResult PnReadLinkParameters(CPnAdapterPortOwner& owner, uint16_t port)
{
    CPnAdapterPort* port0 = owner.GetAdapterPortObject(0);
    if (!port0) return qv::E_POINTER;
    struct Values {
        uint8_t speed[4 * kMaxReportedPorts];
        uint8_t duplex[4 * kMaxReportedPorts];
    } v = {};
    // The sizes go in as capacity and come back as the bytes the adapter filled.
    uint32_t cbSpeed = sizeof v.speed;
    uint32_t cbDuplex = sizeof v.duplex;
    QvResult r = port0->GetAdapterParameter(qv::ETHPARAM_LINK_SPEED, &cbSpeed, v.speed);
    if (r == 0) r = port0->GetAdapterParameter(qv::ETHPARAM_LINK_DUPLEX, &cbDuplex, v.duplex);
    if (r != 0) return r;
    // Only the ports the adapter answered for.
    const uint32_t answered = (cbSpeed < cbDuplex ? cbSpeed : cbDuplex) / 4;
    // The shorter answer sets the limit: 12 bytes of speed and 8 of duplex cover two ports, and
    // the third keeps its old values.
    ForEachPort(
        owner, port, answered < kMaxReportedPorts ? answered : kMaxReportedPorts,
        [](CPnAdapterPort& p, uint32_t i, void* ctx) {
            const auto* values = static_cast<const Values*>(ctx);
            const uint32_t mbps = LoadLe32(values->speed + 4 * i);
            const uint32_t duplex = LoadLe32(values->duplex + 4 * i);
            CPnPortEx& pp = p.Port();
            if (pp.m_wAdjustMauType == 0)
                pp.m_bAutonegStatus |= kAutonegReported;
            else
                pp.m_bAutonegStatus &= uint8_t(~kAutonegReported);
            // Computed in 64 bits and capped, because 10000 Mbit/s is 10^10 and would wrap in 32
            // bits.
            const uint64_t rate = uint64_t(mbps) * 1000000;
            pp.SetLinkSpeed(rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(rate));
            // 100 Mbit/s half duplex becomes code 99 and so MAU type 15. Speed 0 is exempt, as
            // subtracting 1 would wrap.
            const uint32_t code = (duplex == kDuplexHalf && mbps != 0) ? mbps - 1 : mbps;
            const uint16_t mau = PnSpeedCodeToMauType(code);
            pp.SetOperationalMauType(mau);
            // A speed without a known MAU type arms a countdown of 500000 us, which TickLinkPoll
            // runs down; a known type clears it.
            p.m_nLinkPollCountdown = mau == 0 ? kLinkPollRetryUs : 0;
        },
        &v);
    return 0;
}

void PnApplyLinkStatus(CPnAdapterPort& port, const uint16_t* regs)
{
    CPnPortEx& p = port.Port();
    // The bit is cleared in a local copy and returns only if a branch below sets it again, so a
    // stale report cannot survive.
    uint8_t status = uint8_t(p.m_bAutonegStatus & ~kAutonegReported);
    uint16_t mau = 0;
    uint32_t rate = 0;
    bool query = regs == nullptr;
    if (regs) {
        const uint16_t control = regs[0], stat = regs[1], advert = regs[2], phy = regs[3];
        // Status bit 0x0020 says auto-negotiation has completed; the outcome is then taken from
        // register 25, provided its bit 0x8000 is set. Otherwise the adapter is asked.
        if (stat & 0x0020) {
            if (!(phy & 0x8000)) {
                query = true;
            } else {
                // A value of 0x8500, for example, masks to 0x0500 and gives MAU type 16.
                switch (phy & 0x0700) {
                    case 0x0700:
                        mau = 30;
                        break;
                    case 0x0600:
                        mau = 29;
                        break;
                    case 0x0500:
                    case 0x0400:
                        mau = 16;
                        break;
                    case 0x0300:
                        mau = 15;
                        break;
                    case 0x0200:
                        mau = 11;
                        break;
                    case 0x0100:
                        mau = 10;
                        break;
                    default:
                        mau = 0;
                        break;
                }
                // Either bit is enough to set the flag. The other branches leave it as it was.
                if (phy & 0x1010)
                    p.m_wPortFlags |= kPnPortFlagPhyRegister25;
                else
                    p.m_wPortFlags &= ~kPnPortFlagPhyRegister25;
            }
        } else if (control & 0x1000) {
            // Negotiation is enabled but not complete. With link (bit 0x0004) the adapter is asked
            // for the speed; without it MAU type 0 stands.
            if (stat & 0x0004) query = true;
        } else {
            // With negotiation off the control register holds the forced setting: 0x2000 and
            // 0x0040 select the speed, 0x0100 full duplex. 0x2100 is thus 100 Mbit/s full duplex,
            // type 16; both speed bits together give 0.
            switch (control & 0x2140) {
                case 0x0140:
                    mau = 30;
                    break;
                case 0x0040:
                    mau = 29;
                    break;
                case 0x2100:
                    mau = 16;
                    break;
                case 0x2000:
                    mau = 15;
                    break;
                case 0x0100:
                    mau = 11;
                    break;
                case 0x0000:
                    mau = 10;
                    break;
                default:
                    mau = 0;
                    break;
            }
        }
        if (!query) {
            // 0x01E1 advertises 10 and 100 Mbit/s in both duplex modes. A port with an adjusted
            // MAU type never reports auto-negotiation.
            if ((control & 0x1000) && (advert == 0x01E1 || (phy & 0x8000)) && p.m_wAdjustMauType == 0)
                status |= kAutonegReported;
            rate = PnMauTypeBitRate(mau);
        }
    }
    if (query) {
        uint32_t mbps = 0;
        IEthernetAdapter* adapter = port.Adapter();
        if (!adapter || adapter->GetLinkSpeed(&mbps, regs ? 1 : 0) != 0) {
            // With no adapter or no answer, 100 Mbit/s full duplex is assumed so the port still
            // has a usable rate.
            mau = 16;
            rate = 100000000;
        } else {
            const uint64_t r = uint64_t(mbps) * 1000000;
            rate = r > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(r);
            // The speed carries no duplex, so full-duplex types are chosen: 10 gives 11, 1000
            // gives 30, anything else 16.
            mau = mbps == 10 ? 11 : mbps == 1000 ? 30 : 16;
        }
        if (p.m_wAdjustMauType == 0) status |= kAutonegReported;
    }
    p.SetLinkSpeed(rate);
    p.SetOperationalMauType(mau);
    p.m_bAutonegStatus = status;
}
