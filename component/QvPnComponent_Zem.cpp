// ZEM handlers of the component: statistics (0xFA80), the station configuration block (0xF800), the
// routing of every other request to the stack and station 0, and the messages of its router port.
#include <cstring>
#include <new>
#include "component/PnStationRegistry.h"
#include "component/PnStationServer.h"
#include "component/QvPnComponent.h"
#include "component/QvPnComponent_StationBlock.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

namespace {
// Invoke ids of the parameter file's own requests.
bool IsParameterFileInvokeId(uint32_t id)
{
    // Used both by ZemReadWriteCon and by OnMessage, so an id added here is taken away from
    // station 0 in both places.
    return id == 4097 || id == 4098 || id == 4099 || id == 4101 || id == 8192 || id == 8193;
}
// Compared with the upper 16 bits of an invoke id, so 0x123D0005 matches and the lower half is
// free.
constexpr uint16_t kInvokeStationResponse = 0x123D;
constexpr uint32_t kLinkedRequestNetId = 109;
// Registry keys a device station asks for after the block configured it (0x1234 first unless fixed).
constexpr uint16_t kPersistedKeys[] = {0x1231, 0x1232, 0x1233, 0x1235, 0x1236, 0x123B, 0x123C, 0x1237, 0x1241, 0x1242,
                                       0x1243, 0x1245, 0x1246, 0x1247, 0x1248, 0x1249, 0x124A, 0x1251, 0x1252, 0x1253};
}  // namespace

// --- indications ---

QvResult CQvPnComponent::ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                     uint32_t indexOffset, uint32_t length, const void* data)
{
    if (indexGroup == kZemGroupStatistics) {
        // The outcome travels in the response; the 0 returned below only says that the request was
        // dealt with, even when the write was refused.
        ZemWriteRes(source, invokeId, WriteStatistics(indexOffset, length, data));
        return 0;
    }
    if (indexGroup == kZemGroupStationConfig) {
        ZemWriteRes(source, invokeId, WriteStationConfig(static_cast<const uint8_t*>(data), length));
        return 0;
    }
    return m_Stack.ZemWriteInd(source, invokeId, indexGroup, indexOffset, length, data);
}

QvResult CQvPnComponent::ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                    uint32_t length)
{
    if (indexGroup == kZemGroupStatistics) {
        ReadStatistics(source, invokeId, indexOffset, length);
        return 0;
    }
    // Only writes of the station configuration group are handled here; a read of it goes to the
    // stack like other groups.
    return m_Stack.ZemReadInd(source, invokeId, indexGroup, indexOffset, length);
}

QvResult CQvPnComponent::ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                         uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                         const void* data)
{
    if (CPnStationServer* station0 = StationAt(0))
        return station0->ZemReadWriteInd(source, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
    // Without station 0 the requester still gets an answer, an error without data.
    return ZemReadWriteRes(source, invokeId, qv::ZEMERR_NOMEMORY, 0, nullptr);
}

// --- confirmations of the module's own requests ---

QvResult CQvPnComponent::ZemWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result)
{
    if (CPnStationServer* station0 = StationAt(0)) return station0->ZemWriteCon(source, invokeId, result);
    return 0;
}

QvResult CQvPnComponent::ZemReadCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                    const void* data)
{
    if (CPnStationServer* station0 = StationAt(0)) return station0->ZemReadCon(source, invokeId, result, length, data);
    return 0;
}

QvResult CQvPnComponent::ZemReadWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                         const void* data)
{
    // Tested before station 0, so the parameter file's answers never reach the station; they are
    // dropped when no parameter file exists.
    if (IsParameterFileInvokeId(invokeId)) {
        if (m_pParameterFile) m_pParameterFile->OnZemResponse(invokeId, result, length, data);
        return 0;
    }
    if (CPnStationServer* station0 = StationAt(0))
        return station0->ZemReadWriteCon(source, invokeId, result, length, data);
    return 0;
}

// --- responses (also the stack's host slots) ---

QvResult CQvPnComponent::ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                    const void* data)
{
    return CZemServerComponent::ZemReadRes(target, invokeId, result, length, data);
}

QvResult CQvPnComponent::ZemWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result)
{
    return CZemServerComponent::ZemWriteRes(target, invokeId, result);
}

QvResult CQvPnComponent::ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                         const void* data)
{
    return CZemServerComponent::ZemReadWriteRes(target, invokeId, result, length, data);
}

// --- statistics ---

QvResult CQvPnComponent::WriteStatistics(uint32_t indexOffset, uint32_t length, const void* data)
{
    if (indexOffset != 0) return qv::ZEMERR_INVALIDOFFSET;
    // The length must be exactly 4, as the option word is loaded as one little-endian 32-bit
    // value.
    if (length != 4 || !data) return qv::ZEMERR_INVALIDSIZE;
    m_Statistics.Reset(LoadLe32(data));
    return 0;
}

void CQvPnComponent::ReadStatistics(const HuxAddr& source, uint32_t invokeId, uint32_t indexOffset, uint32_t length)
{
    if (indexOffset != 0) {
        ZemReadRes(source, invokeId, qv::ZEMERR_INVALIDOFFSET, 0, nullptr);
        return;
    }
    if (length < CQvPnStatistics::kRecordSize) {
        ZemReadRes(source, invokeId, qv::ZEMERR_INVALIDSIZE, 0, nullptr);
        return;
    }
    // The record is 96 bytes whatever the requester asked for; only those are allocated and sent.
    uint8_t record[CQvPnStatistics::kRecordSize];
    m_Statistics.WriteRecord(record);
    // If the response with the record fails for lack of memory, one without data is tried, so that
    // the requester still learns the result.
    if (ZemReadRes(source, invokeId, 0, sizeof record, record) == qv::ZEMERR_NOMEMORY)
        ZemReadRes(source, invokeId, qv::ZEMERR_NOMEMORY, 0, nullptr);
}

// --- station configuration block ---

void CQvPnComponent::RequestPersistedParameters(CPnStationServer* station)
{
    // The key sits in the upper half of the parameter, so 0x1234 is passed as 0x12340000. A
    // station with a fixed name does not ask for it.
    if (!(station->m_wStationFlags & kStationFlagNameFixed)) station->ReadRegistryParameter(uint32_t(0x1234) << 16);
    for (uint16_t key : kPersistedKeys) station->ReadRegistryParameter(uint32_t(key) << 16);
    // These two keys are asked for once per component, through station 0 only.
    if (station->m_nStationIndex == 0) {
        station->ReadRegistryParameter(uint32_t(0x124D) << 16);
        station->ReadRegistryParameter(uint32_t(kRegKeySnmpMode) << 16);
    }
}

// Every record is checked against the written length before anything is built; stations take only
// empty entries of the table, and a station enters the table once its IOCR tables are built, as the
// cycle task walks the table from SafeOp on.
QvResult CQvPnComponent::WriteStationConfig(const uint8_t* data, uint32_t length)
{
    // In these modes the write is answered with success, but the block is not looked at and no
    // station is built.
    if (m_Stack.m_dwModeFlags & (kPnModeHardware | kPnModeTerminal)) return 0;
    if (!IsConfigurable()) return qv::ZEMERR_INVALIDACCESS;
    if (!data || length == 0) return qv::ZEMERR_INVALIDSIZE;
    stationblock::CStationBlockReader reader(data, length);
    // A malformed block is refused here as a whole, before the first station exists.
    if (uint32_t r = reader.Check()) return r;
    if (!m_ppStations) return qv::ZEMERR_NOMEMORY;

    const uint32_t wanted = reader.StationCount();
    // Counting free entries first refuses a block that is too large without a partial build. With
    // 4 entries of which 0 and 3 are taken, a block of 3 stations is refused, while one of 2 fills
    // entries 1 and 2.
    uint32_t empty = 0;
    for (uint32_t i = 0; i < m_nStationCapacity; ++i)
        if (!m_ppStations[i]) ++empty;
    if (empty < wanted) return qv::ZEMERR_NOMEMORY;

    const bool controller = GetRole() == kPnRoleController;
    uint32_t entry = 0;
    stationblock::StationRecord rec;
    while (reader.Next(rec)) {
        while (m_ppStations[entry]) ++entry;
        CPnStationServer* station = NewStation(entry);
        // An error from here on ends the write, but stations already entered for earlier records
        // stay in the table.
        if (!station) return qv::ZEMERR_NOMEMORY;
        station->ApplyConfiguration(rec.pStationPart, rec.pDevices, rec.cbDevices, reader.HeaderWord());
        if (station->m_bConfigFailed) {
            // A failure without its own error code becomes an internal error, as returning 0 would
            // report success. The code is read before the station is deleted.
            uint32_t error = station->m_dwConfigError ? station->m_dwConfigError : qv::ZEMERR_INTERNAL;
            delete station;
            return error;
        }
        // The table size depends on the role: a controller counts device entries, a device the ARs
        // of its first entry. A record with 3 device entries of 1 AR each gives 3 for a controller
        // and 1 for a device.
        const uint32_t t = controller ? rec.nDevices : rec.nFirstArCount;
        if (!BuildIocrTables(station, t)) {
            delete station;
            return qv::ZEMERR_NOMEMORY;
        }
        m_ppStations[entry] = station;
        StationTableChanged();
        // Asked for only once the station is in the table, where StationForPort can find it for
        // messages to its port.
        if (!controller) RequestPersistedParameters(station);
        ++entry;
    }
    return 0;
}

// --- router port part ---

void CQvPnComponent::FillHeader(HuxHeader* pHeader, uint16_t command, uint32_t cbData, const HuxAddr& target,
                                uint32_t invokeId, uint32_t error, uint16_t stateFlags)
{
    // The base fills the header first; the source is then overwritten with the companion address,
    // the same one OnMessage accepts as target. In the reverse order the base's source could
    // replace it.
    CZemServerComponent::FillHeader(pHeader, command, cbData, target, invokeId, error, stateFlags);
    const HuxAddr& own = GetCompanionAddress();
    pHeader->sourceNetId = own.netId;
    pHeader->sourcePort = own.port;
}

void CQvPnComponent::FillHeaderNetId(HuxHeader* pHeader, uint16_t command, uint32_t cbData, const HuxNetId& targetNetId,
                                     uint16_t targetPort, uint32_t invokeId, uint32_t error, uint16_t stateFlags)
{
    CZemServerComponent::FillHeaderNetId(pHeader, command, cbData, targetNetId, targetPort, invokeId, error,
                                         stateFlags);
    const HuxAddr& own = GetCompanionAddress();
    pHeader->sourceNetId = own.netId;
    pHeader->sourcePort = own.port;
}

// Takes over pMsg and frees it in every case. The reply is built from a clone, so if cloning fails
// no reply goes out, but the message is still freed.
void CQvPnComponent::ReplyHuxError(HuxHeader* pMsg, uint32_t error)
{
    // Error replies are never answered with another one.
    if (!(pMsg->stateFlags & HUX_STATE_RESPONSE)) {
        if (HuxHeader* reply = CloneMessage(pMsg, kHuxHeaderSize)) SendErrorReply(reply, error);
    }
    CHuxRouterPort::FreeMessage(pMsg);
}

CPnStationServer* CQvPnComponent::StationForPort(uint16_t port) const
{
    // The null test in the condition makes a missing table give no match; if two stations shared a
    // port, the lower entry would win.
    for (uint32_t i = 0; m_ppStations && i < m_nStationCapacity; ++i)
        if (m_ppStations[i] && m_ppStations[i]->m_nZemPortCopy == port) return m_ppStations[i];
    return nullptr;
}

// Routes one message and owns it: each path after the null test hands it on or frees it exactly
// once, so nothing may touch pMsg after such a call. Local receivers are tried first, then the
// linked object, then an error reply.
void CQvPnComponent::OnMessage(HuxHeader* pMsg)
{
    if (!pMsg) return;
    const HuxAddr& own = GetCompanionAddress();
    if (std::memcmp(&pMsg->targetNetId, &own.netId, sizeof own.netId) != 0) {
        ReplyHuxError(pMsg, qv::HUXERR_NETIDNOTFOUND);
        return;
    }
    const bool controller = GetRole() == kPnRoleController;
    const bool linked = controller && m_LinkedObject.p;
    // Local routing is skipped only for a controller with a linked object whose stack is not
    // operating; its messages go straight to the link. Once operating, only those without a local
    // receiver get that far.
    if (!(linked && !(m_Stack.m_dwModeFlags & kPnModeOperating))) {
        if (pMsg->targetPort == GetPort()) {
            CPnStationServer* station0 = StationAt(0);
            // Without station 0 such a message falls through to the base handler instead of being
            // lost.
            if ((pMsg->invokeId >> 16) == kInvokeStationResponse && station0) {
                station0->RouteZemResponse(pMsg);
                return;
            }
            CZemServerComponent::OnMessage(pMsg);
            return;
        }
        // The parameter file's calls carry the component's ZEM address as source; in hardware mode its
        // port word is 0xFFFF, which station 0 also answers on: their confirmations stay the component's
        // (station 0 would take them for registry answers and the file's waits would run out).
        if ((pMsg->stateFlags & HUX_STATE_RESPONSE) && IsParameterFileInvokeId(pMsg->invokeId)) {
            CZemServerComponent::OnMessage(pMsg);
            return;
        }
        if (CPnStationServer* station = StationForPort(pMsg->targetPort)) {
            station->RouteRequest(pMsg);
            return;
        }
    }
    if (linked) {
        uint8_t netId[6] = {};
        // The link is used only if the request succeeds and yields a net id that is not all zero;
        // otherwise the sender gets the port error below.
        if (m_Stack.LinkedRequest(kLinkedRequestNetId, 0, netId, sizeof netId, 0) == 0 &&
            std::memcmp(netId, "\0\0\0\0\0\0", 6) != 0) {
            // Only the net id is replaced, so the message goes on to the same port number at the
            // linked object.
            std::memcpy(&pMsg->targetNetId, netId, 6);
            SendMessage(pMsg);
            return;
        }
    }
    ReplyHuxError(pMsg, qv::HUXERR_PORTNOTFOUND);
}
