// The port's own LLDP frame and its state machine: the frame built from the station's identity and the
// port's values, sent every 5 s (or handed to the host where the hardware does LLDP), and neighbours
// whose time to live has run out removed.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "net/PnLldpTlv.h"
#include "net/PnPort.h"

using namespace lldp;

namespace {

constexpr uint8_t kLldpMulticast[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
constexpr uint16_t kEtherTypeLldp = 0x88CC;
// Four send periods of 5 s (kResendUs), so that a single lost frame does not make a neighbour drop
// this port.
constexpr uint16_t kTtlSeconds = 20;
constexpr uint8_t kChassisSubtypeMac = 4;
constexpr uint8_t kIdSubtypeLocal = 7;
constexpr uint8_t kMgmtOid[8] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xC0, 0x6E};
constexpr uint32_t kNameOfDeviceMode = 1;
constexpr int32_t kResendUs = 5000000;
constexpr uint32_t kPeriodValidBit = 0x80000000;
// One unit of m_wSendClockFactor in nanoseconds: a factor of 32 gives 32 * 31250 = 1,000,000 ns, a
// period of 1 ms.
constexpr uint32_t kSendClockUnitNs = 31250;
constexpr uint32_t kFrameCapacity = 1518;
// Host port requests of the hardware LLDP.
constexpr uint32_t kHostRequestCableDelayOffset = 6;
constexpr uint32_t kHostRequestFrame = 11;
constexpr uint32_t kHostRequestHardwareLldp = 13;
// Terminal name kinds of the subtypes 9, 11 and 12.
constexpr struct {
    uint8_t subtype;
    uint32_t kind;
} kTerminalNames[] = {{9, 2}, {11, 1}, {12, 3}};
constexpr uint16_t kTlvSetDelay = 0x01;
constexpr uint16_t kTlvSetPortStatus = 0x02;
constexpr uint16_t kTlvSetAlias = 0x04;
constexpr uint16_t kTlvSetPtcp = 0x10;

// The search stops at cbField, so a text that fills its field without a terminating zero is not
// read past the field.
size_t TextLength(const char* text, size_t cbField)
{
    return strnlen(text, cbField);
}

}  // namespace

// Gives a pointer into the station's own texts, not a copy, so it holds only as long as the
// station does. An empty system name falls back to the default name stem; when that is empty too,
// the length is 0.
void PnLldpSystemName(const CPnStation& s, const char** pText, size_t* pcb)
{
    const PnIdentityTexts& t = s.m_Texts;
    *pText = t.szSysName;
    *pcb = TextLength(t.szSysName, sizeof t.szSysName - 1);
    if (*pcb == 0) {
        *pText = t.szDefaultNameStem;
        *pcb = TextLength(t.szDefaultNameStem, sizeof t.szDefaultNameStem - 1);
    }
}

bool PnLldpNameOfDeviceMode(const CPnStack* pStack)
{
    return pStack && pStack->m_dwMultipleInterfaceMode == kNameOfDeviceMode;
}

// The UUID in the stack's MRP domain record goes before the one kept in the port. The result
// points into one of the two, and BuildLldpFrame copies its 16 bytes at once.
const uint8_t* CPnPort::MrpDomainUuid() const
{
    if (m_pStack && m_pStack->m_pMrpDomain)
        return reinterpret_cast<const uint8_t*>(m_pStack->m_pMrpDomain) + kPnMrpRecordUuidOffset;
    return m_abMrpDomainUuid;
}

// The time domain the port belongs to, when its entry is in use: number, UUID and the master identity
// seen from this port (the first when the port is the entry's own, else the second).
void CPnPort::PutTimeDomain(CBoundedWriter& w) const
{
    // m_pStack is used untested here; BuildLldpFrame has checked it before the call. A number of 2
    // or more names no entry, and the frame then goes without this TLV.
    const uint16_t n = m_wTimeDomainNumber;
    if (n >= 2) return;
    const uint8_t* e = m_pStack->m_aTimeDomains[n];
    static const uint8_t kNil[16] = {};
    // A nil UUID marks an entry that is not in use. This has to be known before the TLV header is
    // written, because the header already announces the body's length.
    if (std::memcmp(e + 16, kNil, 16) == 0) return;
    const uint16_t portWord = LoadLe16(e + CPnStack::kTimeDomainPortWordAt);
    PutOrganisational(w, kOuiProfinet, kPnTimeDomain, kPnTimeDomainLength);
    w.Be16(LoadLe16(e));
    w.Bytes(e + 16, 16);
    w.Bytes(e + CPnStack::kTimeDomainIdentityAt[portWord == m_nPortIndex ? 0 : 1], 8);
}

// Builds the frame in a local buffer and replaces the kept one only when the whole frame was
// written. Beside the bytes it notes where the changeable TLV bodies start, so that other methods
// can patch an address or a delay in place without a new build. Without a stack, a station 0 or
// the port's own station it changes nothing.
void CPnPort::BuildLldpFrame()
{
    if (!m_pStack || !m_pStack->GetStation(0) || !m_pStation) return;
    const CPnStation& station = *m_pStation;
    const PnIdentityTexts& texts = station.m_Texts;
    uint8_t f[kFrameCapacity];
    CBoundedWriter w(f, sizeof f);
    // An offset of 0 means that the TLV is not in the frame. No TLV body can start there, since
    // the Ethernet header comes first.
    uint16_t mgmtAt = 0, delayAt = 0, portStatusAt = 0, mrpAt = 0, ptcpAt = 0;
    const bool nameOfDevice = PnLldpNameOfDeviceMode(m_pStack);
    const size_t cbName = TextLength(texts.szNameOfStation, sizeof texts.szNameOfStation - 1);

    w.Bytes(kLldpMulticast, 6);
    w.Bytes(m_abPortMac, 6);
    w.Be16(kEtherTypeLldp);

    // In this mode the chassis ID carries the identity record and the station name moves into the
    // port ID below. Otherwise the station name is the chassis ID, or the station's MAC address
    // while it has no name.
    if (nameOfDevice) {
        PnIdentityRecord identity;
        station.FillIdentityRecord(&identity);
        PutHeader(w, kTlvChassisId, uint16_t(1 + sizeof identity));
        w.U8(kIdSubtypeLocal);
        w.Bytes(&identity, sizeof identity);
    } else if (cbName) {
        PutHeader(w, kTlvChassisId, uint16_t(1 + cbName));
        w.U8(kIdSubtypeLocal);
        w.Bytes(texts.szNameOfStation, cbName);
    } else {
        PutHeader(w, kTlvChassisId, 7);
        w.U8(kChassisSubtypeMac);
        w.Bytes(station.m_abMac, 6);
    }

    const uint16_t cbPortName = m_pPortName ? m_cbPortName : 0;
    // The length counts the subtype byte too. With "port-001" and a station name of 5 characters
    // it is 1 + 8 = 9, or 1 + 8 + 1 + 5 = 15 when the name follows behind a dot.
    PutHeader(w, kTlvPortId, uint16_t(1 + cbPortName + (nameOfDevice ? 1 + cbName : 0)));
    w.U8(kIdSubtypeLocal);
    w.Bytes(m_pPortName, cbPortName);
    if (nameOfDevice) {
        w.U8('.');
        w.Bytes(texts.szNameOfStation, cbName);
    }

    PutHeader(w, kTlvTtl, 2);
    w.Be16(kTtlSeconds);

    // The 20 bytes are the string length (1), subtype (1), address (4), interface subtype (1),
    // interface number (4), OID length (1) and OID (8). A change to one of these fields has to
    // change this number too.
    PutHeader(w, kTlvManagement, 20);
    // The address string length counts the subtype byte and the 4 address bytes.
    w.U8(5);
    w.U8(1);  // IPv4
    mgmtAt = uint16_t(w.Offset());
    w.Bytes(station.m_IpSuite + 4, 4);
    w.U8(2);  // ifIndex
    w.Be32(kMgmtIfIndex);
    w.U8(sizeof kMgmtOid);
    w.Bytes(kMgmtOid, sizeof kMgmtOid);

    const char* sysName = nullptr;
    size_t cbSysName = 0;
    PnLldpSystemName(station, &sysName, &cbSysName);
    if (cbSysName > 255) cbSysName = 255;
    PutHeader(w, kTlvPortDescription, uint16_t(cbSysName + 3 + cbPortName));
    w.Bytes(sysName, cbSysName);
    w.Bytes(" - ", 3);
    w.Bytes(m_pPortName, cbPortName);
    PutHeader(w, kTlvSystemName, uint16_t(cbSysName));
    w.Bytes(sysName, cbSysName);
    const size_t cbDescription = TextLength(texts.szSystemDescription, sizeof texts.szSystemDescription - 1);
    PutHeader(w, kTlvSystemDescription, uint16_t(cbDescription));
    w.Bytes(texts.szSystemDescription, cbDescription);

    const bool hardwarePorts = (m_pStack->m_dwModeFlags & kPnModeHardwarePorts) != 0;
    if (hardwarePorts || m_pStack->HasInfoObject()) {
        PutOrganisational(w, kOuiProfinet, kPnDelay, kPnDelayLength);
        // Five 32-bit values start here: local receive delay at +0, remote at +4, local transmit
        // delay at +8, remote at +12, cable delay at +16. The remote ones go out as 0 until
        // ReceiveLldp copies in what the peer reports.
        delayAt = uint16_t(w.Offset());
        w.Be32(m_dwRxDelayLocal);
        w.Be32(0);
        w.Be32(m_dwTxDelayLocal);
        w.Be32(0);
        w.Be32(m_dwCableDelay);
    }

    PutOrganisational(w, kOuiProfinet, kPnPortStatus, kPnPortStatusLength);
    portStatusAt = uint16_t(w.Offset());
    w.Be16(0);
    // A big-endian write would swap the value a second time. The run state 0x0004 is held as
    // 0x0400, and the little-endian write puts 00 04 on the wire.
    w.Le16(m_wRtClass3PortStatus);  // kept in wire order

    if (m_pStack->m_nMrpRole) {
        PutOrganisational(w, kOuiProfinet, kPnMrp, kPnMrpLength);
        mrpAt = uint16_t(w.Offset());
        w.Bytes(MrpDomainUuid(), 16);
        w.Be16(0);
    }

    if (hardwarePorts) {
        PutOrganisational(w, kOuiProfinet, kPnPtcp, kPnPtcpLength);
        ptcpAt = uint16_t(w.Offset());
        w.Bytes(m_pStack->m_abSyncMasterMac, 6);
        w.Bytes(m_pStack->m_abSubdomainUuid, 16);
        w.Bytes(m_pStack->m_abIrDataUuid, 16);
        const uint16_t factor = m_pStack->m_wSendClockFactor;
        // The top bit marks the period as valid. A factor of 32 gives 1,000,000 ns, sent as
        // 0x800F4240; a factor of 0 sends a plain 0 without the bit.
        w.Be32(factor ? (uint32_t(factor) * kSendClockUnitNs) | kPeriodValidBit : 0);
        for (uint32_t k = 0; k < 3; ++k)
            w.Be32((m_bIrPeriodFlags & (1u << k)) ? m_adwIrPeriodBegin[k] | kPeriodValidBit : 0);
    }

    PutOrganisational(w, kOuiProfinet, kPnChassisMac, kPnChassisMacLength);
    w.Bytes(station.m_abMac, 6);

    if (m_pStack->HasTerminalNameService()) {
        for (const auto& name : kTerminalNames) {
            uint8_t value[16] = {};
            static const uint8_t kZero[16] = {};
            // A failed request and a name of zeros are treated alike: the TLV is left out.
            if (m_pStack->TerminalNameOp8(value, sizeof value, 1, name.kind, m_nPortIndex, 0, 0) != 0 ||
                std::memcmp(value, kZero, sizeof value) == 0)
                continue;
            PutOrganisational(w, kOuiProfinet, name.subtype, 20);
            w.Bytes(value, sizeof value);
        }
    }

    PutTimeDomain(w);

    PutOrganisational(w, kOuiIeee8023, k8023MacPhy, k8023MacPhyLength);
    w.U8(m_bAutonegStatus);
    w.Be16(m_wAutonegAdvertisedCap);
    w.Be16(m_wOperationalMauType);

    PutHeader(w, kTlvEnd, 0);
    // The writer is asked once, after the last write. If the frame did not fit, the earlier frame
    // and its offsets stay in use.
    if (w.Failed()) return;

    const uint16_t cb = uint16_t(w.Offset());
    // The buffer is kept while the size stays the same. When it changes and the new allocation
    // fails, the port has no frame, which is why the users of m_pLldpFrame test it first.
    if (m_pLldpFrame && cb != m_cbLldpFrame) {
        FreeStackBuffer(&m_pLldpFrame);
        m_cbLldpFrame = 0;
    }
    if (!m_pLldpFrame) {
        m_pLldpFrame = static_cast<uint8_t*>(m_pStack->AllocMessage(cb));
        if (!m_pLldpFrame) return;
    }
    std::memcpy(m_pLldpFrame, f, cb);
    m_cbLldpFrame = cb;
    // The offsets are stored only now, together with the bytes they describe, so a build that
    // ended early cannot pair new offsets with an old frame.
    m_nLldpMgmtAddressAt = mgmtAt;
    m_nLldpDelayAt = delayAt;
    m_nLldpPortStatusAt = portStatusAt;
    m_nLldpMrpAt = mrpAt;
    m_nLldpPtcpAt = ptcpAt;
    // The alias TLV is never sent.
    m_wLldpTlvSet = uint16_t((m_wLldpTlvSet & ~kTlvSetAlias) | kTlvSetDelay | kTlvSetPortStatus | kTlvSetPtcp);
}

// Needs a stack and a built frame, both tested by RunLldp.
void CPnPort::SendLldpFrame()
{
    QvResult r;
    if (m_pStack->m_dwModeFlags & kPnModeHardwarePorts) {
        // The frame is scheduled one cycle ahead on the adapter's nanosecond clock: a cycle of
        // 1000 µs adds 1,000,000 ns.
        const uint64_t at = GetAdapterTime() + uint64_t(m_pStack->m_nCycleTimeUs) * 1000u;
        m_qwLastLldpSendTime = at;
        if (m_bDeferredPtcpArmed) m_qwDeferredPtcpDeadline = at;
        r = SendPreparedFrame(m_pLldpFrame, m_cbLldpFrame, at, 0);
    } else {
        r = SendFrame(m_pLldpFrame, m_cbLldpFrame, 0);
    }
    if (r == 0) {
        ++m_Statistics.dwLldpSent;
        m_qwOctetsOut += m_cbLldpFrame;
    } else {
        ++m_Statistics.dwSendFailures;
    }
    // The countdown restarts after a failure as well, so a failed frame is not tried again on the
    // very next call but one period later.
    m_nLldpCountdown = kResendUs;
}

void CPnPort::UpdateLldpManagementAddress(const uint8_t* address)
{
    // The address is patched only if the frame holds a management TLV and its 4 bytes lie wholly
    // inside the frame.
    if (!m_pStack || !m_pLldpFrame || m_nLldpMgmtAddressAt == 0 || uint32_t(m_nLldpMgmtAddressAt) + 4 > m_cbLldpFrame)
        return;
    uint8_t* at = m_pLldpFrame + m_nLldpMgmtAddressAt;
    if (std::memcmp(at, address, 4) == 0) return;
    std::memcpy(at, address, 4);
    // Neighbours learn the new address with the next frame, not up to 5 s later.
    m_nLldpCountdown = 0;
    // Where the hardware sends, the countdown has no effect because RunLldp sends nothing itself,
    // so the changed frame has to be handed over again.
    if (m_wPortFlags & kPnPortFlagHardwareLldp)
        m_pStack->TerminalFrameOp6(m_pLldpFrame, m_cbLldpFrame, kHostRequestFrame, m_nPortIndex, 1);
}

// One step of the state machine for each call: set-up, build, then sending, which stays until
// cyclic operation takes it to off. A state whose conditions are not met is left as it is and
// tried again on the next call.
void CPnPort::RunLldp()
{
    if (!m_pStack) return;
    switch (m_nLldpState) {
        case kPnLldpSetUp: {
            BuildPortTexts();
            for (uint16_t i = 0; i < 4; ++i) RemoveNeighbour(i, 0);
            // A result of 0 means that the hardware does LLDP for this port. The flag is set or
            // cleared on each set-up, so an earlier answer does not linger.
            if (m_pStack->TerminalFrameOp6(nullptr, 0, kHostRequestHardwareLldp, m_nPortIndex, 1) == 0)
                m_wPortFlags |= kPnPortFlagHardwareLldp;
            else
                m_wPortFlags &= uint16_t(~kPnPortFlagHardwareLldp);
            if (m_pPortName && m_pPortDescription) m_nLldpState = kPnLldpBuild;
            return;
        }
        case kPnLldpBuild: {
            if ((m_pStack->m_dwExtraFlags & kPnExtraNoLldp) ||
                !(m_pStack->m_dwModeFlags & (kPnModeHardware | kPnModeStartUpCompleted)) || !m_pStation)
                return;
            BuildLldpFrame();
            m_nLldpState = kPnLldpSending;
            m_nLldpCountdown = 0;
            if ((m_wPortFlags & kPnPortFlagHardwareLldp) && m_pLldpFrame) {
                m_pStack->TerminalFrameOp6(m_pLldpFrame, m_cbLldpFrame, kHostRequestFrame, m_nPortIndex, 1);
                if (m_nLldpDelayAt) {
                    uint8_t offset[4];
                    // The hardware is told where the cable delay lies in the frame: the fifth
                    // 32-bit value of the delay TLV, 16 bytes behind its start.
                    StoreLe32(offset, uint32_t(m_nLldpDelayAt) + 16);
                    m_pStack->TerminalFrameOp6(offset, sizeof offset, kHostRequestCableDelayOffset, m_nPortIndex, 1);
                }
            }
            return;
        }
        case kPnLldpSending: {
            if (m_wPortFlags & kPnPortFlagHardwareLldp) return;
            // The frame is tested because the build state moves on to sending even when no frame
            // could be built.
            if (GetLinkState() == kPnLinkUp && m_nLldpCountdown <= 0 && m_pLldpFrame && !(m_dwPeerToPeerBoundary & 1)) {
                // In cyclic operation the frame is not sent from here. The flush bit records that
                // it is due, and the off state keeps this method from asking again.
                if (IsCyclicActive(0)) {
                    m_bPendingFlush |= kPnFlushLldp;
                    m_nLldpState = kPnLldpOff;
                } else {
                    SendLldpFrame();
                }
            }
            RemoveAgedNeighbours();
            return;
        }
        default:
            return;
    }
}

void CPnPort::RemoveAgedNeighbours()
{
    // Only written records whose time is up are looked at: the records themselves stay unread while
    // every neighbour lives.
    for (uint16_t i = 0; i < 4; ++i) {
        // A record that was written but has time left is skipped, and so is one that was not
        // written, whatever its countdown says.
        if (!(m_byNeighbourWritten & (1u << i)) || m_anNeighbourTtl[i] > 0) continue;
        const PnPortNeighbour& n = m_aNeighbours[i];
        // A record whose texts could not be kept still ages.
        if (n.InUse() || n.HasId(PnPortNeighbour::kChassisId) || n.HasId(PnPortNeighbour::kPortId)) {
            // Counted where the delete is (a record that was taken in) and its time ran out: a peer's
            // shutdown frame is a delete, not an ageout.
            const bool counted = (n.InUse() || n.dwId != 0) && !(m_byLldpGoodbye & (1u << i));
            // The decision to count was taken above because it reads the record, which this call
            // removes.
            RemoveNeighbour(i, 1);
            if (counted) {
                ++m_nLldpAgeouts;
                if (m_pStack) ++m_pStack->m_nLldpAgeouts;
            }
        }
    }
}
