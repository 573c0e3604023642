// What the AR life-cycle files of CPnCm share: AR status values, control block types and commands, and
// the small helpers for host events and names.
#pragma once
#include <cstdint>
#include <cstring>
#include "cm/PnCmTypes.h"
#include "framework/ByteOrder.h"

class CPnStack;

// m_nARStatus of an AR.
constexpr uint8_t kArStatusFree = 0;
constexpr uint8_t kArStatusDataExchange = 1;
constexpr uint8_t kArStatusConnected = 2;
constexpr uint8_t kArStatusReadySent = 3;
constexpr uint8_t kArStatusAborted = 4;
constexpr uint8_t kArStatusConnectSent = 5;
constexpr uint8_t kArStatusConnectAccepted = 6;
constexpr uint8_t kArStatusPrmEndSent = 7;
constexpr uint8_t kArStatusWaitReady = 8;
constexpr uint8_t kArStatusReadyBeforePrmEndAnswer = 9;
constexpr uint8_t kArStatusRecordsDue = 10;
constexpr uint8_t kArStatusRecordsAnswered = 11;
constexpr uint8_t kArStatusPrmEndDue = 12;
constexpr uint8_t kArStatusRecordsSent = 13;
constexpr uint8_t kArStatusRtc3ReadySent = 15;
constexpr uint8_t kArStatusRtc3Established = 16;
constexpr uint8_t kArStatusReadyDue = 17;
constexpr uint8_t kArStatusPlugReadySent = 18;
constexpr uint8_t kArStatusReleaseDue = 19;
constexpr uint8_t kArStatusReleaseSent = 20;
constexpr uint8_t kArStatusReleaseAnswered = 21;
constexpr uint8_t kArStatusRtc3Waiting = 22;
constexpr uint8_t kArStatusPlugReadyDelayed = 23;
constexpr uint8_t kArStatusReadE041Due = 24;
constexpr uint8_t kArStatusReadE041Sent = 25;
constexpr uint8_t kArStatusPrmBegin = 26;
constexpr uint8_t kArStatusConnectDue = 27;

// Control and release blocks.
constexpr uint16_t kBlockPrmEndReq = 0x0110;
constexpr uint16_t kBlockPlugPrmEndReq = 0x0111;
constexpr uint16_t kBlockAppReadyReq = 0x0112;
constexpr uint16_t kBlockPlugAppReadyReq = 0x0113;
constexpr uint16_t kBlockReleaseReq = 0x0114;
constexpr uint16_t kBlockRtc3ReadyReq = 0x0117;
constexpr uint16_t kBlockPrmBeginReq = 0x0118;
constexpr uint16_t kBlockResponseBit = 0x8000;
constexpr uint16_t kBlockModuleDiff = 0x8104;
constexpr uint32_t kControlBlockSize = 32;  // with type and length
constexpr uint16_t kControlBlockLength = 28;
constexpr uint16_t kControlCommandPrmEnd = 0x0001;
constexpr uint16_t kControlCommandAppReady = 0x0002;
constexpr uint16_t kControlCommandRelease = 0x0004;
constexpr uint16_t kControlCommandDone = 0x0008;
constexpr uint16_t kControlCommandRtc3Ready = 0x0020;
constexpr uint16_t kControlCommandPrmBegin = 0x0040;
// Offsets in a control block.
constexpr uint32_t kControlReserved = 6;
constexpr uint32_t kControlArUuid = 8;
constexpr uint32_t kControlSessionKey = 24;
constexpr uint32_t kControlAlarmSeq = 26;
constexpr uint32_t kControlCommand = 28;
constexpr uint32_t kControlProperties = 30;
// CM operations (RPC opnums and RSI operations).
constexpr uint16_t kCmOpConnect = 0;
constexpr uint16_t kCmOpRelease = 1;
constexpr uint16_t kCmOpRead = 2;
constexpr uint16_t kCmOpWrite = 3;
constexpr uint16_t kCmOpControl = 4;
constexpr uint16_t kCmOpReadNotification = 7;
constexpr uint16_t kCmOpRsiWriteMore = 8;  // a parameter write over RSI with more to come
constexpr uint16_t kCmOpRsiWrite = 9;
// The RPC NDR header in front of CM blocks.
constexpr uint32_t kCmNdrHeaderSize = 20;
constexpr uint32_t kCmNdrArgsMaximum = 62430;

// The five NDR words (little-endian) in front of the blocks of an RPC request or response body.
void PnWriteNdrHeader(uint8_t* body, uint32_t cbArgs, bool response);

// Countdowns of the AR life cycle (µs).
constexpr int32_t kArReadyDelayUs = 200000;
constexpr int32_t kArAbortTimerUs = 500000;
constexpr int32_t kArPlugReadyDelayUs = 10000000;

// AR properties (host order).
constexpr uint32_t kArPropertyStartupAdvanced = 0x40000000;
constexpr uint32_t kArPropertyBit27 = 0x08000000;

// MAU types of a full-duplex link at 10, 100 and 1000 Mbit/s.
constexpr uint16_t kMau10FullDuplex = 11;
constexpr uint16_t kMau100FullDuplex = 16;
constexpr uint16_t kMau1000FullDuplex = 30;

// Log levels of the runtime's logger.
constexpr uint32_t kCmLogInfo = 17;
constexpr uint32_t kCmLogError = 20;

inline uint16_t PnArType(const ArEntry& ar)
{
    return Swap16(ar.m_wARType);
}
inline bool PnIsIoArType(uint16_t arType)
{
    return arType == kArTypeIocar || arType == kArTypeIocarRtc3 || arType == kArTypeSystemRedundancy;
}

// A terminated copy of a fixed-size name field (at most cbOut - 1 characters); returns its length.
inline uint32_t PnCmCopyName(char* out, uint32_t cbOut, const char* field, uint32_t cbField)
{
    uint32_t n = uint32_t(strnlen(field, cbField));
    if (n >= cbOut) n = cbOut - 1;
    std::memcpy(out, field, n);
    out[n] = 0;
    return n;
}

// Notes why an AR ends, right before the end begins (its release logs the cause and clears it); a
// cause noted before stands.
inline void PnCmNoteArEnd(ArEntry& ar, PnArEndCause cause, const void* pStatus = nullptr)
{
    if (ar.m_nEndCause != kArEndNone) return;
    ar.m_nEndCause = cause;
    if (pStatus)
        std::memcpy(ar.m_abEndStatus, pStatus, sizeof ar.m_abEndStatus);
    else
        std::memset(ar.m_abEndStatus, 0, sizeof ar.m_abEndStatus);
}

// The controller's own orderly release (the host's 0xF844 and the like), not the device's doing.
inline bool PnCmOwnReleaseStatus(uint8_t status)
{
    return status == kArStatusReleaseDue || status == kArStatusReleaseSent || status == kArStatusReleaseAnswered;
}

// Host events through the linked object: with the station and AR index, or with a name.
void PnCmHostEventAr(CPnStack* pStack, uint32_t code, const ArEntry& ar, uint32_t argument = 0);
void PnCmHostEventName(CPnStack* pStack, uint32_t code, const char* name, uint32_t cbName);

// The station's host report of an AR (linked request 7, with the station's host-report option): at the
// connect with the station index as the argument, at the release with 1. It carries the AR's record,
// little-endian: station index u16, AR index u16, event u32 (0 connected, 1 released), ARUUID (16),
// ARType u16, session key u16, ARProperties u32, the peer's MAC (6), the AR's port u16, AR status u8,
// the station name's length u8 and the name (240 bytes, zero-filled).
constexpr uint32_t kPnArReportSize = 282;
enum class PnArReportEvent : uint32_t { kConnected = 0, kReleased = 1 };
void PnCmReportAr(CPnStack* pStack, const ArEntry& ar, PnArReportEvent event);

// Connect's side effects beside its answer (device role). PnCmNoteConnect: an AR whose input CR is not
// reported to the host tells the terminal frame service of the connect (code 38), and the multicast
// address of its first input IOCR joins the receive filter of the AR's port. PnCmJoinRtc3Group (both
// roles, once the Connect is through): an RT class 3 AR with the advanced start-up takes in the group
// its frames go to both ways. PnCmReportConnect: the station's host report of the new AR (code 7), the
// hardware variant's event 24 with the AR's name and the linked callback's event 45.
// PnCmLeaveArMulticast (release): the addresses leave the filter again once no other AR of the stack
// holds them on the port. PnCmNoteRtc3Ready: ReadyForRT_CLASS_3 answered:
// event history code 8 and, on a hardware variant, host event 55.
void PnCmNoteConnect(CPnStack* pStack, ArEntry& ar);
void PnCmJoinRtc3Group(CPnStack* pStack, ArEntry& ar);
void PnCmReportConnect(CPnStack* pStack, const ArEntry& ar);
void PnCmLeaveArMulticast(CPnStack* pStack, ArEntry& ar);
void PnCmNoteRtc3Ready(CPnStack* pStack, const ArEntry& ar);

// The controller's AR reached data exchange (the device's ApplicationReady served, or over RSI the answer
// to the read of 0xE041): the AR marked established, a hardware variant's host events 19 (and 55 for an
// RT class 3 AR with advanced start-up), else the log line; event history 0 (and 8).
void PnCmNoteArEstablished(CPnStack* pStack, CPnStation* pStation, ArEntry& ar);
