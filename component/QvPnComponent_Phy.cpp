// PHY management through the MII record: the speed settings a port's AdjustMAUType asks for, and the
// state machine that reads and writes PHY registers one access per cycle. An access the PHY does not
// finish, or answers for another register again and again, is given up so that the port does not stay
// closed to the stack.
#include <cstring>
#include "component/PnMakerCodes.h"
#include "component/QvPnComponent.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "net/PnPort.h"
#include "platform/EthernetAdapter.h"

namespace {
constexpr uint32_t kLogWarning = 18;
// MII record fields.
constexpr uint32_t kMiiBusy = 0;
constexpr uint32_t kMiiCommand = 1;
constexpr uint32_t kMiiAddress = 2;
constexpr uint32_t kMiiRegister = 3;
constexpr uint32_t kMiiWriteData = 4;
constexpr uint32_t kMiiReadData = 6;
constexpr uint8_t kMiiRead = 0x1;
constexpr uint8_t kMiiWrite = 0x2;
// Bounds of one access: steps waited on busy and repeats of a mismatching answer.
constexpr uint16_t kPhyMaxWaitSteps = 200;
// The count covers mismatches in a row, so an access is issued at most eight times: seven repeats
// after the first, then it is given up.
constexpr uint16_t kPhyMaxRepeats = 8;

// A port passes from its reads through kReadsDone to its writes and then kPortDone; StartPhyPort
// skips a stage whose list is empty.
enum PhyState : uint16_t {
    kIdle = 0,
    kStart = 1,
    kIssueRead = 2,
    kWaitRead = 3,
    kReadsDone = 4,
    kIssueWrite = 5,
    kWaitWrite = 6,
    kPortDone = 7
};
// The numbers also fix the owed bits in a port's m_wPhyFlags: operation n is owed as bit n - 1, so
// kSetSpeed (5) is 0x10 and kOwedMask covers all five. A new operation needs a wider mask.
enum PhyOperation : uint8_t { kReadLink = 1, kLinkChange = 2, kRegisterRead = 3, kRegisterWrite = 4, kSetSpeed = 5 };
constexpr uint16_t kOwedMask = 0x1F;
constexpr uint8_t kAutonegReported = 0x02;

// Any type not listed, including 0 for no adjustment, gives 0, which ApplyPortMauTypes takes to
// mean that no fixed speed is asked for.
uint32_t MauTypeToSpeedCode(uint16_t mau)
{
    switch (mau) {
        case 10:
            return 9;
        case 11:
            return 10;
        case 15:
            return 99;
        case 16:
            return 100;
        case 29:
            return 999;
        case 30:
            return 1000;
        default:
            return 0;
    }
}
}  // namespace

// Only records what to do; RunPhyAccess carries it out from its next call. It overwrites whatever
// is in progress, so callers check for kIdle first, and for a single-port kSetSpeed they must set
// m_wPhySpeedCode as well.
void CQvPnComponent::StartPhyOperation(uint8_t operation, uint16_t port)
{
    m_bPhyOperation = operation;
    m_wPhyPort = port;
    m_wPhyState = kStart;
}

// Compares each port's wanted MAU type with its reported state and asks SetPortSpeed for a change
// where they differ; force repeats settings that already match. Returns 0 when the mode rules PHY
// handling out, otherwise 1, even if no port needed a change.
QvResult CQvPnComponent::ApplyPortMauTypes(uint32_t force)
{
    const uint32_t mode = m_Stack.m_dwModeFlags;
    if ((m_Stack.m_dwExtraFlags & kPnExtraNoLldp) || (mode & kPnModeNoPhyRegisters)) return 0;
    const bool speedParams = (mode & kPnModeAdapterSpeedParams) != 0;
    for (uint32_t i = 0; i < m_nAdapterPortCount && i < kMaxAdapterPorts; ++i) {
        CPnAdapterPort* adapterPort = m_apAdapterPorts[i];
        if (!adapterPort) continue;
        CPnPortEx& port = adapterPort->Port();
        if (!(port.m_wPortFlags & kPnPortFlagPhySupported)) continue;
        const uint16_t adjust = port.m_wAdjustMauType;
        const uint32_t code = MauTypeToSpeedCode(adjust);
        const bool negotiated = (port.m_bAutonegStatus & kAutonegReported) != 0;
        if (code) {
            // A fixed speed is requested again while the port still reports auto-negotiation, even
            // if the operational type already matches, because the match could then be just the
            // negotiated result.
            if (negotiated || adjust != port.m_wOperationalMauType || (force && !speedParams)) SetPortSpeed(i, code);
        } else if (negotiated) {
            if (force) {
                // Set before the request because PreparePhyWrites reads the flag later, when the
                // state machine reaches this port.
                port.m_wPortFlags |= kPnPortFlagSkipControlWrite;
                // A setting that cannot run now (outside Op) leaves no skip behind for a later one.
                if (!speedParams && !SetPortSpeed(i, 0)) port.m_wPortFlags &= uint16_t(~kPnPortFlagSkipControlWrite);
            }
        } else {
            // Nothing is adjusted and the port does not report auto-negotiation. Code 0 is used
            // only if both MAU types 29 and 30 are supported, otherwise code 1.
            SetPortSpeed(i, port.IsMauTypeSupported(29) && port.IsMauTypeSupported(30) ? 0 : 1);
        }
    }
    return 1;
}

// Hands the setting to the adapter as a parameter or to the PHY state machine, depending on the
// mode. On the state machine path true means started or owed, not finished; false means nothing
// was requested.
bool CQvPnComponent::SetPortSpeed(uint32_t port, uint32_t speedCode)
{
    if (port >= m_nAdapterPortCount || port >= kMaxAdapterPorts) return false;
    CPnAdapterPort* adapterPort = m_apAdapterPorts[port];
    if (m_Stack.m_dwModeFlags & kPnModeAdapterSpeedParams) {
        // The parameter goes through port 0 whichever port is meant; the first word of the setting
        // selects the port as a bit mask, so port 2 is sent as 4.
        CPnAdapterPort* port0 = m_apAdapterPorts[0];
        if (!port0) return false;
        uint8_t setting[8];
        StoreLe32(setting, 1u << port);
        // In the device role, codes 99 and 100 both go out under the separate 100 parameter with
        // all bits set in the second word, so the difference between the two codes is not passed
        // on.
        const bool hundred = GetRole() == kPnRoleDevice && (speedCode == 99 || speedCode == 100);
        StoreLe32(setting + 4, hundred ? 0xFFFFFFFFu : speedCode);
        port0->SetAdapterParameter(hundred ? qv::ETHPARAM_SPEED_100 : qv::ETHPARAM_SPEED_SETTING, sizeof setting,
                                   setting);
        return true;
    }
    if (!m_pMiiRecord || m_nObjectState != QV_STATE_OP || !adapterPort) return false;
    // One operation runs at a time. While another is active the request is left as an owed bit on
    // the port, which NextPhyOperation picks up later.
    if (m_wPhyState != kIdle) {
        adapterPort->m_wPhyFlags |= 1u << (kSetSpeed - 1);
        // Kept apart from m_wPhySpeedCode, which the running operation may still need;
        // NextPhyOperation copies it over when the owed setting starts.
        m_wPhyDefaultSpeedCode = uint16_t(speedCode);
    } else {
        m_wPhySpeedCode = uint16_t(speedCode);
        StartPhyOperation(kSetSpeed, uint16_t(port));
    }
    // Stays set until NextPhyOperation finds no more work and goes idle.
    adapterPort->Port().m_wPortFlags |= kPnPortFlagLinkRequested;
    return true;
}

// Gathers the port's flags, the role and the hardware id into one input from which
// PnPreparePhyWrites fills m_PhyWrites. m_wPhySpeedCode must already hold the code for this port;
// an absent port counts as having no flags set.
void CQvPnComponent::PreparePhyWrites(uint32_t port)
{
    CPnAdapterPort* adapterPort = port < kMaxAdapterPorts ? m_apAdapterPorts[port] : nullptr;
    const uint16_t flags = adapterPort ? adapterPort->Port().m_wPortFlags : 0;
    PnPhyWriteInput in{};
    in.speedCode = m_wPhySpeedCode;
    in.deviceRole = GetRole() == kPnRoleDevice;
    in.supportedPhy = (flags & kPnPortFlagPhySupported) != 0;
    in.skipControlWrite = (flags & kPnPortFlagSkipControlWrite) != 0;
    in.noGigabit = m_Stack.m_dwHardwareId == kPnHardwareNoGigabitA || m_Stack.m_dwHardwareId == kPnHardwareNoGigabitB;
    in.ledWrite = (m_Stack.m_dwModeFlags & kPnModeMauTypesA) && m_nAdapterPortCount;
    PnPreparePhyWrites(in, m_PhyWrites);
    // The control write is left out once (gigabit and auto-negotiation); the LED write ends with the last port.
    const uint32_t code = in.speedCode;
    // The four fixed codes leave the skip flag in place; any other code, such as 0 or 1, uses it
    // up here so that the next setting writes the control register again.
    if (adapterPort && in.skipControlWrite && code != 9 && code != 10 && code != 99 && code != 100)
        adapterPort->Port().m_wPortFlags &= uint16_t(~kPnPortFlagSkipControlWrite);
    if (in.ledWrite && port + 1 >= m_nAdapterPortCount) m_Stack.m_dwModeFlags &= ~kPnModeMauTypesA;
}

// The lists of the current operation for the current port; the state that follows.
void CQvPnComponent::StartPhyPort()
{
    m_nPhyReadCount = m_nPhyReadIndex = 0;
    m_PhyWrites.count = 0;
    m_nPhyWriteIndex = 0;
    std::memset(m_awPhyResults, 0, sizeof m_awPhyResults);
    // Each port starts with the full allowance of wait steps and repeats, whatever the port before
    // it used.
    m_nPhyWaitSteps = m_nPhyRepeats = 0;
    const uint32_t p = m_wPhyCurrentPort;
    CPnAdapterPort* adapterPort = p < kMaxAdapterPorts ? m_apAdapterPorts[p] : nullptr;
    switch (m_bPhyOperation) {
        case kReadLink:
            // The order fixes the layout of m_awPhyResults for PnApplyLinkStatus: register 0 in
            // entry 0, 1 in entry 1, 4 in entry 2 and 25 in entry 3.
            for (uint8_t reg : {0, 1, 4, 25}) m_abPhyReads[m_nPhyReadCount++] = reg;
            break;
        case kLinkChange: {
            if (!adapterPort) break;
            CPnPortEx& port = adapterPort->Port();
            const bool tenMbit = port.m_wOperationalMauType == 10 || port.m_wOperationalMauType == 11;
            // Only a port that is up at 10 Mbit with no adjusted type gets writes here. Leaving
            // the case early keeps both lists empty, so the port goes straight to kPortDone.
            if (!(port.m_wPortFlags & kPnPortFlagPhySupported) || port.m_wAdjustMauType != 0 ||
                port.m_bLinkState != kPnLinkUp || !tenMbit)
                break;
            const bool reg25 = (port.m_wPortFlags & kPnPortFlagPhyRegister25) != 0;
            const bool negotiated = (port.m_bAutonegStatus & kAutonegReported) != 0;
            if (!reg25 && negotiated) {
                m_wPhySpeedCode = 10;
                PreparePhyWrites(p);
            } else if (reg25 && !negotiated) {
                m_wPhySpeedCode = 0;
                PreparePhyWrites(p);
            }
            break;
        }
        case kRegisterRead:
            m_abPhyReads[m_nPhyReadCount++] = m_bPhyRegister;
            // Cleared before the read, so a read that is given up leaves 0 for this port and not
            // the word that came with the request.
            if (p < kMaxAdapterPorts) m_awPhyData[p] = 0;
            break;
        case kRegisterWrite:
            if (p < kMaxAdapterPorts) m_PhyWrites.Add(m_bPhyRegister, m_awPhyData[p]);
            break;
        case kSetSpeed:
            PreparePhyWrites(p);
            break;
        default:
            break;
    }
    m_wPhyState = m_nPhyReadCount ? kIssueRead : m_PhyWrites.count ? kIssueWrite : kPortDone;
}

// The next port of an all-ports operation, else the next owed operation, else idle.
void CQvPnComponent::NextPhyOperation()
{
    m_nPhyReadCount = m_nPhyReadIndex = 0;
    m_PhyWrites.count = 0;
    m_nPhyWriteIndex = 0;
    if (m_wPhyPort == kPnAllPorts) {
        for (uint32_t p = m_wPhyCurrentPort + 1u; p < m_nAdapterPortCount && p < kMaxAdapterPorts; ++p) {
            if (m_bPhyOperation == kSetSpeed) {
                // 0xFFFF marks a port the request leaves alone; any other word is that port's own
                // speed code.
                if (m_awPhyData[p] == 0xFFFF) continue;
                m_wPhySpeedCode = m_awPhyData[p];
            }
            m_wPhyCurrentPort = uint16_t(p);
            StartPhyPort();
            return;
        }
    }
    for (uint32_t p = 0; p < m_nAdapterPortCount && p < kMaxAdapterPorts; ++p) {
        CPnAdapterPort* adapterPort = m_apAdapterPorts[p];
        if (!adapterPort || !(adapterPort->m_wPhyFlags & kOwedMask)) continue;
        // The lowest bit goes first and the mask test above guarantees that one is found. Flags
        // 0x12 give bit 1, so operation 2 (kLinkChange) runs now and 0x10 stays owed for
        // kSetSpeed.
        uint16_t bit = 0;
        while (!(adapterPort->m_wPhyFlags & (1u << bit))) ++bit;
        // Cleared before the operation runs, so a request made meanwhile sets the bit again and is
        // not lost.
        adapterPort->m_wPhyFlags &= uint16_t(~(1u << bit));
        m_bPhyOperation = uint8_t(bit + 1);
        if (m_bPhyOperation == kSetSpeed) m_wPhySpeedCode = m_wPhyDefaultSpeedCode;
        m_wPhyPort = m_wPhyCurrentPort = uint16_t(p);
        StartPhyPort();
        return;
    }
    for (uint32_t p = 0; p < m_nAdapterPortCount && p < kMaxAdapterPorts; ++p)
        if (m_apAdapterPorts[p]) m_apAdapterPorts[p]->Port().m_wPortFlags &= uint16_t(~kPnPortFlagLinkRequested);
    m_wPhyState = kIdle;
}

// True while the record is busy; an access busy for too long is given up.
bool CQvPnComponent::PhyBusy()
{
    if (!(m_pMiiRecord[kMiiBusy] & 0x1)) {
        m_nPhyWaitSteps = 0;
        return false;
    }
    // Giving up already moves the machine on to other work or to idle, yet the result is still
    // true, so callers must return at once without touching the state.
    if (++m_nPhyWaitSteps >= kPhyMaxWaitSteps) GiveUpPhyAccess("stays busy");
    return true;
}

void CQvPnComponent::GiveUpPhyAccess(const char* why)
{
    LogStateStep(kLogWarning, "%s: PHY access of port %u %s; given up", GetLogSourceName(), unsigned(m_wPhyCurrentPort),
                 why);
    // Without this the next access would find the record still busy and wait for the abandoned
    // one.
    m_pMiiRecord[kMiiBusy] = 0;
    m_wPhyPort = m_wPhyCurrentPort;  // the rest of an all-ports operation goes too
    NextPhyOperation();
}

// The record must not be busy when this is called. The busy flag is written last, once address,
// register, data and command are complete.
void CQvPnComponent::IssuePhyAccess(uint8_t command, uint8_t reg, uint16_t data)
{
    uint8_t* rec = m_pMiiRecord;
    rec[kMiiAddress] = uint8_t(m_wPhyCurrentPort & 0x1F);
    rec[kMiiRegister] = uint8_t(reg & 0x1F);
    StoreLe16(rec + kMiiWriteData, data);
    rec[kMiiCommand] = command;
    rec[kMiiBusy] = 0x1;
}

bool CQvPnComponent::PhyAnswerMatches(uint8_t reg)
{
    // Compares with the same 5-bit masks that IssuePhyAccess applied, since the record never holds
    // the higher bits.
    if (m_pMiiRecord[kMiiRegister] == (reg & 0x1F) && m_pMiiRecord[kMiiAddress] == (m_wPhyCurrentPort & 0x1F)) {
        m_nPhyRepeats = 0;
        return true;
    }
    if (++m_nPhyRepeats >= kPhyMaxRepeats) GiveUpPhyAccess("answers for another register");
    return false;
}

// Performs one state per call and never waits inside it, so the caller has to keep calling. A
// kReadLink on one port takes at least 11 calls: the start, an issue and a wait for each of four
// registers, kReadsDone and kPortDone.
void CQvPnComponent::RunPhyAccess()
{
    if (!m_pMiiRecord) {
        m_wPhyState = kIdle;
        return;
    }
    const uint32_t p = m_wPhyCurrentPort;
    CPnAdapterPort* adapterPort = p < kMaxAdapterPorts ? m_apAdapterPorts[p] : nullptr;
    switch (m_wPhyState) {
        case kStart:
            m_wPhyCurrentPort = m_wPhyPort == kPnAllPorts ? 0 : m_wPhyPort;
            // Speed settings of every port leave out the ports set to 0xFFFF.
            if (m_bPhyOperation == kSetSpeed && m_wPhyPort == kPnAllPorts) {
                if (m_awPhyData[0] == 0xFFFF) {
                    NextPhyOperation();
                    return;
                }
                m_wPhySpeedCode = m_awPhyData[0];
            }
            StartPhyPort();
            return;
        case kIssueRead:
            if (m_nPhyReadIndex >= m_nPhyReadCount) {
                m_wPhyState = kReadsDone;
                return;
            }
            if (PhyBusy()) return;
            IssuePhyAccess(kMiiRead, m_abPhyReads[m_nPhyReadIndex], 0);
            m_wPhyState = kWaitRead;
            return;
        case kWaitRead:
            if (PhyBusy()) return;
            if (!PhyAnswerMatches(m_abPhyReads[m_nPhyReadIndex])) {
                // The state is checked because PhyAnswerMatches may just have given up and set up
                // the next operation; overwriting it would restart the abandoned read.
                if (m_wPhyState == kWaitRead) m_wPhyState = kIssueRead;  // read again
                return;
            }
            m_awPhyResults[m_nPhyReadIndex++] = LoadLe16(m_pMiiRecord + kMiiReadData);
            m_wPhyState = m_nPhyReadIndex >= m_nPhyReadCount ? kReadsDone : kIssueRead;
            return;
        case kReadsDone:
            if (m_bPhyOperation == kReadLink && adapterPort) {
                PnApplyLinkStatus(*adapterPort, m_awPhyResults);
            } else if (m_bPhyOperation == kRegisterRead && p < kMaxAdapterPorts) {
                m_awPhyData[p] = m_awPhyResults[0];
                // Counts only ports whose read was completed; a port given up never gets here.
                ++m_wPhyResultPorts;
            }
            m_wPhyState = m_PhyWrites.count ? kIssueWrite : kPortDone;
            return;
        case kIssueWrite:
            if (m_nPhyWriteIndex >= m_PhyWrites.count) {
                m_wPhyState = kPortDone;
                return;
            }
            if (PhyBusy()) return;
            IssuePhyAccess(kMiiWrite, m_PhyWrites.a[m_nPhyWriteIndex].reg, m_PhyWrites.a[m_nPhyWriteIndex].value);
            m_wPhyState = kWaitWrite;
            return;
        case kWaitWrite:
            if (PhyBusy()) return;
            if (!PhyAnswerMatches(m_PhyWrites.a[m_nPhyWriteIndex].reg)) {
                if (m_wPhyState == kWaitWrite) m_wPhyState = kIssueWrite;  // write again
                return;
            }
            ++m_nPhyWriteIndex;
            m_wPhyState = m_nPhyWriteIndex >= m_PhyWrites.count ? kPortDone : kIssueWrite;
            return;
        case kPortDone:
            if (m_bPhyOperation == kRegisterWrite) {
                ++m_wPhyResultPorts;
            } else if (m_bPhyOperation == kSetSpeed && adapterPort && m_PhyWrites.count &&
                       !(m_PhyWrites.a[0].value & 0x1000) && adapterPort->Port().m_bLinkState == kPnLinkUp) {
                // No registers were read: the link comes from the adapter's report.
                PnApplyLinkStatus(*adapterPort, nullptr);
            }
            // Comes last because it empties the write list checked above and may already set up
            // the next port.
            NextPhyOperation();
            return;
        default:
            // kIdle ends up here too, so a call with no work pending changes nothing.
            m_wPhyState = kIdle;
            return;
    }
}

// Moves a pending request into the state machine once that is idle and the object is in Op; until
// then the request simply stays pending. FinishPhyRequest later hands back the results.
void CQvPnComponent::TakePhyRequest()
{
    PnPhyRequest& r = m_PhyRequest;
    if (!r.bPending || m_bPhyRequestRunning || m_wPhyState != kIdle || !m_pMiiRecord || m_nObjectState != QV_STATE_OP)
        return;
    // Only operations 3 to 5 can be requested from outside; anything else is dropped without
    // results.
    if (r.nOperation < kRegisterRead || r.nOperation > kSetSpeed) {
        r.bPending = false;
        return;
    }
    m_bPhyRegister = r.nRegister;
    // One little-endian word per port, so port 1 takes bytes 2 and 3. It is the value for a
    // register write and the speed code for kSetSpeed.
    for (uint32_t i = 0; i < kMaxAdapterPorts; ++i) m_awPhyData[i] = LoadLe16(r.abData + 2 * i);
    m_wPhyResultPorts = 0;
    // bPending stays set while the request runs, so this flag is what stops the same request from
    // being taken twice.
    m_bPhyRequestRunning = true;
    StartPhyOperation(r.nOperation, kPnAllPorts);
}

void CQvPnComponent::FinishPhyRequest()
{
    // Idle is normally reached only after the owed operations have run as well, so these delay the
    // answer. Losing the MII record also makes the machine idle and ends the request with the
    // results so far.
    if (!m_bPhyRequestRunning || m_wPhyState != kIdle) return;
    PnPhyRequest& r = m_PhyRequest;
    r.nResultPorts = m_wPhyResultPorts;
    for (uint32_t i = 0; i < kMaxAdapterPorts; ++i) r.awResults[i] = m_awPhyData[i];
    m_bPhyRequestRunning = false;
    // Cleared after the results are stored, so a request no longer pending already has them in
    // place.
    r.bPending = false;
}
