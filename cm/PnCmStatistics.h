// CM counters of a station. They live in the station's statistics region, so the station's statistics
// reads (0xF84E) report them and the stack's clear (0xF850) resets them with the rest.
#pragma once
#include <cstdint>
#include "cm/PnioStatus.h"

class CPnStation;

// Counters (32-bit, host order) in the order they lie in the region.
enum PnCmCounter : uint32_t {
    kCmCountConnectsRpc,
    kCmCountConnectsRsi,
    kCmCountOwnConnects,
    kCmCountConnectsAnsweredRpc,
    kCmCountConnectsAnsweredRsi,
    kCmCountConnectErrors,
    kCmCountControlErrors,
    kCmCountPrmEnd,
    kCmCountActivations,
    kCmCountAppReadySent,
    kCmCountAppReadyReceived,
    kCmCountAppReadyAnswered,
    kCmCountRtc3ReadySent,
    kCmCountRtc3ReadyReceived,
    kCmCountRtc3ReadyAnswered,
    kCmCountReleasesSent,
    kCmCountReleasesReceived,
    kCmCountReleasesDone,
    kCmCountReads,
    kCmCountReadsOk,
    kCmCountReadErrors,
    kCmCountWrites,
    kCmCountWritesOk,
    kCmCountWriteErrors,
    kCmCountRtaErrSent,
    kCmCountAlarmsReceived,
    kCmCountAlarmsSent,
    kCmCounterCount
};

// The last status of each kind of failure (4 bytes in wire order), behind the counters.
enum PnCmLastStatus : uint32_t {
    kCmLastConnectError,
    kCmLastControlError,
    kCmLastReadError,
    kCmLastWriteError,
    kCmLastRtaErrSent,
    kCmLastStatusCount
};

// Where the CM block starts in the station's statistics region (inside the part 0xF84E reads).
constexpr uint32_t kCmStatisticsAt = 224;
constexpr uint32_t kCmStatisticsSize = 4 * (uint32_t(kCmCounterCount) + uint32_t(kCmLastStatusCount));
// The last AlarmType received and the last sent (u16 each, host order), just before the CM block: the
// block itself fills the part 0xF84E reads.
constexpr uint32_t kCmLastAlarmTypesAt = kCmStatisticsAt - 4;

void PnCmCount(CPnStation* pStation, PnCmCounter counter);
uint32_t PnCmCounterValue(const CPnStation* pStation, PnCmCounter counter);
void PnCmNoteStatus(CPnStation* pStation, PnCmLastStatus which, const PnioStatus& status);
PnioStatus PnCmLastStatusValue(const CPnStation* pStation, PnCmLastStatus which);
void PnCmNoteAlarmType(CPnStation* pStation, bool bSent, uint16_t alarmType);
uint16_t PnCmLastAlarmType(const CPnStation* pStation, bool bSent);
