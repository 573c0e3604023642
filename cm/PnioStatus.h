// PROFINET status of CM and record services: ErrorCode, ErrorDecode, ErrorCode1, ErrorCode2.
#pragma once
#include <cstdint>
#include <cstring>

struct PnioStatus {
    uint8_t bErrorCode;
    uint8_t bErrorDecode;
    uint8_t bErrorCode1;
    uint8_t bErrorCode2;
};
static_assert(sizeof(PnioStatus) == 4);

// ErrorCode values.
constexpr uint8_t kPnioErrConnect = 0xDB;
constexpr uint8_t kPnioErrRelease = 0xDC;
constexpr uint8_t kPnioErrControl = 0xDD;
constexpr uint8_t kPnioErrRead = 0xDE;
constexpr uint8_t kPnioErrWrite = 0xDF;
constexpr uint8_t kPnioErrRta = 0xCF;
// ErrorDecode values.
constexpr uint8_t kPnioDecodePnioRw = 0x80;
constexpr uint8_t kPnioDecodePnio = 0x81;
constexpr uint8_t kPnioDecodeOwnBlocks = 0x83;

// The 32-bit form the record services return: its bytes in memory order are the four fields.
inline uint32_t PnioStatusValue(uint8_t code, uint8_t decode, uint8_t code1, uint8_t code2)
{
    const uint8_t b[4] = {code, decode, code1, code2};
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}
inline PnioStatus PnioStatusFromValue(uint32_t value)
{
    PnioStatus s;
    std::memcpy(&s, &value, 4);
    return s;
}
// The RPC form: a 32-bit value ErrorCode << 24 | ErrorDecode << 16 | ErrorCode1 << 8 | ErrorCode2.
inline uint32_t PnioStatusRpcValue(const PnioStatus& s)
{
    return uint32_t(s.bErrorCode) << 24 | uint32_t(s.bErrorDecode) << 16 | uint32_t(s.bErrorCode1) << 8 | s.bErrorCode2;
}

// ErrorCode1 of the CM block checks (ErrorDecode 0x81): the block, or the kind of refusal.
constexpr uint8_t kPnioCode1ArBlock = 0x01;
constexpr uint8_t kPnioCode1IocrBlock = 0x02;
constexpr uint8_t kPnioCode1ExpectedBlock = 0x03;
constexpr uint8_t kPnioCode1AlarmCrBlock = 0x04;
constexpr uint8_t kPnioCode1RecordHeader = 0x08;
constexpr uint8_t kPnioCode1IrInfoBlock = 0x09;
constexpr uint8_t kPnioCode1SrInfoBlock = 0x0A;
constexpr uint8_t kPnioCode1ControlOther = 0x00;
constexpr uint8_t kPnioCode1PrmEnd = 0x14;
constexpr uint8_t kPnioCode1PlugPrmEnd = 0x15;
constexpr uint8_t kPnioCode1ApplicationReady = 0x16;
constexpr uint8_t kPnioCode1ReleaseBlock = 0x28;
constexpr uint8_t kPnioCode1StateConflict = 0x3D;
constexpr uint8_t kPnioCode1Cmrpc = 0x40;
constexpr uint8_t kPnioCode1Transport = 0x50;
// ErrorCode2 of the refusals with ErrorCode1 0x40 (CMRPC) and 0x50 (transport).
constexpr uint8_t kPnioCode2OutOfArResources = 0x04;
constexpr uint8_t kPnioCode2UnknownAr = 0x05;
constexpr uint8_t kPnioCode2AllocationLength = 0x05;
constexpr uint8_t kPnioCode2ArgsLength = 0x00;  // CMRPC: ArgsLength invalid
// ErrorCode1 of the own blocks 0x06E0-0x06E4 (ErrorDecode 0x83).
constexpr uint8_t kPnioCode1Own06E0 = 0x01;
constexpr uint8_t kPnioCode1OwnOption = 0x02;
constexpr uint8_t kPnioCode1Own06E3 = 0x04;
constexpr uint8_t kPnioCode1OwnMissingArBlock = 0x80;
// RTA-ERR statuses (CF 81 FD xx) the responder sends.
constexpr uint8_t kRtaErrCode2Release = 0x02;
constexpr uint8_t kRtaErrCode2ArUuidInUse = 0x0E;
constexpr uint8_t kRtaErrCode2ReleaseInd = 0x0F;
constexpr uint8_t kRtaErrCode2ModuleDiff = 0x15;
constexpr uint8_t kPnioCode1RtaProtocol = 0xFD;
// RSI variants of those (CF 81 50 xx).
constexpr uint8_t kRsiErrCode2ArUuidInUse = 0x04;
constexpr uint8_t kRsiErrCode2Timeout = 0x01;
constexpr uint8_t kRsiErrCode2NoEndpoint = 0x03;
// Record errors of the pending answers (ErrorDecode 0x80).
constexpr uint8_t kPnioRwAccessInvalidIndex = 0xB0;
constexpr uint8_t kPnioRwReadError = 0xA0;
constexpr uint8_t kPnioRwWriteError = 0xA1;
constexpr uint8_t kPnioRwResourceBusy = 0xC2;
constexpr uint8_t kPnioRwWriteLengthError = 0xB1;

inline bool PnioStatusIsError(const PnioStatus& s)
{
    return s.bErrorCode || s.bErrorDecode || s.bErrorCode1 || s.bErrorCode2;
}
inline void PnioSetStatus(PnioStatus* s, uint8_t code, uint8_t decode, uint8_t code1, uint8_t code2)
{
    s->bErrorCode = code;
    s->bErrorDecode = decode;
    s->bErrorCode1 = code1;
    s->bErrorCode2 = code2;
}
// A failed CM block field: DB 81 <block> <field>.
inline void PnioSetBlockError(PnioStatus* s, uint8_t block, uint8_t field)
{
    PnioSetStatus(s, kPnioErrConnect, kPnioDecodePnio, block, field);
}

// ErrorCode1 of record reads and writes (PNIORW).
constexpr uint8_t kPnioRwInvalidSlot = 0xB2;  // ErrorCode2 7: the slot, 8: the subslot
constexpr uint8_t kPnioRwInvalidArea = 0xB4;
constexpr uint8_t kPnioRwStateConflict = 0xB5;
constexpr uint8_t kPnioRwAccessDenied = 0xB6;
constexpr uint8_t kPnioRwInvalidParameter = 0xB8;
constexpr uint8_t kPnioRwResourceUnavailable = 0xC3;
// A read or write failure with ErrorCode2 0.
inline uint32_t PnioReadError(uint8_t code1)
{
    return PnioStatusValue(kPnioErrRead, kPnioDecodePnioRw, code1, 0);
}
inline uint32_t PnioWriteError(uint8_t code1)
{
    return PnioStatusValue(kPnioErrWrite, kPnioDecodePnioRw, code1, 0);
}

// Further ErrorCode1 values of record reads and writes, and the full forms with an ErrorCode2.
constexpr uint8_t kPnioRwBusy = 0xA7;
constexpr uint8_t kPnioRwBackup = 0xBA;
inline uint32_t PnioReadStatus(uint8_t code1, uint8_t code2)
{
    return PnioStatusValue(kPnioErrRead, kPnioDecodePnioRw, code1, code2);
}
inline uint32_t PnioWriteStatus(uint8_t code1, uint8_t code2)
{
    return PnioStatusValue(kPnioErrWrite, kPnioDecodePnioRw, code1, code2);
}

// RTA-ERR statuses (CF 81 FD xx) of the AR life cycle.
constexpr uint8_t kRtaErrCode2Abort = 0x05;             // abort asked for, or a controlled abort ran out
constexpr uint8_t kRtaErrCode2EstablishTimeout = 0x06;  // establishment timer ran out
constexpr uint8_t kRtaErrCode2AlarmRetries = 0x08;      // alarm retransmissions exhausted
constexpr uint8_t kRtaErrCode2AlarmSequence = 0x09;     // alarm DATA out of sequence while a notification is out
constexpr uint8_t kRtaErrCode2AlarmBlock = 0x0B;        // alarm DATA in sequence with an unknown block
constexpr uint8_t kRtaErrCode2AbortAnswer = 0x0D;       // abort asked for with the peer-abort answer
constexpr uint8_t kRtaErrCode2AlarmCrossed = 0x12;      // a notification came while the own DATA waits
constexpr uint8_t kRtaErrCode2ReadyTimeout = 0x18;      // establishment timer ran out after ApplicationReady
constexpr uint8_t kRtaErrCode2PortDataChanged = 0x1B;   // IO-data activation: the AR's port changed
constexpr uint8_t kRtaErrCode2NoFullDuplexPort = 0x24;  // IO-data activation: no full-duplex link
inline PnioStatus PnioRtaErrStatus(uint8_t code2)
{
    return PnioStatus{kPnioErrRta, kPnioDecodePnio, kPnioCode1RtaProtocol, code2};
}
// The RPC form read back into the four fields.
inline PnioStatus PnioStatusFromRpcValue(uint32_t value)
{
    return PnioStatus{uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

// Statuses of connectionless RPC rejects and faults (NCA status codes) and of the endpoint mapper.
constexpr uint32_t kRpcStatusFaultInvalidBound = 0x1C000007;  // NDR lengths beyond the body
constexpr uint32_t kRpcStatusVersionMismatch = 0x1C000008;
constexpr uint32_t kRpcStatusUnspecReject = 0x1C000009;
constexpr uint32_t kRpcStatusBadActivity = 0x1C00000A;
constexpr uint32_t kRpcStatusCancelWithoutCall = 0x1C00000D;
constexpr uint32_t kRpcStatusUnsupportedAuthn = 0x1C00001D;
constexpr uint32_t kRpcStatusObjectNotFound = 0x1C000024;  // a call no activity takes
constexpr uint32_t kRpcStatusOpnumRange = 0x1C010002;
constexpr uint32_t kRpcStatusUnknownInterface = 0x1C010003;
constexpr uint32_t kRpcStatusWrongBootTime = 0x1C010006;
constexpr uint32_t kRpcStatusProtocolError = 0x1C01000B;
constexpr uint32_t kRpcStatusServerTooBusy = 0x1C010014;
constexpr uint32_t kRpcStatusUnsupportedType = 0x1C010017;
constexpr uint32_t kRpcStatusEptNotRegistered = 0x16C9A0D6;  // no more endpoint-mapper entries
