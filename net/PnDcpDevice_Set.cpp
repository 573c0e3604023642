// DCP Set: every request block is carried out or refused on its own and answered with one result block.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationChangeLog.h"
#include "framework/BoundedBuffer.h"
#include "net/PnDcpDevice.h"
#include "net/PnDcpFrame.h"

namespace {

constexpr uint32_t kArPropertiesSetLock = 0x08000000;
constexpr uint32_t kArPropertiesNameLock = 0x00000080;
constexpr uint16_t kStationFlags2SetLock = 0x2000;
constexpr uint8_t kArStatusRunning = 1;
constexpr uint16_t kIpBlockLength = 14;  // BlockQualifier, address, mask, gateway
constexpr uint16_t kTerminalNameMinLength = 16;
constexpr uint32_t kItemKindName = 2;

// Stops at the first AR for which f is true. A missing CM table, a null CM and a CM without an AR
// array are passed over, so a station without CMs yields false, which the callers read as not
// locked.
template <class F>
bool AnyAr(const CPnStation& s, F&& f)
{
    for (uint16_t c = 0; s.m_ppCm && c < s.m_nCm; ++c) {
        const CPnCm* cm = s.m_ppCm[c];
        for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a)
            if (f(cm->m_pArs[a])) return true;
    }
    return false;
}

// The mode is compared with whole values, not tested bit by bit: 8 and 2 are accepted, but their
// combination 10 is refused.
bool IsResetMode(uint16_t mode)
{
    return mode == 0 || mode == 2 || mode == 4 || mode == 5 || mode == 8 || mode == 16;
}

}  // namespace

// Any non-zero AR status counts here, while NameChangeRefusedByAr asks for exactly status 1. With
// the station flag set, one such AR locks the station whatever its properties are; without the
// flag the AR must carry the lock property itself.
bool CPnDcpDevice::SetLockedByAr() const
{
    const bool stationLock = (m_pStation->m_wStationFlags2 & kStationFlags2SetLock) != 0;
    return AnyAr(*m_pStation, [stationLock](const ArEntry& ar) {
        return ar.m_nARStatus != 0 && (stationLock || (ar.m_dwARProperties & kArPropertiesSetLock));
    });
}

// Guards more than the name: resets and terminal names ask it too, and all three answer
// kPnDcpErrLocal when it is true.
bool CPnDcpDevice::NameChangeRefusedByAr() const
{
    return AnyAr(*m_pStation, [](const ArEntry& ar) {
        return ar.m_nARStatus == kArStatusRunning && (ar.m_dwARProperties & kArPropertiesNameLock);
    });
}

bool CPnDcpDevice::IpChangeRefusedByAr() const
{
    CPnStack* stack = m_pStation->m_pStack;
    if (stack && stack->GetRole() == kPnRoleController) {
        // Any device station (1 up to the one before the last) with a running AR that is not over RSI.
        const uint32_t count = stack->GetStationCount();
        // Written as i + 1 < count because count - 1 would wrap around for an unsigned count of 0.
        // With a count of 0 or 1 the loop does not run.
        for (uint32_t i = 1; i + 1 < count; ++i) {
            const CPnStation* station = stack->GetStation(i);
            if (station &&
                AnyAr(*station, [](const ArEntry& ar) { return ar.m_nARStatus != 0 && !(ar.m_dwFlags & kArFlagRsi); }))
                return true;
        }
        return false;
    }
    // Outside the controller role only the station's own ARs matter, and the status must be
    // exactly 1, whereas the controller branch takes any non-zero status.
    return AnyAr(*m_pStation,
                 [](const ArEntry& ar) { return ar.m_nARStatus == kArStatusRunning && !(ar.m_dwFlags & kArFlagRsi); });
}

uint8_t CPnDcpDevice::SetIpBlock(const uint8_t* data, uint16_t cb, bool* pIpHelperCall)
{
    CPnStation& s = *m_pStation;
    if (IpChangeRefusedByAr()) return kPnDcpErrOperation;
    // Exactly the qualifier and the three addresses; anything else changes nothing.
    if (cb != kIpBlockLength) return kPnDcpErrNotSet;
    // In the 14-byte block the qualifier is bytes 0 and 1, the address 2 to 5, the mask 6 to 9 and
    // the gateway 10 to 13. Only bit 0 of the qualifier is passed on.
    const uint16_t qualifier = LoadBe16(data);
    const uint8_t* suite = data + 2;
    const bool helper =
        s.m_pStack && s.m_pStack->GetRole() == kPnRoleDevice && (s.m_wStationFlags2 & kStationFlags2IpHelper) != 0;
    // Both suites are saved because the helper branch overwrites them before it is known whether
    // SetIpSuite accepts the addresses.
    uint8_t pending[16];
    uint8_t previous[16];
    std::memcpy(pending, s.m_PendingIpSuite, 16);
    std::memcpy(previous, s.m_PreviousIpSuite, 16);
    if (helper) {
        // A stored suite is 16 bytes, with the three addresses starting at offset 4. The copy of
        // m_IpSuite has to come before SetIpSuite so that it holds the addresses in force until
        // now.
        std::memset(s.m_PendingIpSuite, 0, 4);
        std::memcpy(s.m_PendingIpSuite + 4, suite, 12);
        std::memcpy(s.m_PreviousIpSuite, s.m_IpSuite, 16);
    }
    if (s.SetIpSuite(suite, qualifier & 1, 0) == 0) {
        // Refused: the station stays as it was, also toward the IP helper.
        std::memcpy(s.m_PendingIpSuite, pending, 16);
        std::memcpy(s.m_PreviousIpSuite, previous, 16);
        return kPnDcpErrNotSet;
    }
    // Only a note for HandleSetRequest, which calls ApplyIpSuite once after the answer is sent,
    // however many blocks asked for it.
    if (helper) *pIpHelperCall = true;
    return kPnDcpErrNone;
}

uint8_t CPnDcpDevice::SetNameBlock(const uint8_t* data, uint16_t cb)
{
    CPnStation& s = *m_pStation;
    if (NameChangeRefusedByAr()) return kPnDcpErrLocal;
    // The BlockQualifier must be there; a name fixed by the configuration cannot be set.
    if (cb < 2 || s.m_dwNameLockA != 0) return kPnDcpErrNotSet;
    const uint16_t qualifier = LoadBe16(data);
    constexpr uint8_t kAbortCode = 0x1F;
    // The result of SetNameOfStation becomes the block error, cut to its low byte. The name length
    // is cb without the 2 qualifier bytes, so cb 7 passes 5 characters and cb 2 an empty name.
    return uint8_t(
        s.SetNameOfStation(reinterpret_cast<const char*>(data + 2), uint32_t(cb) - 2, qualifier & 1, kAbortCode) &
        0xFF);
}

uint8_t CPnDcpDevice::ResetBlock(uint8_t suboption, const uint8_t* data, uint16_t cb, bool* pIpHelperCall)
{
    CPnStation& s = *m_pStation;
    if (NameChangeRefusedByAr()) return kPnDcpErrLocal;
    // The block is its BlockQualifier alone: one cut short or carrying more asks for nothing clear, and
    // a reset of everything is no answer to it.
    if (cb != 2) return kPnDcpErrNotSet;
    const uint16_t mode = LoadBe16(data);
    // Mode 0 is what the older FactoryReset carries; for ResetToFactory the qualifier 0 is reserved.
    if (!IsResetMode(mode) || (mode == 0 && suboption == kPnDcpSubResetToFactory)) return kPnDcpErrSuboption;
    // The name is copied before the reset because the log entry needs the old one. The entry is
    // written only when the reset succeeded.
    char nameBefore[kPnStationNameBuffer];
    PnCopyStationName(&s, nameBefore);
    if (s.ResetToFactory(mode) == 0) return kPnDcpErrNotSet;
    PnLogFactoryReset(&s, nameBefore, mode, "DCP Set");
    if (s.m_pStack && s.m_pStack->GetRole() == kPnRoleDevice && (s.m_wStationFlags2 & kStationFlags2IpHelper) &&
        mode != 2)
        *pIpHelperCall = true;
    return kPnDcpErrNone;
}

uint8_t CPnDcpDevice::SetTerminalBlock(uint8_t suboption, const uint8_t* data, uint16_t cb, uint16_t port)
{
    if (!HasTerminalNames() || suboption != 1) return kPnDcpErrSuboption;
    if (NameChangeRefusedByAr()) return kPnDcpErrLocal;
    // The minimum applies to the whole block, qualifier included: a block of 16 bytes hands on n =
    // 14. The check also keeps cb - 2 from wrapping.
    if (cb < kTerminalNameMinLength) return kPnDcpErrNotSet;
    CPnStack* stack = m_pStation->m_pStack;
    uint8_t buffer[kPnDcpAnswerSize];
    const uint32_t n = uint32_t(cb) - 2;
    if (!stack || n > sizeof buffer) return kPnDcpErrNotSet;
    std::memcpy(buffer, data + 2, n);
    stack->TerminalNameOp8(buffer, n, 1, kItemKindName, port, 0, 0);
    return kPnDcpErrNone;
}

// The error tells the requester how far the block was understood: kPnDcpErrOption for an unknown
// option, kPnDcpErrSuboption for an unknown suboption, and kPnDcpErrLocal for one that is known
// but cannot be set, such as the MAC.
uint8_t CPnDcpDevice::SetBlock(uint8_t option, uint8_t suboption, const uint8_t* data, uint16_t cb, uint16_t port,
                               bool* pIpHelperCall)
{
    CPnStation& s = *m_pStation;
    switch (option) {
        case kPnDcpOptIp:
            if (suboption == kPnDcpSubMac) return kPnDcpErrLocal;
            if (suboption == kPnDcpSubIp) return SetIpBlock(data, cb, pIpHelperCall);
            return kPnDcpErrSuboption;
        case kPnDcpOptDevice:
            if (suboption == kPnDcpSubName) return SetNameBlock(data, cb);
            if (suboption >= kPnDcpSubDeviceId && suboption <= kPnDcpSubOptions) return kPnDcpErrLocal;
            return kPnDcpErrSuboption;
        case kPnDcpOptDhcp:
            return s.m_pStack && s.m_pStack->StartDhcp(&s) ? kPnDcpErrNone : kPnDcpErrNotSet;
        case kPnDcpOptControl:
            switch (suboption) {
                case kPnDcpSubStart:
                    return kPnDcpErrNone;
                case kPnDcpSubStop:
                    m_bRequestPending = 0;
                    return kPnDcpErrNone;
                case kPnDcpSubSignal:
                    // A repeated signal request restarts the countdown at its full length.
                    m_nSignalCountdown = kPnDcpSignalUs;
                    if (s.m_pStack) s.m_pStack->SetStationStatusBit1(&s, 1);
                    return kPnDcpErrNone;
                case kPnDcpSubFactoryReset:
                case kPnDcpSubResetToFactory:
                    return ResetBlock(suboption, data, cb, pIpHelperCall);
                default:
                    return kPnDcpErrSuboption;
            }
        case kPnDcpOptTerminal:
            return SetTerminalBlock(suboption, data, cb, port);
        default:
            return kPnDcpErrOption;
    }
}

// Works in two passes. The first only counts and checks blocks, so a malformed request cannot
// leave half of its changes behind; the second carries them out in request order, and a refused
// block does not stop those after it.
void CPnDcpDevice::HandleSetRequest(const uint8_t* frame, uint32_t length, uint16_t port)
{
    CPnStation& s = *m_pStation;
    PnDcpRequest req;
    if (!OpenRequest(frame, length, &req)) return;
    ++m_Counters.nSetRequests;

    // The whole request is checked before anything changes: a block past DCPDataLength, or more blocks
    // than the answer buffer has result blocks for, and the request is dropped unanswered.
    uint32_t blocks = 0;
    {
        CPnDcpBlockWalk walk(req.pBlocks, req.cbBlocks);
        PnDcpBlock block;
        while (walk.Next(&block)) ++blocks;
        // Each result block takes 8 bytes after the 30-byte header, so three request blocks need
        // 30 + 3 * 8 = 54 bytes. Because room is proven here, the second pass does not test the
        // writer for overrun.
        if (walk.Malformed() || kPnDcpAnswerHeader + kPnDcpErrorBlockSize * blocks > sizeof m_abAnswer) {
            DropRequest();
            return;
        }
    }

    CBoundedWriter w(m_abAnswer, sizeof m_abAnswer);
    PnDcpWriteAnswerHeader(w, req.pSource, req.pDestination, kPnDcpFrameIdGetSet, kPnDcpServiceSet, req.abXid);
    // Read once before the loop, so one lock decision holds for every block of the request.
    const bool locked = SetLockedByAr();
    // Must be created before the first block is carried out. It lives to the end of the function
    // and so also spans ApplyIpSuite.
    const CPnStationChangeLog change(&s, "DCP Set");
    bool ipHelperCall = false;
    CPnDcpBlockWalk walk(req.pBlocks, req.cbBlocks);
    PnDcpBlock block;
    while (walk.Next(&block)) {
        uint8_t error;
        // A locked station still answers: each block gets its result block with kPnDcpErrLocal,
        // and only the signal is carried out.
        if (locked && !(block.bOption == kPnDcpOptControl && block.bSuboption == kPnDcpSubSignal))
            error = kPnDcpErrLocal;
        else
            error = SetBlock(block.bOption, block.bSuboption, block.pData, block.cbData, port, &ipHelperCall);
        PnDcpWriteErrorBlock(w, block.bOption, block.bSuboption, error);
        if (error != kPnDcpErrNone) ++m_Counters.nSetErrors;
    }
    const uint32_t cbFrame = uint32_t(w.Offset());
    PnDcpSetDataLength(m_abAnswer, cbFrame);
    SendAnswer(cbFrame, port);
    ++m_Counters.nSetResponses;
    m_bRequestPending = 0;
    // Runs after SendAnswer, so the requester's answer is handed over before the new addresses are
    // applied.
    if (ipHelperCall) s.ApplyIpSuite();
}
