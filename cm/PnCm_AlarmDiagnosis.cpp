// Every alarm notification an AR sends or receives as a 48-byte diagnosis entry: into the event history,
// the station's counters and, for received ones, the station's ring of the last 25 (read by 0xF82A).
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmStatistics.h"
#include "cm/PnRtaFrame.h"
#include "component/PnEventHistory.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"

using namespace pnrta;

namespace {

constexpr uint8_t kEventClassInfo = 1;
constexpr uint32_t kLinkedRequestAlarmReceived = 78;
constexpr uint32_t kLinkedRequestAlarmSent = 79;
constexpr uint32_t kLinkedNameSize = 260;
// The last 8 bytes of the request hold four 16-bit words, which leaves 252 bytes for the name.
constexpr uint32_t kLinkedWordsAt = kLinkedNameSize - 8;

// The diagnosis entry (host order unless said).
constexpr uint32_t kEntTime = 0;
constexpr uint32_t kEntApi = 8;
constexpr uint32_t kEntSlot = 12;
constexpr uint32_t kEntSubslot = 14;
constexpr uint32_t kEntAlarmType = 16;
constexpr uint32_t kEntSpecifier = 18;
constexpr uint32_t kEntUsi = 20;  // the wire bytes
constexpr uint32_t kEntChannel = 22;
constexpr uint32_t kEntErrorType = 24;
constexpr uint32_t kEntExtErrorType = 26;
constexpr uint32_t kEntProperties = 28;

constexpr uint16_t kUsiExtChannel = 0x8002;
constexpr uint16_t kUsiChannel = 0x8000;

// Prefix items skipped before the channel diagnosis: identifier, block type, block length, its bytes.
bool IsPrefixItem(uint16_t usi)
{
    // These values all lie above 0x8000, so they must be tested before the channel diagnosis check
    // or they would be decoded as channels.
    return usi == 0x8100 || usi == 0x8200 || usi == 0x8001 || usi == 0x8201;
}

}  // namespace

// Reads the block in wire order, so a sender must have filled in its header and specifier first.
// bSent selects the event kind, counter and linked request; bKeepInRing has no effect on a sent
// alarm.
void CPnCm::DecodeAlarmDiagnosis(const uint8_t* block, uint32_t cbBlock, ArEntry* pAr, uint32_t bKeepInRing,
                                 uint32_t bSent)
{
    if (!block || !pAr || !m_pStack || cbBlock < kNotificationFixed) return;
    CPnStation* station = pAr->m_pStation ? pAr->m_pStation : m_pStation;
    if (!station) return;
    // The length field leaves out the block's type and length words: 40 means 44 bytes. Widening
    // first keeps 0xFFFF from wrapping when 4 is added.
    uint32_t cbWhole = uint32_t(LoadBe16(block + kBlkLength)) + 4;
    if (cbWhole > cbBlock) cbWhole = cbBlock;
    // A length field shorter than the fixed part describes no notification.
    if (cbWhole < kNotificationFixed) return;

    // Zeroed because a user part that is missing or cut short leaves its fields unset, and the
    // entry is logged all the same. The space past the 48 bytes takes manufacturer data.
    uint8_t entry[kDiagnosisEntrySize + kPnEventFieldLimit] = {};
    uint32_t cbEntry = kDiagnosisEntrySize;
    StoreLe64(entry + kEntTime, station->GetEventTime());
    StoreLe32(entry + kEntApi, LoadBe32(block + kBlkApi));
    StoreLe16(entry + kEntSlot, LoadBe16(block + kBlkSlot));
    StoreLe16(entry + kEntSubslot, LoadBe16(block + kBlkSubslot));
    StoreLe16(entry + kEntAlarmType, LoadBe16(block + kBlkAlarmType));
    StoreLe16(entry + kEntSpecifier, LoadBe16(block + kBlkSpecifier));

    // The user part, every step bounded by the block.
    CBoundedReader r(block + kNotificationFixed, cbWhole - kNotificationFixed);
    uint16_t usi = 0;
    while (r.Be16(usi)) {
        if (IsPrefixItem(usi)) {
            uint16_t type, length;
            // A prefix of length 4 takes 10 bytes in all, then the loop reads the next identifier.
            // One that is cut short ends the decoding.
            if (!r.Be16(type) || !r.Be16(length) || !r.Skip(length)) break;
            continue;
        }
        // Stored before the channel words are read, so a truncated channel diagnosis still shows
        // its identifier, with the channel fields at zero.
        StoreBe16(entry + kEntUsi, usi);
        if (usi >= kUsiChannel) {
            uint16_t channel, properties, errorType, extErrorType = 0;
            // On the wire the properties come before the error type; the entry holds them last.
            // Nothing is stored until every read has succeeded.
            if (!r.Be16(channel) || !r.Be16(properties) || !r.Be16(errorType)) break;
            if (usi == kUsiExtChannel && !r.Be16(extErrorType)) break;
            StoreLe16(entry + kEntChannel, channel);
            StoreLe16(entry + kEntProperties, properties);
            StoreLe16(entry + kEntErrorType, errorType);
            StoreLe16(entry + kEntExtErrorType, extErrorType);
        } else {
            // Manufacturer data: the rest of the block, as far as an event record holds it.
            uint32_t n = uint32_t(r.Remaining());
            // Keeps cbEntry at or below kPnEventFieldLimit - 8, inside the buffer.
            if (n > kPnEventFieldLimit - kDiagnosisEntrySize - 8) n = kPnEventFieldLimit - kDiagnosisEntrySize - 8;
            r.Bytes(entry + kDiagnosisEntrySize, n);
            cbEntry += n;
        }
        // The first item that is not a prefix ends the decoding; further items in the block are
        // ignored.
        break;
    }

    char name[sizeof pAr->m_szStationName + 1];
    const uint32_t cbName = PnCmCopyName(name, sizeof name, pAr->m_szStationName, sizeof pAr->m_szStationName);
    station->LogEvent(bSent ? kPnEventAlarmSent : kPnEventAlarmReceived, kEventClassInfo, entry, cbEntry, name, cbName);
    PnCmCount(station, bSent ? kCmCountAlarmsSent : kCmCountAlarmsReceived);
    PnCmNoteAlarmType(station, bSent != 0, LoadBe16(block + kBlkAlarmType));
    if (m_pStack->IsHardwareVariant()) {
        uint8_t request[kLinkedNameSize] = {};
        // At most 251 bytes are copied, so a zero byte always remains before the words at 252.
        std::memcpy(request, name, cbName < kLinkedWordsAt ? cbName : kLinkedWordsAt - 1);
        // The word holds the low half of the API: 0x00012345 becomes 0x2345.
        StoreLe16(request + kLinkedWordsAt, uint16_t(LoadBe32(block + kBlkApi)));
        StoreLe16(request + kLinkedWordsAt + 2, LoadBe16(block + kBlkSlot));
        StoreLe16(request + kLinkedWordsAt + 4, LoadBe16(block + kBlkSubslot));
        StoreLe16(request + kLinkedWordsAt + 6, LoadBe16(block + kBlkAlarmType));
        m_pStack->LinkedRequest(bSent ? kLinkedRequestAlarmSent : kLinkedRequestAlarmReceived, 0, request,
                                sizeof request, 0);
    }
    if (!bSent && bKeepInRing) {
        const uint32_t at = station->m_byDiagnosisWrite % kDiagnosisEntries;
        // The ring takes the fixed 48 bytes; manufacturer data goes to the event history alone.
        std::memcpy(station->m_abDiagnosis + at * kDiagnosisEntrySize, entry, kDiagnosisEntrySize);
        station->m_byDiagnosisWrite = uint8_t((at + 1) % kDiagnosisEntries);
        // The count stops at 25 while the write index wraps from 24 to 0, so in a full ring the
        // index points at the oldest entry, the next to be overwritten.
        if (station->m_nDiagnosisCount < kDiagnosisEntries) ++station->m_nDiagnosisCount;
        station->m_wStateFlags |= kStationStateNewEvents;
    }
}
