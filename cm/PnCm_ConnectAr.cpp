// The AR blocks of a connect: ARBlockReq 0x0101, the compact AR block 0x010E and the own AR block
// 0x06E4. Each checks its fields in block order, picks an AR slot and stores the accepted values.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kArPropState = 0x7;
constexpr uint32_t kArPropParameterServer = 0x10;
constexpr uint32_t kArPropDeviceAccess = 0x100;
constexpr uint32_t kArPropBits9And10 = 0x600;
constexpr uint32_t kArPropReserved24To26 = 0x07000000;
constexpr uint32_t kArPropBit28 = 0x10000000;
constexpr uint32_t kArPropBit29 = 0x20000000;
constexpr uint32_t kArPropStartupMode = 0x40000000;
constexpr uint32_t kTimerUnitUs = 100000;
constexpr uint16_t kMaxStationName = 240;
constexpr uint32_t kStationNameClear = 241;

constexpr uint8_t kObjectUuidPrefix[10] = {0xDE, 0xA0, 0x00, 0x00, 0x6C, 0x97, 0x11, 0xD1, 0x82, 0x71};
constexpr uint8_t kObjectUuidPrefixAlt[10] = {0xDE, 0xA0, 0x00, 0x01, 0x6C, 0x97, 0x11, 0xD1, 0x82, 0x71};

bool IsKnownArType(uint16_t type)
{
    return type == kArTypeIocar || type == kArTypeSupervisor || type == kArTypeIocarRtc3 ||
           type == kArTypeSystemRedundancy;
}

// Fields 4 (ARType), 5 (ARUUID) and 7 (initiator MAC) as both AR blocks have them; 0 when they pass.
uint8_t CheckArHead(const CPnStack* stack, uint16_t arType, const uint8_t* uuid, const uint8_t* mac)
{
    if (!IsKnownArType(arType) || (arType == kArTypeIocarRtc3 && !(stack->m_dwModeFlags & kPnModeHardwarePorts)))
        return 4;
    if (PnIsNilUuid(uuid)) return 5;
    if (mac[0] & 0x1) return 7;
    return 0;
}

// Fields 9 (ARProperties), 10 (timeout factor), 12 and 13 (station name); 0 when they pass.
uint8_t CheckArTail(uint16_t arType, uint32_t props, uint16_t timeout, const uint8_t* name, uint16_t nameLength)
{
    if ((props & kArPropState) != 1 || !(props & kArPropParameterServer) ||
        ((props & kArPropDeviceAccess) && arType != kArTypeSupervisor) ||
        (props & kArPropBits9And10) == kArPropBits9And10 || (props & kArPropReserved24To26) ||
        ((props & kArPropBit29) && !(props & kArPropStartupMode)) ||
        ((props & kArPropBit28) &&
         (props & (kArPropBit29 | kArPropStartupMode)) != (kArPropBit29 | kArPropStartupMode)))
        return 9;
    if (timeout < 1 || timeout > 1000) return 10;
    if (nameLength < 1 || nameLength > kMaxStationName) return 12;
    if (std::memchr(name, 0, nameLength)) return 13;
    return 0;
}

}  // namespace

// Picks the AR slot for a new AR (see the slot rules of the AR block); null with the status set when
// there is none or the ARUUID is in use.
static ArEntry* SelectArSlot(CPnCm* cm, uint16_t arType, uint32_t props, const uint8_t* uuid, PnioStatus* pStatus)
{
    if (ArEntry* existing = cm->FindArByUuid(uuid)) {
        if (existing->m_dwFlags & kArFlagOwnConnect) return existing;
        PnioSetBlockError(pStatus, kPnioCode1StateConflict, 0);
        return nullptr;
    }
    const uint32_t count = cm->m_pArs ? cm->m_nArCount.Get() : 0;
    auto isFree = [&](uint32_t i) { return PnIsNilUuid(cm->m_pArs[i].m_ARUUID); };
    ArEntry* result = nullptr;
    if (arType == kArTypeSupervisor && (props & kArPropDeviceAccess)) {
        if (count && isFree(count - 1)) result = &cm->m_pArs[count - 1];
    } else if (arType != kArTypeSystemRedundancy) {
        for (uint32_t i = 0; i < count && !result; ++i)
            if (isFree(i)) result = &cm->m_pArs[i];
    } else {
        // A system-redundancy AR joins its set (same first six ARUUID bytes) or forms a new set.
        bool memberRunning = false;
        for (uint32_t i = 0; i + 1 < count && !result; ++i) {
            ArEntry& a = cm->m_pArs[i];
            if (a.m_wARType != Swap16(kArTypeSystemRedundancy) || std::memcmp(a.m_ARUUID, uuid, 6) != 0) continue;
            if (a.m_dwFlags & kArFlagSystemRedundancy)
                memberRunning = true;
            else
                result = &a;
        }
        if (!result && memberRunning) {
            for (uint32_t i = 0; i + 1 < count && !result; ++i)
                if (isFree(i)) {
                    result = &cm->m_pArs[i];
                    result->m_dwFlags |= kArFlagSrBackup;
                }
        } else if (!result) {
            const uint32_t members = (uuid[15] >> 3) & 0x3;
            uint32_t free = 0;
            for (uint32_t i = 0; i + 1 < count; ++i) free += isFree(i) ? 1 : 0;
            if (members >= 1 && count > 1 && free >= members) {
                uint32_t taken = 0;
                for (uint32_t i = 0; i + 1 < count && taken < members; ++i) {
                    if (!isFree(i)) continue;
                    ArEntry& a = cm->m_pArs[i];
                    a.m_wARType = Swap16(kArTypeSystemRedundancy);
                    std::memcpy(a.m_ARUUID, uuid, 6);
                    a.m_dwFlags |= taken == 0 ? kArFlagSrAssigned : kArFlagSrBackup;
                    if (!result) result = &a;
                    ++taken;
                }
            }
        }
    }
    if (!result) PnioSetBlockError(pStatus, kPnioCode1Cmrpc, kPnioCode2OutOfArResources);
    return result;
}

// What every accepted AR block does by ARType after the values were stored.
static void ApplyArType(CPnCm* cm, ArEntry* ar, uint16_t arType, uint32_t props)
{
    if (arType == kArTypeSupervisor && (props & kArPropDeviceAccess)) {
        // device access: nothing more
    } else if (arType == kArTypeSystemRedundancy) {
        ar->m_dwFlags |= kArFlagSystemRedundancy;
    } else {
        ar->m_dwFlags &= ~(kArFlagSrBackup | kArFlagSrAssigned | kArFlagSystemRedundancy | kArFlagReportInputCr);
        bool primaryExists = false;
        for (uint32_t i = 0; cm->m_pArs && i < cm->m_nArCount; ++i)
            if (cm->m_pArs[i].m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned)) primaryExists = true;
        if (!primaryExists) ar->m_dwFlags |= kArFlagPrimary;
    }
    ar->m_wSrDataHoldFactor = 0;
    ar->m_wSrProperties = 0;
    ar->m_nRedundancyState = 0;
}

static void StoreStationName(ArEntry* ar, const uint8_t* name, uint16_t nameLength)
{
    std::memset(ar->m_szStationName, 0, kStationNameClear);
    std::memcpy(ar->m_szStationName, name, nameLength);
    ar->m_wNameLength = Swap16(nameLength);
}

// The fields both forms of the AR block carry, each at its own offsets.
struct ArBlockFields {
    uint16_t arType;
    const uint8_t* uuid;
    const uint8_t* mac;
    uint32_t props;
    uint16_t timeout;
    const uint8_t* name;
    uint16_t nameLength;
};

// Stores what both forms give the selected AR (the initiator's identification and port aside) and applies its
// type; the AR's index. Type and session key stand at the same offsets in both, kept in wire order.
static uint8_t StoreArBlock(CPnCm* cm, ArEntry* ar, const uint8_t* block, const ArBlockFields& f)
{
    std::memcpy(ar->m_ARUUID, f.uuid, 16);
    std::memcpy(ar->m_abPeerMac, f.mac, 6);
    std::memcpy(&ar->m_wSessionKey, block + 24, 2);
    std::memcpy(&ar->m_wARType, block + 6, 2);
    ar->m_dwARProperties = f.props;
    ar->m_nTimerReload = uint32_t(f.timeout) * kTimerUnitUs;
    ar->SetTimer(0);
    StoreStationName(ar, f.name, f.nameLength);
    ApplyArType(cm, ar, f.arType, f.props);
    return uint8_t(ar->m_nIndex);
}

uint8_t CPnCm::CheckArBlockReq(uint32_t length, const uint8_t* block, PnioStatus* pStatus)
{
    // After an earlier block failed, nothing is checked and no AR is selected: the error path must not
    // touch an AR that another request owns.
    if (PnioStatusIsError(*pStatus) || !block || !m_pStack) return kCmNoAr;
    const uint32_t cb = length + 4;
    auto fail = [&](uint8_t field) {
        PnioSetBlockError(pStatus, kPnioCode1ArBlock, field);
        return kCmNoAr;
    };
    if (cb < 58) return fail(1);
    const uint16_t nameLength = LoadBe16(block + 56);
    if (length != 54u + nameLength) return fail(1);
    if (block[4] != 1) return fail(2);
    if (block[5] != 0) return fail(3);
    const ArBlockFields f = {LoadBe16(block + 6),  block + 8,  block + 26, LoadBe32(block + 48),
                             LoadBe16(block + 52), block + 58, nameLength};
    uint8_t field = CheckArHead(m_pStack, f.arType, f.uuid, f.mac);
    if (field) return fail(field);
    const uint8_t* objectUuid = block + 32;
    const bool altAllowed = m_pStation && (m_pStation->m_wStationFlags2 & kStationFlags2Rsi);
    if (std::memcmp(objectUuid, kObjectUuidPrefix, 10) != 0 &&
        !(altAllowed && std::memcmp(objectUuid, kObjectUuidPrefixAlt, 10) == 0))
        return fail(8);
    field = CheckArTail(f.arType, f.props, f.timeout, f.name, f.nameLength);
    if (field) return fail(field);

    ArEntry* ar = SelectArSlot(this, f.arType, f.props, f.uuid, pStatus);
    if (!ar) return kCmNoAr;
    // The initiator object UUID keeps its first three fields in host order.
    StoreLe32(ar->m_InitiatorObjectUuid, LoadBe32(objectUuid));
    StoreLe16(ar->m_InitiatorObjectUuid + 4, LoadBe16(objectUuid + 4));
    StoreLe16(ar->m_InitiatorObjectUuid + 6, LoadBe16(objectUuid + 6));
    std::memcpy(ar->m_InitiatorObjectUuid + 8, objectUuid + 8, 8);
    std::memcpy(&ar->m_wInitiatorUdpPort, block + 54, 2);
    return StoreArBlock(this, ar, block, f);
}

uint8_t CPnCm::CheckCompactArBlock(uint32_t length, const uint8_t* block, PnioStatus* pStatus)
{
    if (PnioStatusIsError(*pStatus) || !block || !m_pStack) return kCmNoAr;
    const uint32_t cb = length + 4;
    auto fail = [&](uint8_t field) {
        PnioSetBlockError(pStatus, kPnioCode1ArBlock, field);
        return kCmNoAr;
    };
    if (cb < 52) return fail(1);
    const uint16_t nameLength = LoadBe16(block + 50);
    if (length != 48u + ((uint32_t(nameLength) + 3) & ~3u)) return fail(1);
    if (block[4] != 2) return fail(2);
    if (block[5] != 0) return fail(3);
    const ArBlockFields f = {LoadBe16(block + 6),  block + 8,  block + 44, LoadBe32(block + 28),
                             LoadBe16(block + 26), block + 52, nameLength};
    uint8_t field = CheckArHead(m_pStack, f.arType, f.uuid, f.mac);
    if (field) return fail(field);
    field = CheckArTail(f.arType, f.props, f.timeout, f.name, f.nameLength);
    if (field) return fail(field);

    ArEntry* ar = SelectArSlot(this, f.arType, f.props, f.uuid, pStatus);
    if (!ar) return kCmNoAr;
    // The initiator identification of the compact form stands where the object UUID is kept.
    std::memset(ar->m_InitiatorObjectUuid, 0, sizeof ar->m_InitiatorObjectUuid);
    std::memcpy(ar->m_InitiatorObjectUuid, block + 32, 2);
    std::memcpy(ar->m_InitiatorObjectUuid + 2, block + 36, 1);
    std::memcpy(ar->m_InitiatorObjectUuid + 4, block + 38, 6);
    return StoreArBlock(this, ar, block, f);
}

uint8_t CPnCm::CheckOwnArBlock(uint32_t length, const uint8_t* block, PnioStatus* pStatus)
{
    if (PnioStatusIsError(*pStatus) || !block) return kCmNoAr;
    if (length + 4 < 28) {
        PnioSetStatus(pStatus, kPnioErrConnect, kPnioDecodeOwnBlocks, kPnioCode1Own06E0, 1);
        return kCmNoAr;
    }
    const uint16_t arType = LoadBe16(block + 6);
    const uint8_t* uuid = block + 8;
    const uint32_t props = LoadBe32(block + 24);
    if (FindArByUuid(uuid)) {
        PnioSetBlockError(pStatus, kPnioCode1StateConflict, 0);
        return kCmNoAr;
    }
    const uint32_t count = m_pArs ? m_nArCount.Get() : 0;
    ArEntry* ar = nullptr;
    if (arType == kArTypeSupervisor && (props & kArPropDeviceAccess)) {
        if (count && PnIsNilUuid(m_pArs[count - 1].m_ARUUID)) ar = &m_pArs[count - 1];
    } else {
        for (uint32_t i = 0; i < count && !ar; ++i)
            if (PnIsNilUuid(m_pArs[i].m_ARUUID)) ar = &m_pArs[i];
    }
    if (!ar || PnIsNilUuid(uuid)) {
        PnioSetBlockError(pStatus, kPnioCode1Cmrpc, kPnioCode2OutOfArResources);
        return kCmNoAr;
    }
    std::memcpy(ar->m_ARUUID, uuid, 16);
    std::memcpy(&ar->m_wARType, block + 6, 2);
    ar->m_dwARProperties = props;
    ar->m_dwFlags |= kArFlagOwnConnect;
    // The header is tested with the slot already taken; the responder releases it on failure.
    uint8_t field = 0;
    if (length != 24)
        field = 1;
    else if (block[4] != 2)
        field = 2;
    else if (block[5] != 0)
        field = 3;
    if (field) PnioSetStatus(pStatus, kPnioErrConnect, kPnioDecodeOwnBlocks, kPnioCode1Own06E0, field);
    return uint8_t(ar->m_nIndex);
}
