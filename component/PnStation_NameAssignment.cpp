// The controller's name and IP assignment of one device station: find the device by its NameOfStation
// (or by the alias names of the configured topology), give it its name and IP suite by DCP Set, probe
// the address by ARP, and leave the result code in the low half of m_wStationStatus.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnAssignmentCode.h"
#include "component/PnMakerCodes.h"
#include "component/PnStack.h"
#include "component/PnStackTypes.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/ByteOrder.h"
#include "framework/LogWire.h"
#include "net/PnPort.h"

namespace {

// Values of m_byAssignmentState. The direct way is Start, WaitIdentify, NameFound, ArpProbe,
// IpSet, IpConfirm. The alias way is AliasRound, WaitIdentify, AliasFound, NameSet, and it joins
// the direct way at ArpProbe. Failures lead back to Start.
constexpr uint8_t kStateWaitFirst = kAssignmentStateWaitFirst;
constexpr uint8_t kStateStart = 2;
constexpr uint8_t kStateAliasRound = 3;
constexpr uint8_t kStateWaitIdentify = kAssignmentStateWaitIdentify;
constexpr uint8_t kStateNameFound = 5;
constexpr uint8_t kStateAliasFound = 6;
constexpr uint8_t kStateArpProbe = 7;
constexpr uint8_t kStateArpAnswered = 8;
constexpr uint8_t kStateIpSet = 9;
constexpr uint8_t kStateNameSet = 10;
constexpr uint8_t kStateTerminalCheck = 12;
constexpr uint8_t kStateTerminalAddresses = 13;
constexpr uint8_t kStateIpConfirm = 14;

// Stored in the low 16 bits of m_wStationStatus; the high half belongs to the device status and
// must survive each change.
enum : uint16_t {
    kCodeComplete = 0,
    kCodeBusy = 1,
    kCodeNoDevice = 2,
    kCodeNotOneDevice = 3,
    kCodeConflict = 5,
    kCodeSetFailed = 6,
    kCodeNoCyclicPort = 9,
    kCodeNotOneAlias = 11,
    kCodeAliasIdentity = 12,
};

// All waits are in microseconds. RunNameAssignment loads and reads the countdown but does not
// decrease it itself.
constexpr int32_t kIdentifyWaitUs = 3000000;
constexpr int32_t kAnswerWaitUs = 1000000;
constexpr int32_t kArpWaitUs = 2000000;
constexpr int32_t kIpConfirmWaitUs = 3000000;
// The device takes the address set after it has answered the Set (an independent stack may take a
// while): the probe of the new address goes out this long after the answer and again at this interval
// within the wait, rather than once at the moment of the answer, when the device cannot answer it yet.
constexpr int32_t kIpConfirmFirstProbeUs = 100000;
// Probes fall due 100000, 600000, 1100000 and so on after the answer. The sixth is due at 2600000
// and a seventh would be at 3100000, past the wait of 3000000, so at most six go out.
constexpr int32_t kIpConfirmProbeEveryUs = 500000;
constexpr uint16_t kOperatingKindCyclicPort = 2;
constexpr uint8_t kBlockErrorOperation = 6;

}  // namespace

// Starts the search again from the beginning. The result code in m_wStationStatus stays until a
// later step replaces it. For a controller the MAC address is forgotten too, since the next
// Identify answer supplies it, and the stack is told that the address changed.
void CPnStation::ResetNameAssignment()
{
    m_byAssignmentState = kStateStart;
    m_byDcpState = 0;
    if (IsController()) {
        std::memset(m_abMac, 0, sizeof m_abMac);
        if (m_pStack) m_pStack->StationAddressChanged();
    }
}

// Tells how long the present step can be left alone: INT32_MAX for a station assigned elsewhere,
// and 0 for a step that wants to run now. Steps such as NameFound or ArpProbe also give 0 although
// their countdown is running.
int32_t CPnStation::AssignmentWaitLeftUs() const
{
    // The requester's fields are read only by the waiting states (asked every cycle of every station).
    switch (m_byAssignmentState) {
        case kAssignmentStateElsewhere:
            return INT32_MAX;
        case kStateWaitFirst: {
            const int32_t countdown = m_DcpCtl.m_nRequestCountdown;
            return countdown > 0 ? countdown : 0;
        }
        case kStateWaitIdentify: {
            const int32_t countdown = m_DcpCtl.m_nRequestCountdown;
            // A response ends the wait early: with 2400000 left and one response in, the result is
            // 0.
            return countdown > 0 && m_DcpCtl.ResponseCount() == 0 ? countdown : 0;
        }
        default:
            return 0;
    }
}

// Leaves m_nTopologyCursor on the port it found and does not step past it. The AliasRound step
// moves the cursor on after sending; without that the same port would be found again after every
// timeout.
uint32_t CPnStation::FindNextAliasPort()
{
    CPnStack* stack = m_pStack;
    CPnStation* station0 = stack ? stack->GetStation(0) : nullptr;
    if (!IsController() || !station0 || !(station0->m_wStationFlags & kStationFlagAliasAllowed)) return 0;
    const uint32_t stations = stack->GetStationCount();
    for (; m_ppPortSubmodules && m_nTopologyCursor < m_nPortSubmodules; ++m_nTopologyCursor) {
        const CPnPortSubmodule* ps = m_ppPortSubmodules[m_nTopologyCursor];
        const uint32_t peer = ps ? ps->m_dwConfiguredPeer : 0;
        // A peer word whose station half names no station gives no alias.
        const uint32_t index = peer >> 16;
        // The high half of the peer word is the station index plus one: 0x00030001 leads to
        // GetStation(2). Zero in that half means no station, and a number beyond the station count
        // is passed over.
        if (peer != 0 && index != 0 && index - 1 < stations && stack->GetStation(index - 1)) return 1;
    }
    return 0;
}

void CPnStation::SetPortMulticastAddresses(uint16_t factor)
{
    // The factor is kept even when the checks below end the call without setting an address.
    m_wMulticastFactor = factor;
    if (m_nOperatingKind != 6 && m_nOperatingKind != 7) return;
    CPnCm* cm = m_nCm && m_ppCm ? m_ppCm[0] : nullptr;
    ArEntry* ar = cm && cm->m_nArCount ? cm->m_pArs : nullptr;
    if (!ar || !m_pStack) return;
    const uint32_t ports = m_pStack->GetAdapterPortCount();
    // An AR whose port index is out of range uses port 0.
    CPnPort* port = m_pStack->GetAdapterPort(ar->m_nPortIndex < ports ? ar->m_nPortIndex : 0);
    // Called with the station's own index as factor, this is the index squared. Index 20 gives
    // 400, or 0x190: the input address ends in 01 90 and the output address, one higher, in 01 91.
    // Just the low 12 bits of the number reach the address.
    const uint16_t n = uint16_t(m_nStationIndex * factor);
    auto address = [](uint8_t* mac, uint16_t v) {
        const uint8_t a[6] = {0x03, 0x0E, 0xCF, 0x00, uint8_t((v >> 8) & 0x0F), uint8_t(v)};
        const bool changed = std::memcmp(mac, a, 6) != 0;
        std::memcpy(mac, a, 6);
        return changed;
    };
    bool changed = false;
    if (ar->m_pInputCrs && ar->m_nInputCrCount) changed = address(ar->m_pInputCrs->m_abMulticastMac, n);
    if (ar->m_pOutputCrs && ar->m_nOutputCrCount) address(ar->m_pOutputCrs->m_abMulticastMac, uint16_t(n + 1));
    // The port's receive filter needs the new input address, and just when it differs from the one
    // before. The output address takes no part in this.
    if (changed && port && ar->m_pInputCrs) port->SetMulticastFilter(ar->m_pInputCrs->m_abMulticastMac, 0, 1);
}

// The step of a named device (every cycle): the result code from the device status.
void CPnStation::StepAssignmentComplete()
{
    m_byDcpState = kPnDcpStateNameAndAddress;
    // Once the assignment is complete, a later conflict or refusal is logged anew.
    m_wStationFlags &= uint16_t(~(kStationFlagConflictLogged | kStationFlagRefusalLogged));
    m_wStationStatus = (m_wStationStatus & 0xFFFF0000u) | PnAssignmentCompleteCode(uint16_t(m_wStationStatus >> 16));
}

// Carries out one step per call. A step that changes m_byAssignmentState returns, and the new
// state is handled by the next call, so a run is spread over many cycles. Without a stack or
// source MAC nothing happens.
void CPnStation::RunNameAssignment(const uint8_t* sourceMac)
{
    CPnStack* stack = m_pStack;
    if (!stack || !sourceMac) return;
    int32_t& countdown = m_DcpCtl.m_nRequestCountdown;
    // Taken at entry: the steps compare with the code of the previous call, whatever setCode
    // writes meanwhile.
    const uint16_t code = uint16_t(m_wStationStatus);
    auto setCode = [this](uint16_t c) { m_wStationStatus = (m_wStationStatus & 0xFFFF0000u) | c; };
    // A complete assignment (every cycle of a named device) does not look at the requester's answers.
    const uint16_t responses = m_byAssignmentState == kAssignmentStateComplete ? 0 : m_DcpCtl.ResponseCount();
    // Entry 0 is bound even when no response has come in; the steps act on it just when responses
    // is 1.
    const DcpResponseEntry& first = m_DcpCtl.Entry(0);
    // Operating kinds 5 to 7 in a synchronised stack pass through the terminal steps first; the
    // others are complete at once.
    auto finish = [&]() {
        const bool terminal = HasOperatingKind5To7() && (stack->m_dwModeFlags & kPnModeSynchronised);
        m_byAssignmentState = terminal ? kStateTerminalCheck : kAssignmentStateComplete;
    };
    // The earlier ARP results are cleared before the request goes out, otherwise an old answer
    // would be taken for an answer to this probe.
    auto probe = [&](int32_t wait) {
        m_nArpChanges = 0;
        std::memset(m_abArpLastMac, 0, sizeof m_abArpLastMac);
        SendArpRequest(sourceMac, GetIpAddress());
        countdown = wait;
    };
    // Asked only by the steps that log.
    auto source = [stack] {
        const char* name = stack->GetLogSourceName();
        return name ? name : "";
    };

    switch (m_byAssignmentState) {
        case kStateWaitFirst: {
            if (countdown <= 0) {
                m_byAssignmentState = kStateStart;
                m_wStationFlags &= uint16_t(~(kStationFlagConflictLogged | kStationFlagRefusalLogged));
            }
            bool elsewhere = false;
            for (uint16_t i = 0; m_ppCm && i < m_nCm; ++i)
                if (m_ppCm[i] && (m_ppCm[i]->m_nStartupState || m_ppCm[i]->m_nDeviceAccessState)) elsewhere = true;
            // One CM with a startup or device access state takes the assignment away from this
            // station and from stations 1 to count - 2. With a count of 5 these are 1, 2 and 3;
            // the loop leaves station 0 and the last one alone. This also overrides a Start set
            // just above.
            if (elsewhere) {
                const uint32_t count = stack->GetStationCount();
                m_byAssignmentState = kAssignmentStateElsewhere;
                for (uint32_t s = 1; s + 1 < count; ++s)
                    if (CPnStation* st = stack->GetStation(s)) st->m_byAssignmentState = kAssignmentStateElsewhere;
            }
            return;
        }
        case kAssignmentStateElsewhere:
            return;
        case kStateStart: {
            // On hardware ports this kind of station has to wait until port 0 is cyclically
            // active. The state stays Start, so the check is repeated at each call.
            if ((stack->m_dwModeFlags & kPnModeHardwarePorts) && m_nOperatingKind == kOperatingKindCyclicPort) {
                CPnPort* port = stack->GetAdapterPort(0);
                if (!port || !port->IsCyclicActive(1)) {
                    setCode(kCodeNoCyclicPort);
                    return;
                }
                setCode(kCodeBusy);
            }
            // Limits how many stations begin a search together: with a pace of 2, marks 0, 1 and 2
            // still pass and a mark of 3 waits.
            if (stack->m_wAssignmentMark > stack->m_nAssignmentPace) return;
            // Old responses have to go before the Identify is sent, since WaitIdentify counts
            // whatever is in the list.
            m_DcpCtl.ClearResponses();
            m_wStationFlags &= uint16_t(~kStationFlagAliasRound);
            m_bArpProbePending = 0;
            m_byDcpState = 0;
            m_nTopologyCursor = 0;
            SendDcpIdentify(sourceMac, nullptr, kDcpFlagName, 1);
            countdown = kIdentifyWaitUs;
            m_byAssignmentState = kStateWaitIdentify;
            ++stack->m_wAssignmentMark;
            return;
        }
        case kStateAliasRound:
            // WaitIdentify serves both searches and tells by this flag whether an answer leads to
            // AliasFound or NameFound.
            m_wStationFlags |= kStationFlagAliasRound;
            m_DcpCtl.m_wAliasVendorId = m_DcpCtl.m_wAliasDeviceId = 0;
            SendDcpIdentify(sourceMac, nullptr, kDcpFlagAlias, 1);
            ++m_nTopologyCursor;
            countdown = kIdentifyWaitUs;
            m_byAssignmentState = kStateWaitIdentify;
            return;
        case kStateWaitIdentify:
            // No answer in time: the next configured peer is tried by alias, and when none is left
            // the search starts over with code 2.
            if (countdown <= 0) {
                if (FindNextAliasPort()) {
                    m_byAssignmentState = kStateAliasRound;
                } else {
                    m_byAssignmentState = kStateStart;
                    setCode(kCodeNoDevice);
                }
            } else if (responses > 0) {
                m_byAssignmentState = (m_wStationFlags & kStationFlagAliasRound) ? kStateAliasFound : kStateNameFound;
                if (code == kCodeNoDevice) setCode(kCodeBusy);
                // The first answer does not end the collecting. Up to one more second is left for
                // others, so that a name used twice is noticed: 2700000 left becomes 1000000,
                // while 400000 stays.
                if (countdown > kAnswerWaitUs) countdown = kAnswerWaitUs;
            }
            return;
        case kStateNameFound: {
            if (countdown > 0) return;
            // Two devices with the same name give two responses. Neither MAC is taken then, and
            // the search starts again.
            if (responses != 1) {
                m_byAssignmentState = kStateStart;
                setCode(kCodeNotOneDevice);
                return;
            }
            std::memcpy(m_abMac, first.abMac, 6);
            if (m_pStack) m_pStack->StationAddressChanged();
            // Decides whether the address is checked and set here. Stations with the Addressed
            // flag go on to ARP just in their ARP phase, and so do Rsi stations whose device is
            // not recognised as the maker's; the rest always do.
            bool arp = true;
            if (m_wStationFlags3 & kStationFlags3Addressed) {
                arp = (m_wStationFlags2 & kStationFlags2ArpPhase) != 0;
            } else if (m_wStationFlags2 & kStationFlags2Rsi) {
                // The device counts as the maker's when it reported its ids, the vendor id
                // matches, and it reported no instance.
                const bool maker = (first.dwPresence & kDcpPresenceDeviceId) &&
                                   LoadBe16(first.abVendorDevice) == kPnMakerVendorId &&
                                   !(first.dwPresence & kDcpPresenceInstance);
                if (maker) {
                    m_wStationFlags |= kStationFlagStackClockTimes;
                } else {
                    m_wStationFlags &= uint16_t(~kStationFlagStackClockTimes);
                    arp = (m_wStationFlags2 & kStationFlags2ArpPhase) != 0;
                }
            }
            // Without the ARP step no DCP Set of the address is sent either; the name match alone
            // is enough.
            if (!arp) {
                finish();
                return;
            }
            probe(kArpWaitUs);
            if (code == kCodeNotOneDevice) setCode(kCodeBusy);
            m_byAssignmentState = kStateArpProbe;
            return;
        }
        case kStateAliasFound: {
            if (countdown > 0) return;
            if (responses != 1) {
                m_byAssignmentState = kStateStart;
                setCode(kCodeNotOneAlias);
                return;
            }
            std::memcpy(m_abMac, first.abMac, 6);
            if (m_pStack) m_pStack->StationAddressChanged();
            const uint16_t vendor = m_DcpCtl.m_wAliasVendorId, device = m_DcpCtl.m_wAliasDeviceId;
            // Both ids were zeroed before the alias request, so zeros mean that none were reported
            // and the device is accepted. Reported ids must both match the configured ones before
            // the device is given the name.
            if ((vendor == 0 && device == 0) || (vendor == m_wVendorId && device == m_wDeviceId)) {
                SendDcpSet(sourceMac, nullptr, kDcpFlagName, 1);
                countdown = kAnswerWaitUs;
                m_byAssignmentState = kStateNameSet;
            } else {
                m_byAssignmentState = kStateStart;
                setCode(kCodeAliasIdentity);
            }
            return;
        }
        case kStateArpProbe:
            // Silence for the whole wait means that nobody uses the address, so it can be set.
            if (countdown <= 0) {
                m_bArpProbePending = 0;
                SendDcpSet(sourceMac, nullptr, kDcpFlagIp, 0);
                countdown = kAnswerWaitUs;
                m_byAssignmentState = kStateIpSet;
            } else if (m_nArpChanges > 0) {
                m_byAssignmentState = kStateArpAnswered;
            }
            return;
        case kStateArpAnswered: {
            // The rest of the probe time is waited out even after an answer, so that a second
            // owner of the address can show itself.
            if (countdown > 0) return;
            m_bArpProbePending = 0;
            if (m_nArpChanges == 1 && std::memcmp(m_abArpLastMac, m_abMac, 6) == 0) {
                // Eight bytes are compared, the IP address and the subnet mask; the gateway is not
                // part of the check.
                const bool hasAddress = std::memcmp(first.abIp, m_IpSuite + 4, 8) == 0;
                if (responses != 1 || hasAddress)
                    finish();
                else
                    m_byAssignmentState = kStateArpProbe;  // countdown out: the address is set next
                return;
            }
            // The search repeats after a conflict. The flag keeps the warning to one until a
            // completed assignment or the end of the first wait clears it.
            if (!(m_wStationFlags & kStationFlagConflictLogged)) {
                const uint8_t* ip = m_IpSuite + 4;
                stack->Log(kLogLevelWarning,
                           "%s: Profinet IO -> IP Adress conflict (ARP) at device %s - IP %d.%d.%d.%d is used!", source(),
                           m_Texts.szNameOfStation, ip[0], ip[1], ip[2], ip[3]);
                m_wStationFlags |= kStationFlagConflictLogged;
            }
            setCode(kCodeConflict);
            m_byAssignmentState = kStateStart;
            return;
        }
        case kStateIpSet:
            // A response that came in is judged before the countdown.
            if (responses == 1) {
                // A refused Set gives code 6 and a new search whatever the reason; the block error
                // just decides whether the OPERATION mode warning is logged.
                if (first.wErrorWord != 0) {
                    setCode(kCodeSetFailed);
                    m_byAssignmentState = kStateStart;
                    if (first.bBlockError == kBlockErrorOperation && !(m_wStationFlags & kStationFlagRefusalLogged)) {
                        stack->Log(kLogLevelWarning,
                                   "%s: Profinet IO -> Device %s is in OPERATION mode -> IP set is not possible!",
                                   source(), m_Texts.szNameOfStation);
                        m_wStationFlags |= kStationFlagRefusalLogged;
                    }
                    return;
                }
                // The ARP results are cleared here, so what IpConfirm counts arrived after the
                // device acknowledged the Set.
                m_bArpProbePending = 0;
                m_nArpChanges = 0;
                std::memset(m_abArpLastMac, 0, sizeof m_abArpLastMac);
                m_byConfirmProbes = 0;
                countdown = kIpConfirmWaitUs;
                m_byAssignmentState = kStateIpConfirm;
            } else if (responses > 1 || countdown <= 0) {
                m_byAssignmentState = kStateStart;
                setCode(kCodeSetFailed);
            }
            return;
        case kStateNameSet:
            // With its new name accepted, the device joins the direct way at the ARP probe.
            if (responses == 1 && first.wErrorWord == 0) {
                probe(kArpWaitUs);
                m_byAssignmentState = kStateArpProbe;
                setCode(kCodeBusy);
            } else if (responses >= 1 || countdown <= 0) {
                m_byAssignmentState = kStateStart;
                setCode(kCodeSetFailed);
            }
            return;
        case kAssignmentStateComplete:
            StepAssignmentComplete();
            return;
        case kStateTerminalCheck: {
            QvResult last = 0;
            uint32_t value = 0;
            if (stack->HasTerminalFrameService()) last = stack->TerminalFrameOp6(nullptr, 0, 38, 0xFFFF, 1);
            if (stack->HasTerminalNameService()) last = stack->TerminalNameOp5(&value, sizeof value, 0, 0);
            // With neither service present both values are still 0, and the step goes on to the
            // multicast addresses.
            m_byAssignmentState = value == 0 && last == 0 ? kStateTerminalAddresses : kAssignmentStateComplete;
            return;
        }
        case kStateTerminalAddresses:
            if (stack->HasTerminalNameService()) return;
            SetPortMulticastAddresses(m_nStationIndex);
            m_byAssignmentState = kAssignmentStateComplete;
            return;
        case kStateIpConfirm:
            if (m_nArpChanges > 0) {
                finish();
                // A failure code from an earlier try is lifted once the address answers; other
                // codes are left to the complete step.
                if (code == kCodeSetFailed) setCode(kCodeBusy);
            } else if (countdown <= 0) {
                m_byAssignmentState = kStateStart;
                setCode(kCodeSetFailed);
            } else if (kIpConfirmWaitUs - countdown >=
                       kIpConfirmFirstProbeUs + m_byConfirmProbes * kIpConfirmProbeEveryUs) {
                SendArpRequest(sourceMac, GetIpAddress());
                ++m_byConfirmProbes;
            }
            return;
        default:
            return;
    }
}
