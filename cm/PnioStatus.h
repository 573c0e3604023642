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
