// The stack's parameter access for linked components and the host (AccessParameter), its station
// requests by kind (HandleStationRequest) and the reset of the PTCP sync values.
#include <cstddef>
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "component/PnStationRegistry.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "platform/ResultCodes.h"

namespace {

// A station record from the host must have exactly this length. The name field starts at 22 and
// the port word takes the last two bytes, 266 + 2 = 268, so the one size check covers both reads.
constexpr uint32_t kStationRecordSize = 268;
constexpr uint32_t kStationRecordNameAt = 22;
constexpr uint32_t kStationRecordPortWordAt = 266;
constexpr uint32_t kPortRecordSize = 144;
constexpr uint32_t kSlotRecordSize = 292;
// The zero-based port index is added to this: port 0 gives 0x8001, port 1 gives 0x8002.
constexpr uint16_t kPortSubslotBase = 0x8001;
// Startup states of a CM object. This one is set when the record's name led to a device station,
// the next one when the record went to the last station instead. State 0 means that no startup is
// pending.
constexpr uint16_t kStartupByRecord = 8;
constexpr uint16_t kStartupSupervisor = 2;

// A station text that AccessParameter writes: its field, fill and key.
struct TextCode {
    uint32_t code;
    uint32_t offset;  // of the field in PnIdentityTexts
    uint32_t cbField;
    // Longest text the host may give. AccessParameter checks only this before it copies, so it
    // must not exceed the field's size.
    uint32_t max;
    // True fills the field behind the text with blanks up to a closing zero byte, false fills it
    // with zeros.
    bool blanks;
    // Registry key of the text; it also decides whether the LLDP data are renewed after a change.
    uint16_t key;
};
// Gives offset and size from the same member, so the two cannot drift apart in a table row.
#define TEXT_FIELD(f) offsetof(PnIdentityTexts, f), sizeof(PnIdentityTexts::f)
// Searched before the switch in AccessParameter, so a code entered here would hide a case with the
// same number.
constexpr TextCode kTextCodes[] = {
    {28, TEXT_FIELD(szImFunction), 32, true, kRegKeyImFunction},
    {29, TEXT_FIELD(szImLocation), 22, true, kRegKeyImLocation},
    {30, TEXT_FIELD(szImDate), 16, true, kRegKeyImDate},
    {31, TEXT_FIELD(szImDescriptor), 54, true, kRegKeyImDescriptor},
    {32, TEXT_FIELD(szImSignature), 54, false, kRegKeyImSignature},
    {93, TEXT_FIELD(szDeviceType), 25, false, kRegKeyDeviceType},
    {94, TEXT_FIELD(szOrderId), 20, false, kRegKeyOrderId},
    {95, TEXT_FIELD(szDefaultNameStem), 30, false, kRegKeyDefaultName},
    {96, TEXT_FIELD(szSerialNumber), 16, false, kRegKeySerialNumber},
    {97, TEXT_FIELD(szSwRevision), 20, false, kRegKeySwVersion},
    {103, TEXT_FIELD(szSysContact), 256, false, kRegKeySysContact},
    {104, TEXT_FIELD(szSysName), 256, false, kRegKeySysName},
    {105, TEXT_FIELD(szSysLocation), 256, false, kRegKeySysLocation},
};
#undef TEXT_FIELD

// Whether the field holds exactly this text, its fill behind it.
bool SameText(const char* field, uint32_t cbField, bool blanks, const uint8_t* text, uint32_t length)
{
    // The length test comes first so that the comparison stays inside the field. An empty text
    // skips memcmp and may therefore come with a null pointer.
    if (length > cbField || (length && std::memcmp(field, text, length) != 0)) return false;
    for (uint32_t i = length; i < cbField; ++i) {
        // The last byte is expected to be zero even in a blank-filled field. With "ab" in a field
        // of 8 bytes, bytes 2 to 6 must be blanks and byte 7 zero.
        const char fill = (blanks && i + 1 < cbField) ? ' ' : 0;
        // Checking the fill makes a shorter text differ from a longer one that begins with it.
        if (field[i] != fill) return false;
    }
    return true;
}

// A longer buffer is accepted and only its first four bytes are written, little-endian.
QvResult PutU32(void* data, uint32_t length, uint32_t value)
{
    if (!data || length < 4) return qv::QV_E_INVALIDSIZE;
    StoreLe32(data, value);
    return 0;
}

}  // namespace

static CPnStation* FindDeviceStationByRecordName(CPnStack& stack, const uint8_t* record, uint16_t kindA,
                                                 uint16_t kindB);
static QvResult TakeStationRecord(CPnStack& stack, const uint8_t* record, uint32_t length, uint32_t port);

// The meaning of index depends on the code: a station for the texts, 98 and 111, a port for the
// counters and neighbour values, a word number for 69, a terminal slot for 118 and 119. Code 16
// ignores it.
QvResult CPnStack::AccessParameter(uint32_t code, void* data, uint32_t length, uint32_t index)
{
    NoteStationEvent();  // a host request may give a sleeping station work
    uint8_t* d = static_cast<uint8_t*>(data);
    for (const TextCode& t : kTextCodes) {
        if (t.code != code) continue;
        CPnStation* station = GetStation(index);
        if (!station) return qv::QV_E_NOMEMORY;
        // Length 0 is valid without data and clears the text. A refused length leaves the field
        // and the registry as they were.
        if (length > t.max || (length && !d)) return qv::QV_E_INVALIDSIZE;
        char* field = reinterpret_cast<char*>(&station->m_Texts) + t.offset;
        // An unchanged text ends here, so a host that repeats its values causes neither registry
        // writes nor LLDP work.
        if (SameText(field, t.cbField, t.blanks, d, length)) return 0;
        // The whole field is cleared before the blanks go in, which leaves its last byte zero and
        // removes the rest of a longer old text.
        std::memset(field, 0, t.cbField);
        if (t.blanks) std::memset(field, ' ', t.cbField - 1);
        if (length) std::memcpy(field, d, length);
        // The key goes into the upper half of the handle, so key 0x0012 would become 0x00120000.
        // The registry gets the text as given, without the fill.
        station->WriteRegistryParameter(uint32_t(t.key) << 16, d, length);
        // The LLDP frames carry the system name (the stem where none is set).
        if (t.key == kRegKeySysName || t.key == kRegKeyDefaultName) m_dwModeFlags |= kPnModeRebuildLldp;
        if (t.key == kRegKeySerialNumber || t.key == kRegKeySwVersion) station->RefreshLldpIdentity();
        return 0;
    }

    // May be null, because index need not be a port for the codes below; each case that uses the
    // port tests it first.
    CPnPort* port = GetAdapterPort(index);
    switch (code) {
        case 13:
            // Only the low 32 bits are given out, so the value starts again at 0 after
            // 4,294,967,295; a reader should take differences modulo 2^32.
            return port ? PutU32(d, length, uint32_t(port->m_qwOctetsOut)) : qv::QV_E_INVALIDOFFSET;
        case 14:
            return port ? PutU32(d, length, uint32_t(port->m_qwOctetsIn)) : qv::QV_E_INVALIDOFFSET;
        case 68:
            return port ? PutU32(d, length, port->m_nProviderFrames) : qv::QV_E_INVALIDOFFSET;
        case 99:
            return port ? PutU32(d, length, port->m_nLineDelayClamps) : qv::QV_E_INVALIDOFFSET;
        case 100:
            return port ? PutU32(d, length, port->m_nLastClampDifference) : qv::QV_E_INVALIDOFFSET;
        case 107:
            return port ? PutU32(d, length, port->GetCableDelay()) : qv::QV_E_INVALIDOFFSET;
        case 23:
            if (!port) return qv::QV_E_INVALIDOFFSET;
            // The structure is copied as it lies in memory, so the length must match exactly and a
            // change of its layout changes what the host receives.
            if (!d || length != sizeof(PnPortStatistics)) return qv::QV_E_INVALIDSIZE;
            std::memcpy(d, &port->m_Statistics, sizeof port->m_Statistics);
            return 0;
        case 115:
            if (!port) return qv::QV_E_INVALIDOFFSET;
            if (!d || length < 2) return qv::QV_E_INVALIDSIZE;
            StoreLe16(d, port->m_wOperationalMauType);
            return 0;
        case 69:
            if (index >= 10) return qv::QV_E_INVALIDOFFSET;
            if (!d || length < 2) return qv::QV_E_INVALIDSIZE;
            m_awImageCopy[index] = LoadLe16(d);
            return 0;
        case 98: {
            CPnStation* station = GetStation(index);
            if (!station) return qv::QV_E_NOMEMORY;
            if (!d || length < 2) return qv::QV_E_INVALIDSIZE;
            const uint16_t revision = LoadLe16(d);
            if (revision == station->m_wHardwareRevision) return 0;
            // The new value must be set first: the next call persists the field's current value,
            // and the refresh then puts the changed identity into the LLDP data.
            station->SetHardwareRevision(revision);
            station->PersistCurrentValue(kRegKeyHwVersion);
            station->RefreshLldpIdentity();
            return 0;
        }
        case 111:
            // Only tells whether the station exists; data and length are not looked at.
            return GetStation(index) ? 0 : qv::QV_E_NOMEMORY;
        case 16:
            if (!d || length < 2) return qv::QV_E_INVALIDSIZE;
            StoreLe16(d, PeakRingFill());
            return 0;
        case 116:
        case 117: {
            // What the selected neighbour announced: its cable delay and RT class 3 port state, or its
            // sync domain, IR data and whether it gave a period length.
            if (!port) return qv::QV_E_INVALIDOFFSET;
            // The mask keeps the subscript within 0 to 3 whatever the selection holds: 5 would
            // pick entry 1.
            const PnNeighbourTlvValues& n = port->m_aNeighbourTlvs[port->m_nSelectedNeighbour & 3];
            if (code == 116) {
                if (!d || length < 6) return qv::QV_E_INVALIDSIZE;
                StoreLe32(d, n.dwCableDelay);
                // The port state is kept in wire order and is turned round here, while the cable
                // delay above is stored from its host value. Together they fill 4 + 2 = 6 bytes.
                StoreLe16(d + 4, LoadBe16(&n.wRtClass3Status));
                return 0;
            }
            // Two UUIDs of 16 bytes and the flag byte make 33.
            if (!d || length < 33) return qv::QV_E_INVALIDSIZE;
            std::memcpy(d, n.abPtcpSubdomainUuid, 16);
            std::memcpy(d + 16, n.abIrDataUuid, 16);
            d[32] = n.bLengthOfPeriodValid;
            return 0;
        }
        case 118:
        case 119: {
            // The message lengths a record configured for the terminal in slot index + 1.
            for (uint32_t k = 0; k < m_nTerminalAreas && k < kPnTerminalAreaCapacity; ++k) {
                const TerminalImageArea& a = m_aTerminalAreas[k];
                // Index 0 asks for area 1. The first area with the id answers, and an id that is
                // not found ends in the offset error below.
                if (a.wAreaId != index + 1) continue;
                return PutU32(d, length, code == 118 ? a.cbInputMessage : a.cbOutputMessage);
            }
            return qv::QV_E_INVALIDOFFSET;
        }
        default:
            return qv::ZemToResult(qv::ZEMERR_UNKNOWNCODE);
    }
}

// The use of a, b and write depends on the code: a picks the request in 2 and the record in 10, b
// is the port in 3 and 9, and write counts only in 6. Records need their exact length.
QvResult CPnStack::HandleStationRequest(uint32_t code, void* data, uint32_t length, uint32_t a, uint32_t b,
                                        uint32_t write)
{
    NoteStationEvent();  // a host request may give a sleeping station work
    uint8_t* record = static_cast<uint8_t*>(data);
    switch (code) {
        case 2: {
            CPnStation* station0 = GetStation(0);
            // A request still in state 0 or 1 may be replaced by a new one; beyond that the caller
            // has to try again.
            if (!station0 || station0->m_wDcpRequestState > 1) return qv::ZemToResult(qv::ZEMERR_BUSY);
            if (a != 1 && a != 2) return qv::QV_E_INVALIDPARM;
            station0->m_wDcpRequestCode = a == 1 ? 0xF856 : 0xF855;
            station0->m_wDcpRequestState = 1;
            return 0;
        }
        case 3:
            return TakeStationRecord(*this, record, length, b);
        case 4:
            // Accepted without any effect.
            return 0;
        case 5:
            if (!record || length != 6) return qv::QV_E_INVALIDSIZE;
            std::memcpy(record, m_abInterfaceMac, 6);
            return 0;
        case 6:
            if (!record || length != 2) return qv::QV_E_INVALIDSIZE;
            if (write)
                m_wHostWord = LoadLe16(record);
            else
                StoreLe16(record, m_wHostWord);
            return 0;
        case 7: {
            if (!record || length != kStationRecordSize) return qv::QV_E_INVALIDSIZE;
            CPnStation* station = FindDeviceStationByRecordName(*this, record, 13, 13);
            if (!station) return qv::QV_E_INVALIDDATA;
            // A station of kind 13 takes only the factor here: its addresses follow once it runs as 6 or 7.
            station->SetPortMulticastAddresses(LoadLe16(record + kStationRecordPortWordAt));
            // The station leaves kind 13, so a second request 7 with this name no longer finds it,
            // while request 3 still does because it accepts 11 as well as 13.
            station->m_nOperatingKind = 11;
            return 0;
        }
        case 9: {
            if (!record || length != kPortRecordSize) return qv::QV_E_INVALIDSIZE;
            CPnPort* port = GetAdapterPort(b);
            if (!port) return qv::QV_E_INVALIDPARM;
            std::memcpy(port->m_abPortRecord, record, kPortRecordSize);
            // The first two words are overwritten after the copy, so the stored record carries
            // this port's own subslot number whatever the host put there. For b = 1 that is
            // 0x8002.
            StoreLe16(port->m_abPortRecord, 0);
            StoreLe16(port->m_abPortRecord + 2, uint16_t(kPortSubslotBase + b));
            m_dwModeFlags |= kPnModeRebuildLldp;
            // Only the record of port 0 is passed on to the port submodules of the other stations.
            if (b != 0) return 0;
            const bool controller = GetRole() == kPnRoleController;
            const uint32_t stations = GetStationCount();
            for (uint32_t s = 1; s < stations; ++s) {
                CPnStation* st = GetStation(s);
                // A controller's last station is its supervisor and is left out: with 4 stations,
                // 1 and 2 take the record and 3 does not. In other roles the last station takes it
                // too.
                if (!st || (controller && s + 1 == stations)) continue;
                for (uint16_t p = 0; st->m_ppPortSubmodules && p < st->m_nPortSubmodules; ++p)
                    if (CPnPortSubmodule* sub = st->m_ppPortSubmodules[p])
                        std::memcpy(sub->m_abPortRecord, port->m_abPortRecord, kPortRecordSize);
            }
            return 0;
        }
        case 10: {
            if (!record || length != kSlotRecordSize || a > 1) return qv::QV_E_INVALIDSIZE;
            // The identification words lead the record.
            if (std::memcmp(m_abSlotRecords[a], record, 8) != 0) m_dwModeFlags |= kPnModeRebuildLldp;
            // Copied only after the comparison, which needs the old words. A change behind the
            // first 8 bytes is stored without asking for new LLDP frames.
            std::memcpy(m_abSlotRecords[a], record, kSlotRecordSize);
            return 0;
        }
        default:
            return qv::QV_E_INVALIDDATA;
    }
}

// Returns the first station of either kind whose name equals the record's, or null. The caller
// must have checked the record's length. Station 0 and the last station are never candidates: with
// a count of 4 only 1 and 2 are searched, and with a count below 3 none.
static CPnStation* FindDeviceStationByRecordName(CPnStack& stack, const uint8_t* record, uint16_t kindA, uint16_t kindB)
{
    const char* name = reinterpret_cast<const char*>(record + kStationRecordNameAt);
    // Bounded by the end of the record, so a name without a closing zero does not lead the search
    // beyond it.
    const uint32_t n = uint32_t(strnlen(name, kStationRecordSize - kStationRecordNameAt));
    const uint32_t count = stack.GetStationCount();
    for (uint32_t s = 1; s + 2 <= count; ++s) {
        CPnStation* st = stack.GetStation(s);
        if (!st || (st->m_nOperatingKind != kindA && st->m_nOperatingKind != kindB)) continue;
        const char* own = st->m_Texts.szNameOfStation;
        // Equal lengths are required before the bytes are compared, so "pump" does not match
        // "pump-1". Case matters.
        if (strnlen(own, sizeof st->m_Texts.szNameOfStation) == n && std::memcmp(own, name, n) == 0) return st;
    }
    return nullptr;
}

// Starts a CM object with a copy of the host's record. The station named in the record is
// preferred if its first CM object is idle; otherwise the record goes to the last station in the
// supervisor state.
static QvResult TakeStationRecord(CPnStack& stack, const uint8_t* record, uint32_t length, uint32_t port)
{
    if (!record || length != kStationRecordSize) return qv::QV_E_INVALIDSIZE;
    CPnStation* station = FindDeviceStationByRecordName(stack, record, 11, 13);
    uint16_t state = kStartupByRecord;
    // A named station without a usable first CM object, or with a startup pending, is dropped here
    // rather than reported as busy.
    if (station &&
        (!station->m_ppCm || !station->m_nCm || !station->m_ppCm[0] || station->m_ppCm[0]->m_nStartupState != 0))
        station = nullptr;
    if (!station) {
        const uint32_t count = stack.GetStationCount();
        // With fewer than two stations there is no fallback, and the request ends as invalid data
        // below.
        station = count > 1 ? stack.GetStation(count - 1) : nullptr;
        state = kStartupSupervisor;
    }
    CPnCm* cm = station && station->m_ppCm && station->m_nCm ? station->m_ppCm[0] : nullptr;
    if (!cm) return qv::QV_E_INVALIDDATA;
    // Can only refuse the fallback station, since a station found by name has already been tested
    // for state 0.
    if (cm->m_nStartupState != 0) return qv::ZemToResult(qv::ZEMERR_BUSY);
    // The copy is allocated before the old buffer is given back, so a failed allocation leaves the
    // CM object unchanged. The CM object then holds the buffer, which has to go back through
    // FreeMessage.
    uint8_t* copy = static_cast<uint8_t*>(stack.AllocMessage(kStationRecordSize));
    if (!copy) return qv::QV_E_NOMEMORY;
    std::memcpy(copy, record, kStationRecordSize);
    if (cm->m_pStartupBuffer) stack.FreeMessage(cm->m_pStartupBuffer);
    cm->m_pStartupBuffer = copy;
    // 0xFFFF means that no send port is set yet. A port chosen earlier stays, and the one given
    // here is then ignored.
    if (station->m_nSendPort == 0xFFFF) station->m_nSendPort = uint16_t(port);
    cm->m_nStartupState = state;
    cm->m_dwCmFlags |= kCmFlagStartupToHost;
    if (state == kStartupByRecord && (station->m_wStationFlags & kStationFlagStartupRoute))
        cm->m_dwCmFlags |= kCmFlagStartupRsi;
    if (state == kStartupSupervisor) {
        // The supervisor's two access words are the first eight bytes of the record, read
        // little-endian.
        station->m_dwAccessWordA = LoadLe32(record);
        station->m_dwAccessWordB = LoadLe32(record + 4);
    }
    return 0;
}

// Forgets the sync master for the stack and for each adapter port. The values are cleared whether
// keep is set or not; a non-zero keep additionally sets the ports' LLDP and deferred PTCP timing.
void CPnStack::ResetSyncState(uint32_t keep)
{
    std::memset(m_abSyncMasterMac, 0, sizeof m_abSyncMasterMac);
    // A master that comes back counts its SequenceIDs from anywhere.
    m_wSyncSequenceId = 0;
    const uint32_t ports = GetAdapterPortCount();
    for (uint32_t p = 0; p < ports; ++p) {
        CPnPort* port = GetAdapterPort(p);
        if (!port) continue;
        port->m_qwSyncMasterTime = 0;
        port->m_dwSyncReceiveStamp = 0;
        // The neutral value of a ratio is 1; a zero here would not mean "no correction".
        port->m_fRateRatio = 1.0f;
        // Offset 0 stands for no PTCP part in the frame. The six bytes must lie wholly inside it:
        // at offset 100 the frame needs at least 106 bytes. They are cleared in place, without
        // building the frame anew.
        if (port->m_pLldpFrame && port->m_nLldpPtcpAt && uint32_t(port->m_nLldpPtcpAt) + 6 <= port->m_cbLldpFrame)
            std::memset(port->m_pLldpFrame + port->m_nLldpPtcpAt, 0, 6);
        // Countdown and deadline go to 0 and the deferred PTCP flag is armed. With keep at 0 these
        // three fields stay as they are.
        if (keep) {
            port->m_nLldpCountdown = 0;
            port->m_bDeferredPtcpArmed = 1;
            port->m_qwDeferredPtcpDeadline = 0;
        }
    }
}
