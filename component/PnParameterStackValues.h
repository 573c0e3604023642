// What the parameter file keeps of the stack and its ports beyond plain words: the sync record (the
// interface's IR and sync data, PDIRData's global part and PDSyncData) with its variable part and the
// two sync words, and each port's IR block. Taken from the live values on save, given back on load.
#pragma once
#include <cstdint>
#include "component/PnParameterImage.h"

class CPnStack;
class CPnPort;

namespace pnfile {

// Sync record layout (little-endian; bytes 100-107 and 109-111 zero, 112-119 the pointer slot the
// file leaves zero).
namespace sync {
constexpr uint32_t kIrDataUuid = 0;
constexpr uint32_t kMaxBridgeDelay = 16;
constexpr uint32_t kIrFrameIdMin = 20;
constexpr uint32_t kIrFrameIdMax = 22;
constexpr uint32_t kSubdomainUuid = 24;
constexpr uint32_t kReservedBegin = 40;
constexpr uint32_t kReservedEnd = 44;
constexpr uint32_t kPllWindow = 48;
constexpr uint32_t kSyncSendFactor = 52;
constexpr uint32_t kSendClockFactor = 56;
constexpr uint32_t kPtcpTimeoutFactor = 58;
constexpr uint32_t kTakeoverTimeoutFactor = 60;
constexpr uint32_t kMasterStartupTime = 62;
constexpr uint32_t kSyncProperties = 64;
constexpr uint32_t kMasterPriority1 = 66;
constexpr uint32_t kMasterPriority2 = 67;
constexpr uint32_t kSendClockCycles = 68;
constexpr uint32_t kPtcpTimeoutUs = 72;
constexpr uint32_t kTakeoverTimeoutUs = 76;
constexpr uint32_t kSyncArUuid = 80;
constexpr uint32_t kPhaseTolerance = 96;
}  // namespace sync

// The stack's IR and sync data into the image: record, variable part (the subdomain name) and the two
// sync words (StartOfRedFrameID, EndOfRedFrameID).
void CaptureSync(const CPnStack& stack, Image& im);
// The PTCP time-outs of a sync record in µs; false when one does not fit the stack's countdowns.
bool SyncTimeouts(const uint8_t* record, uint32_t* pTimeoutUs, uint32_t* pTakeoverUs);
// Gives the stack what the image's content bits say the file holds: the IR part with bit 0x2, the
// sync part with 0x4. False without memory for the subdomain name (the rest is applied).
bool ApplySync(CPnStack& stack, const Image& im);
// The interface's sync and IR data back to what a new stack has (reset to factory).
void ClearSync(CPnStack& stack);

// A port's IR data (PDIRData: delays, begin/end assignments, phases) as an IR block, and back.
void CapturePortIr(const CPnPort& port, IrBlock& ir);
void ApplyPortIr(CPnPort& port, const IrBlock& ir);
void ClearPortIr(CPnPort& port);

}  // namespace pnfile
