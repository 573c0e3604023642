// The station's write index groups over its ARs: device access of the supervisor, aborts, the AR mode
// words, the configuration compare mark and the port-data read-back mark.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

namespace {

constexpr uint32_t kArNumberAt = 8;
constexpr uint8_t kArReleaseDue = 19;
constexpr int32_t kAbortTimerUs = 3000000;
constexpr uint32_t kDeviceAbortFlags = 0x8004;
constexpr uint16_t kArTypeSupervisorWire = 0x0006;
constexpr uint16_t kAccessStart = 1;
constexpr uint16_t kAccessStop = 9;
constexpr uint8_t kModeOn = 0x35;
constexpr uint8_t kModeOff = 0x34;
constexpr uint32_t kArModeRecord = 20;
constexpr uint32_t kPortDataCleared = 0x00010001;

// A null table ends the loop at once. Only the four cyclic runtime fields are cleared; the rest of
// each entry stays as it was.
void ResetIocrRuntime(IocrEntry* crs, uint8_t count)
{
    for (uint8_t i = 0; crs && i < count; ++i) {
        crs[i].m_nCycleCounter = 0;
        crs[i].m_bDataStatus = 0;
        crs[i].m_nReceiveTimer = 0;
        crs[i].m_nDataHoldTimer = 0;
    }
}

}  // namespace

uint32_t CPnStation::ZemWriteArGroup(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const uint8_t* data)
{
    const bool controller = IsController();
    // Null when the table is missing or empty, and entry 0 may itself be null, so each case that
    // uses it tests it first. Groups 0xF840, 0xF841 and 0xF85B act on this CM alone, while 0xF844
    // and 0xF854 reach all CMs.
    CPnCm* first = m_ppCm && m_nCm ? m_ppCm[0] : nullptr;
    // An AR with status 0 is left alone. A controller marks the AR for release and starts its
    // timer; a device clears the runtime state of its input and output CRs and raises flags,
    // leaving the status unchanged.
    auto abort = [controller](ArEntry& ar) {
        if (ar.m_nARStatus == 0) return;
        if (controller) {
            ar.m_nARStatus = kArReleaseDue;
            ar.SetTimer(kAbortTimerUs);
        } else {
            ResetIocrRuntime(ar.m_pInputCrs, ar.m_nInputCrCount);
            ResetIocrRuntime(ar.m_pOutputCrs, ar.m_nOutputCrCount);
            ar.m_dwFlags |= kDeviceAbortFlags;
        }
    };
    // Skips null CMs and CMs without an AR table. The function gets a reference, so its changes
    // land in the table itself.
    auto forEachAr = [this](auto&& fn) {
        for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
            CPnCm* cm = m_ppCm[c];
            for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) fn(cm->m_pArs[a]);
        }
    };

    switch (indexGroup) {
        case 0xF840:
        case 0xF841: {
            if (!controller) return qv::ZEMERR_INVALIDACCESS;
            // The AR number sits behind two data words: a shorter write names no AR.
            if (length < kArNumberAt + 2) return qv::ZEMERR_INVALIDSIZE;
            const uint16_t n = LoadLe16(data + kArNumberAt);
            if (!first || !first->m_pArs || n >= first->m_nArCount) return qv::ZEMERR_INVALIDACCESS;
            ArEntry& ar = first->m_pArs[n];
            if (indexGroup == 0xF841) {
                // A stop without a running access changes nothing and still succeeds. The AR
                // number is only range-checked here.
                if (first->m_nDeviceAccessState != 0) first->m_nDeviceAccessState = kAccessStop;
                return 0;
            }
            // One access at a time, and only through an idle AR: a second start would overwrite
            // the MAC and AR number that the running access uses.
            if (first->m_nDeviceAccessState != 0 || ar.m_nARStatus != 0) return qv::ZEMERR_BUSY;
            m_dwAccessWordA = LoadLe32(data);
            m_dwAccessWordB = LoadLe32(data + 4);
            std::memcpy(first->m_abAccessMac, data, sizeof first->m_abAccessMac);  // the device, by its MAC
            first->m_nAccessAr = n;
            // The field holds the type in wire order, so 0x0006 lies in memory as bytes 00 06; a
            // plain 16-bit load on a little-endian host would give 0x0600.
            StoreBe16(&ar.m_wARType, kArTypeSupervisorWire);
            // Set once address, AR number and type are in place; from here on another start is
            // answered with ZEMERR_BUSY.
            first->m_nDeviceAccessState = kAccessStart;
            return 0;
        }
        case 0xF843:
            if (!controller) return qv::ZEMERR_INVALIDACCESS;
            ResetNameAssignment();
            return 0;
        case 0xF844: {
            // All CMs are checked before the first abort, so a refused write aborts nothing. With
            // CMs of 4 and 2 ARs, offset 3 is refused although the first CM has such an AR.
            for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c)
                if (m_ppCm[c] && indexOffset >= m_ppCm[c]->m_nArCount) return qv::ZEMERR_INVALIDOFFSET;
            for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c)
                if (m_ppCm[c] && m_ppCm[c]->m_pArs) abort(m_ppCm[c]->m_pArs[indexOffset]);
            return 0;
        }
        case 0xF845: {
            if (!controller) return qv::ZEMERR_INVALIDACCESS;
            // A station with a non-zero index marks only itself; station 0 marks others on their
            // behalf.
            if (m_nStationIndex != 0) {
                m_byConfigCompare = 1;
                return 0;
            }
            const uint32_t count = m_pStack->GetStationCount();
            // Station 0 and the last station are left out: a count of 5 marks 1, 2 and 3. Writing
            // s + 1 < count also keeps a count of 0 from wrapping.
            for (uint32_t s = 1; s + 1 < count; ++s)
                if (CPnStation* st = m_pStack->GetStation(s)) st->m_byConfigCompare = 1;
            return 0;
        }
        case 0xF854:
            switch (indexOffset) {
                case 1: {
                    // Two 16-bit words and a 16-byte UUID make up the 20 bytes.
                    if (length != kArModeRecord) return qv::ZEMERR_INVALIDSIZE;
                    const uint16_t word0 = LoadLe16(data), word1 = LoadLe16(data + 2);
                    forEachAr([&](ArEntry& ar) {
                        if (ar.m_nARStatus != 0) {
                            ar.m_nARStatus = kArReleaseDue;
                            ar.SetTimer(kAbortTimerUs);
                        }
                        // Any other first word keeps the mode word the AR already has.
                        if (word0 == 1)
                            ar.m_wArModeWord = 0x0100;
                        else if (word0 == 2)
                            ar.m_wArModeWord = 0x2000;
                        // Only the low byte of the second word counts: 0x0134 is stored as 0x34.
                        ar.m_byArMode = uint8_t(word1);
                        std::memcpy(ar.m_ARUUID, data + 4, 16);
                    });
                    m_byConfigCompare = 2;
                    return 0;
                }
                case 2:
                    // Unlike the abort of 0xF844, this marks the running ARs for release in either
                    // role, without touching CR state or flags.
                    forEachAr([&](ArEntry& ar) {
                        if (ar.m_nARStatus == 0) return;
                        ar.m_nARStatus = kArReleaseDue;
                        ar.SetTimer(kAbortTimerUs);
                    });
                    return 0;
                case 4: {
                    if (length < 2) return qv::ZEMERR_INVALIDSIZE;
                    const uint16_t value = LoadLe16(data);
                    // Other values are accepted and change nothing.
                    if (value == 1 || value == 2)
                        forEachAr([&](ArEntry& ar) { ar.m_byArMode = value == 1 ? kModeOn : kModeOff; });
                    return 0;
                }
                case 5:
                    // Whatever is not kModeOn becomes kModeOn, so a mode byte of 0 turns to 0x35
                    // and the next write turns it to 0x34.
                    forEachAr([](ArEntry& ar) { ar.m_byArMode = ar.m_byArMode == kModeOn ? kModeOff : kModeOn; });
                    return 0;
                default:
                    return 0;
            }
        case 0xF85B:
            if (!first) return 0;
            if (indexOffset == 1) {
                // Only values 2 to 4 of each port are cleared; 0 and 1 survive. Offset 2 takes the
                // mark away again but brings no values back.
                for (uint16_t p = 0; first->m_pPdevPorts && p < first->m_nPdevPortCount; ++p)
                    for (uint32_t k = 2; k < 5; ++k) first->m_pPdevPorts[p].awValues[k] = 0;
                first->m_dwPortDataMark = kPortDataCleared;
            } else if (indexOffset == 2) {
                first->m_dwPortDataMark = 0;
            }
            return 0;
        default:
            return qv::ZEMERR_INVALIDGRP;
    }
}
