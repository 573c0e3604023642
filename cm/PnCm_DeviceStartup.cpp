// The controller's device start-up: a device reached by its MAC (or its name), addressed (a temporary
// address when it has none in the own subnet), its PNIO object found through the endpoint mapper when
// its DCP answer does not name it, and one record read from it implicitly. The data is kept 15 s for
// the host's 0xF828 read (or handed to its terminal name service).
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmResponder.h"
#include "cm/PnRpcActivity.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "net/PnDcpController.h"

namespace {

// Runs one implicit record read as a chain of states: RunDeviceStartup sends the requests and
// watches the countdown, while HandleEpmResponse and HandleStartupReadResponse move the same
// m_nStartupState on when answers come in. The DCP answer decides the way, and m_dwCmFlags
// remembers it: RSI by MAC, RPC by address with or without the endpoint mapper first, or a plain
// Connect. Failures after the first request go through kStartRestore, which gives the device its
// address back before kStartEnd frees the request, ends the read's call and resets the station.
// Both transports meet again in one evaluation of the record header.
enum : uint16_t {
    kStartIdle = 0,
    kStartIdentify = 1,
    kStartGet = 2,
    kStartDcpAnswer = 3,
    kStartArp = 4,
    kStartArpWait = 5,
    kStartSetWait = 6,
    kStartAddressed = 7,
    kStartEndpoint = 8,
    kStartRead = 9,
    kStartReadWait = 10,
    kStartDataKept = 11,
    kStartRestore = 12,
    kStartEpmSetup = 13,
    kStartEpmWait = 14,
    kStartEpmLookup = 15,
    kStartEpmFree = 16,
    kStartEpmFreed = 17,
    kStartRestoreWait = 18,
    kStartEnd = 20,
};

constexpr int32_t kDcpWaitUs = 3000000;
constexpr int32_t kReadWaitUs = 2000000;
constexpr int32_t kEpmWaitUs = 2000000;
constexpr int32_t kEpmFreedWaitUs = 1500000;
constexpr int32_t kKeepDataUs = 15000000;
constexpr uint8_t kFirstTemporaryByte = 34;
constexpr uint16_t kPnioUdpPort = 0x8894;
constexpr uint32_t kGetFlags = 0x000A;
constexpr uint32_t kGetFlagsSupervisor = 0x0414;
constexpr uint16_t kStationFlags3Connect = 0x1;
constexpr uint16_t kInitiativeRpc = 0x2;
constexpr uint16_t kInitiativeConnect = 0x0C;
constexpr uint8_t kRoleController = 2;
// The sum of what SendEpmRequest writes for a lookup: 52 bytes of inquiry (4 + 4 + 16 + 4 + 16 + 2
// + 2 + 4), the 20 bytes of the handle and 4 for the maximum entries.
constexpr uint32_t kEpmLookupSize = 76;
constexpr uint32_t kEpmHandleSize = 20;
constexpr uint32_t kRpcReadLength = 62326;
// The eighth answer without a usable object ends the search, because ++m_nEpmLookups < 8 fails
// there.
constexpr uint16_t kEpmLookupLimit = 8;
constexpr uint16_t kDefaultInstance = 1;
// The 0xF828 request as the CM object keeps it: MAC, length, API, slot, subslot and index of the read.
constexpr uint32_t kTargetLength = 8;
constexpr uint32_t kTargetApi = 10;
constexpr uint32_t kTargetSlot = 14;
constexpr uint32_t kTargetSubslot = 16;
constexpr uint32_t kTargetIndex = 18;
constexpr uint32_t kTargetSize = 20;
// Offset in the record header: 6 bytes of block header, 2 of sequence number, 16 of ARUUID, 4 of
// API, then slot, subslot, padding and index with 2 each make 36.
constexpr uint32_t kRecordDataLengthAt = 36;
// RSI: the request's target header, its interface for an implicit read, and the DCP RSI properties'
// bit that offers it (bit 3 of the value on the wire).
constexpr uint8_t kRsiInterfaceReadImplicit = 1;
// The most record data an RSI answer carries behind its status and read header (as the E041 read).
constexpr uint32_t kRsiReadLength = 64428;
constexpr uint16_t kDcpRsiOffered = 0x0008;

// The supervisor's initiator bound to this start-up read, if any.
CPnRsiEndpoint* StartupInitiator(CPnStation* station)
{
    return station->FindRsiInitiatorByPeer(station->m_abMac, pnrsi::kPurposeStartupRead);
}

// Owner, role and kind must all match, which keeps the read's activity apart from the endpoint
// mapper's and from those of other owners. Null means the station has none for this role; the
// steps that need it then give up.
CPnRpcActivity* OwnActivity(CPnStation* station, const CPnCm* cm, uint8_t role)
{
    for (uint16_t i = 0; station->m_ppRpcActivities && i < station->m_nRpcActivities; ++i) {
        CPnRpcActivity* a = station->m_ppRpcActivities[i];
        if (a && a->m_pOwner == cm && a->m_byRole == role && a->m_dwKind == kRpcKindClient) return a;
    }
    return nullptr;
}

}  // namespace

// kCmFlagStartupRsi alone decides which type pEndpoint is cast to, so the caller must choose the
// object by the same flag, as kStartRead does. Returns 1 once the request is handed over, else 0.
uint32_t CPnCm::SendStartupReadRequest(void* pEndpoint)
{
    // The last field read is the index at 18 with 2 bytes, so 20 bytes cover all the loads below.
    if (!pEndpoint || !m_pAccessRequest || m_cbAccessRequest < kTargetSize) return 0;
    const uint8_t* t = m_pAccessRequest;
    // The target is kept in members because the answer comes in a later call, where
    // EvaluatePdRealData still needs the index.
    m_dwStartupReadApi = LoadLe32(t + kTargetApi);
    m_wStartupReadSlot = LoadLe16(t + kTargetSlot);
    m_wStartupReadSubslot = LoadLe16(t + kTargetSubslot);
    m_wStartupReadIndex = LoadLe16(t + kTargetIndex);
    const PnRecordTarget target = {m_dwStartupReadApi, m_wStartupReadSlot, m_wStartupReadSubslot, m_wStartupReadIndex,
                                   0, nullptr};
    if (m_dwCmFlags & kCmFlagStartupRsi) {
        // Over RSI: the target header names the device as its DCP answer did, for an implicit read.
        auto* initiator = static_cast<CPnRsiEndpoint*>(pEndpoint);
        uint8_t* body = GetTransportBuffer(initiator, kCmTransportRsi, 0, kCmRsiTargetHeaderSize + kCmRecordHeaderSize);
        if (!body) return 0;
        // The first word announces how long an answer may be; HandleStartupReadResponse bounds the
        // RSI data by the same constant.
        StoreBe32(body, kCmRsiResponseBuffer);
        StoreBe16(body + 4, m_wPeerVendorId);
        StoreBe16(body + 6, m_wPeerDeviceId);
        StoreBe16(body + 8, m_wPeerInstance);
        body[10] = kRsiInterfaceReadImplicit;
        body[11] = 0;
        const uint32_t cb = WriteRecordHeader(nullptr, 0, target, kRsiReadLength, body + kCmRsiTargetHeaderSize);
        return initiator->SendRequest(kCmOperationReadImplicit, kCmRsiTargetHeaderSize + cb) == 0 ? 1 : 0;
    }
    auto* activity = static_cast<CPnRpcActivity*>(pEndpoint);
    uint8_t* body = GetTransportBuffer(activity, kCmTransportRpc, 0, kCmNdrHeaderSize + kCmRecordHeaderSize);
    if (!body) return 0;
    // An implicit read runs outside any AR, so none is passed. The record header comes first
    // because its length goes into the NDR header in front of it.
    const uint32_t cb = WriteRecordHeader(nullptr, 0, target, kRpcReadLength, body + kCmNdrHeaderSize);
    PnWriteNdrHeader(body, cb, false);
    return activity->SendRequest(kCmOperationReadImplicit, kCmNdrHeaderSize + cb) == 0 ? 1 : 0;
}

// Replaces the previous result, so one buffer at most is held. Empty data or a failed allocation
// leaves a null pointer with length 0, but the state returned is still kStartDataKept: the
// start-up goes on as with an empty record.
uint16_t CPnCm::StoreReadBackData(const uint8_t* pData, uint32_t cbData)
{
    FreeToStack(reinterpret_cast<void**>(&m_pAccessResult));
    m_cbAccessResult = 0;
    if (pData && cbData && m_pStack) {
        m_pAccessResult = static_cast<uint8_t*>(m_pStack->AllocMessage(cbData));
        if (m_pAccessResult) {
            std::memcpy(m_pAccessResult, pData, cbData);
            m_cbAccessResult = cbData;
        }
    }
    // The countdown that bounded the read is reused and from here on bounds how long the data is
    // kept.
    Arm(m_StartupTimer, kKeepDataUs);
    return kStartDataKept;
}

// Writes the body for both mapper calls: the handle is common to them, while the inquiry before it
// and the entry count after it belong to the lookup. The first lookup sends a zero handle and so
// opens a new enumeration; with the handle of an answer the mapper goes on from where it stopped.
uint32_t CPnCm::SendEpmRequest(CPnRpcActivity* pActivity, uint16_t opnum)
{
    if (!pActivity) return 0;
    const bool lookup = opnum == pnrpc::kOpnumEptLookup;
    const uint32_t size = lookup ? kEpmLookupSize : kEpmHandleSize;
    uint8_t* body = GetTransportBuffer(pActivity, kCmTransportRpc, 0, size);
    if (!body) return 0;
    CBoundedWriter w(body, size);
    if (lookup) {
        w.Le32(0);  // inquiry type: all elements
        w.Le32(1);  // object: a nil UUID
        w.Fill(0, 16);
        w.Le32(2);  // interface: a nil id, version 0.0
        w.Fill(0, 16);
        w.Le16(0);
        w.Le16(0);
        w.Le32(1);  // version option
    }
    w.Le32(m_dwEpmHandle);
    w.Bytes(m_abEpmHandle, 16);
    // One entry per answer is enough, as HandleEpmResponse looks at the first entry only and asks
    // again for the next.
    if (lookup) w.Le32(1);  // maximum entries
    if (w.Failed()) return 0;
    return pActivity->SendRequest(opnum, size) == 0 ? 1 : 0;
}

// A lookup answer counts only in kStartEpmWait; one that comes later, or without a body, just
// resets the call. In the waiting state it leads to the freeing of the handle, to another lookup
// or, at the limit, to kStartRestore.
void CPnCm::HandleEpmResponse(uint16_t operation, uint8_t* pResponse, void* pTransport, uint32_t length)
{
    (void)length;
    auto* activity = static_cast<CPnRpcActivity*>(pTransport);
    if (!activity) return;
    if (operation == pnrpc::kOpnumEptLookup && pResponse && m_nStartupState == kStartEpmWait) {
        // Entry handle, entry count and the first entry's object UUID, as far as the answer goes.
        CBoundedReader r(pResponse, activity->m_cbReceivedBody < kCmRpcResponseBuffer ? activity->m_cbReceivedBody
                                                                                     : kCmRpcResponseBuffer);
        uint32_t attributes = 0, entries = 0, maximum = 0, offset = 0, actual = 0;
        uint8_t handle[16] = {}, object[16] = {};
        // Each chain stops at the first read that fails, so a cut answer makes head or found false
        // and is handled like one that names no object.
        const bool head = r.Le32(attributes) && r.Bytes(handle, sizeof handle) && r.Le32(entries);
        // Only the first handle is stored. Later answers leave it alone, and the free request
        // names it again.
        if (head && PnIsNilUuid(m_abEpmHandle)) {
            m_dwEpmHandle = attributes;
            std::memcpy(m_abEpmHandle, handle, sizeof handle);
        }
        const bool found = head && entries >= 1 && r.Le32(maximum) && r.Le32(offset) && r.Le32(actual) &&
                           actual >= 1 && r.Bytes(object, sizeof object) && !PnIsNilUuid(object);
        // An object ending in the bytes 00 01 03 02 01 23 gives instance 1, device 0x0302 and
        // vendor 0x0123. These replace what the DCP answer gave, and kStartEndpoint builds the
        // object UUID of the read from them.
        if (found) {
            // The node of a PNIO object UUID: instance, device id, vendor id.
            m_wPeerInstance = LoadBe16(object + 10);
            m_wPeerDeviceId = LoadBe16(object + 12);
            m_wPeerVendorId = LoadBe16(object + 14);
            m_nStartupState = kStartEpmFree;
        } else {
            // A mapper that never names a PNIO object is not asked for ever.
            m_nStartupState = ++m_nEpmLookups < kEpmLookupLimit ? kStartEpmLookup : kStartRestore;
        }
        // Reset and not ended, because the next lookup or the freeing of the handle goes over the
        // same activity; EndCall follows when the handle is freed.
        activity->ResetCall();
        return;
    }
    if (operation == pnrpc::kOpnumEptLookupHandleFree) {
        m_dwEpmHandle = 0;
        std::memset(m_abEpmHandle, 0, sizeof m_abEpmHandle);
        activity->EndCall();
        Arm(m_StartupTimer, kEpmFreedWaitUs);
        m_nStartupState = kStartEpmFreed;
        return;
    }
    activity->ResetCall();
}

// Each transport first yields a status, a block pointer and a length, and the rest is common to
// both. A device's error status leaves the state at kStartReadWait, so the read's countdown then
// leads to kStartRestore.
void CPnCm::HandleStartupReadResponse(uint16_t operation, uint8_t* pResponse, void* pTransport, uint32_t length)
{
    if (!pTransport || !m_pStation) return;
    CPnRpcActivity* activity = OwnActivity(m_pStation, this, kRpcRoleImplicitRead);
    const bool rpc = activity && pTransport == activity;
    // Anything but the own activity is the RSI initiator, and only while the start-up runs over RSI.
    if (!rpc && !(m_dwCmFlags & kCmFlagStartupRsi)) return;
    if (operation == kCmOperationReadImplicit && pResponse && m_nStartupState == kStartReadWait) {
        PnioStatus status = {};
        const uint8_t* block = nullptr;
        uint32_t cbData = 0;
        if (rpc) {
            // Over RPC the status is one little-endian 32-bit value that has to be converted; over
            // RSI its bytes are copied as they lie.
            status = PnioStatusFromRpcValue(LoadLe32(pResponse));
            // Blocks only as far as ArgsLength says and the datagrams brought.
            const uint32_t received =
                activity->m_cbReceivedBody < kCmRpcResponseBuffer ? activity->m_cbReceivedBody : kCmRpcResponseBuffer;
            // Compared before subtracting, since the unsigned difference would wrap to a huge room
            // for a very short answer. With a room of 280 bytes and an ArgsLength of 500, cbData
            // becomes 280.
            const uint32_t room = received > kCmNdrHeaderSize ? received - kCmNdrHeaderSize : 0;
            const uint32_t argsLength = LoadLe32(pResponse + 4);
            cbData = argsLength < room ? argsLength : room;
            block = pResponse + kCmNdrHeaderSize;
        } else if (length >= kCmRsiDataOffset) {
            // An RSI answer too short to reach the data offset does not get here; block stays null
            // and the evaluation below is skipped.
            std::memcpy(&status, pResponse, sizeof status);
            const uint32_t room = kCmRsiResponseBuffer - kCmRsiDataOffset;
            cbData = length - kCmRsiDataOffset < room ? length - kCmRsiDataOffset : room;
            block = pResponse + kCmRsiDataOffset;
        }
        if (block && status.bErrorCode == 0) {
            PnioStatus headerStatus = {};
            // The size test has to come first, as both the block length at offset 2 and the header
            // check read from the block. A nonzero result of the check rejects the answer.
            if (cbData < kCmRecordHeaderSize ||
                CheckRecordResponseHeader(nullptr, LoadBe16(block + 2), cbData, block, operation, &headerStatus)) {
                m_nStartupState = kStartRestore;
            } else {
                const uint32_t announced = LoadBe32(block + kRecordDataLengthAt);
                const uint32_t have = cbData - kCmRecordHeaderSize;
                // The length the device announces is capped by what arrived: 400 announced with
                // 364 bytes behind the header gives 364.
                const uint32_t cbRecord = announced < have ? announced : have;
                if (m_pStack && m_pStack->m_bTopologyEvaluation) {
                    // A read of the neighbour discovery: the devices' neighbours go to the topology.
                    EvaluatePdRealData(m_wStartupReadIndex, block + kCmRecordHeaderSize, cbRecord);
                    m_nStartupState = kStartRestore;
                } else {
                    m_nStartupState = StoreReadBackData(block + kCmRecordHeaderSize, cbRecord);
                }
            }
        }
    }
    // Also done for an answer that was not used, so that the activity can take its next call. The
    // RSI initiator is reset at kStartEnd instead.
    if (rpc) activity->ResetCall();
}

// Does one step per call and returns; only kStartEnd leaves the switch for the clean-up. A
// start-up enters at kStartIdentify or kStartGet, whereas an idle or unknown state takes the
// default case and runs through the whole ending.
void CPnCm::RunDeviceStartup()
{
    CPnStack* stack = m_pStack;
    CPnStation* station = m_pStation;
    CPnStation* own = stack ? stack->GetStation(0) : nullptr;
    if (!station || !own) return;
    const uint32_t stations = stack->GetStationCount();
    // The last of at least two stations plays the supervisor: with 5 stations it is index 4, and a
    // stack with station 0 alone has none.
    const bool supervisor = stations > 1 && station->m_nStationIndex + 1u == stations;
    PnCountdown& countdown = m_StartupTimer;
    const uint16_t responses = station->m_DcpCtl.ResponseCount();
    const DcpResponseEntry& answer = station->m_DcpCtl.Entry(0);
    auto& state = m_nStartupState;

    switch (state) {
        case kStartIdentify:
            // Old answers have to go first, since kStartDcpAnswer takes any counted response as
            // the answer to this request.
            station->m_DcpCtl.ClearResponses();
            station->SendDcpIdentify(own->m_abMac, nullptr, kDcpFlagName, 1);
            Arm(countdown, kDcpWaitUs);
            state = kStartDcpAnswer;
            return;
        case kStartGet: {
            // The held request goes before the start-up buffer; both begin with the device's MAC.
            // With the buffer alone the device is still found and addressed, but kStartRead has no
            // target and goes on to kStartRestore.
            const uint8_t* start = m_pAccessRequest ? m_pAccessRequest : m_pStartupBuffer;
            if (!start) {
                state = kStartEnd;
                return;
            }
            std::memcpy(station->m_abMac, start, 6);
            std::memcpy(station->m_DcpCtl.m_abTargetMac, start, 6);
            stack->StationAddressChanged();
            uint32_t flags = kGetFlags | (supervisor ? kGetFlagsSupervisor : 0);
            // The device is asked for its RSI properties only when this station can use RSI
            // itself.
            if (station->m_wStationFlags2 & kStationFlags2Rsi) flags |= kDcpFlagRsi;
            // The choices of an earlier start-up must not steer this one. kCmFlagStartupToHost is
            // not among them, because kStartDataKept has yet to read it.
            m_dwCmFlags &= ~(kCmFlagStartupRsi | kCmFlagStartupSupervisor | kCmFlagStartupConnect);
            m_nEpmLookups = 0;
            station->SendDcpGet(own->m_abMac, flags);
            Arm(countdown, kDcpWaitUs);
            state = kStartDcpAnswer;
            return;
        }
        case kStartDcpAnswer: {
            if (responses == 0) {
                if (Left(countdown) <= 0) state = kStartRestore;
                return;
            }
            if (answer.wErrorWord != 0 || answer.bBlockError != 0) {
                state = kStartRestore;
                return;
            }
            if (std::memcmp(station->m_abMac, answer.abMac, 6) != 0) {
                std::memcpy(station->m_abMac, answer.abMac, 6);  // found by name
                stack->StationAddressChanged();
            }
            const bool identity = (answer.dwPresence & kDcpPresenceDeviceId) != 0;
            // The ids are overwritten only when the answer carries them; otherwise the values
            // already held stay.
            if (identity) {
                m_wPeerVendorId = LoadBe16(answer.abVendorDevice);
                m_wPeerDeviceId = LoadBe16(answer.abVendorDevice + 2);
            }
            m_wPeerInstance =
                (answer.dwPresence & kDcpPresenceInstance) ? LoadBe16(answer.abInstance) : kDefaultInstance;
            if (answer.dwPresence & kDcpPresenceRole) m_byPeerRole = answer.bRole;
            // All four conditions are needed for RSI: no initiative block, an RSI block, the
            // offering bit and the station's own support. Properties of 0x000C offer it, 0x0004
            // does not.
            if (!(answer.dwPresence & kDcpPresenceInitiative) && (answer.dwPresence & kDcpPresenceRsi) &&
                (LoadBe16(answer.abRsi) & kDcpRsiOffered) && (station->m_wStationFlags2 & kStationFlags2Rsi)) {
                // Over RSI the device is reached by its MAC: no address and no endpoint mapper.
                m_dwCmFlags |= kCmFlagStartupRsi;
                state = kStartEndpoint;
                return;
            }
            // Both bits of 0x0C are needed for the Connect: 0x0E takes that way if the station
            // allows it. 0x06 has one of them only and goes on over RPC by its bit 0x2, while 0x04
            // has no way left and ends the start-up.
            if (answer.dwPresence & kDcpPresenceInitiative) {
                const uint16_t v = answer.wInitiative;
                if ((station->m_wStationFlags3 & kStationFlags3Connect) && (v & kInitiativeConnect) == kInitiativeConnect) {
                    m_dwCmFlags |= kCmFlagStartupConnect;
                    state = kStartEndpoint;
                    return;
                }
                // The missing activity is noticed here, before the device is given another address
                // for a read that could not be sent.
                if (!(v & kInitiativeRpc) || !OwnActivity(station, this, kRpcRoleImplicitRead)) {
                    state = kStartRestore;
                    return;
                }
            }
            // The supervisor reads a device it knows by its DCP identity directly; one that did not name
            // itself is found through the endpoint mapper first.
            if (supervisor && identity) m_dwCmFlags |= kCmFlagStartupSupervisor;
            if (supervisor && DeviceInOwnSubnet(answer)) {
                TakeDeviceSuite(m_StartupAddress, answer);
                state = kStartAddressed;
                return;
            }
            static const uint8_t kNoAddress[4] = {};
            // An ordinary station takes the device as it is only if it already has exactly the
            // station's address. The test against zero is needed because two unset addresses would
            // compare equal.
            if (!supervisor && std::memcmp(answer.abIp, kNoAddress, 4) != 0 &&
                std::memcmp(station->m_IpSuite + 4, answer.abIp, 4) == 0) {
                state = kStartAddressed;
                return;
            }
            // Saved before the temporary address is taken, so that kStartRestore can give the
            // device back what it had.
            std::memcpy(m_StartupAddress.abDeviceSuite, answer.abIp, 12);
            state = TakeTemporaryAddress(m_StartupAddress, kFirstTemporaryByte) ? kStartArp : kStartRestore;
            return;
        }
        case kStartArp:
            ProbeTemporaryAddress(countdown);
            state = kStartArpWait;
            return;
        case kStartArpWait:
            // With any other result the probe is still running and the state stays for the next
            // call.
            switch (RunTemporaryAddressProbe(m_StartupAddress, countdown)) {
                case kProbeAgain:
                    state = kStartArp;
                    return;
                case kProbeGaveUp:
                    state = kStartRestore;
                    return;
                case kProbeSetSent:
                    state = kStartSetWait;
                    return;
                default:
                    return;
            }
        case kStartSetWait:
            // A refused address, shown by a nonzero error word, and a missing answer both end in
            // kStartRestore.
            if (responses >= 1)
                state = answer.wErrorWord == 0 ? kStartAddressed : kStartRestore;
            else if (Left(countdown) <= 0)
                state = kStartRestore;
            return;
        case kStartAddressed:
            // The || binds before the ?:, so the mapper is asked only for a supervisor whose
            // device did not name itself. In the other cases the ids for the object UUID are taken
            // as they stand.
            state = !supervisor || (m_dwCmFlags & kCmFlagStartupSupervisor) ? kStartEndpoint : kStartEpmSetup;
            return;
        case kStartEndpoint: {
            // An AR that already has an ARUUID or is not free is passed over when this state runs
            // again.
            if (m_dwCmFlags & kCmFlagStartupConnect) {
                // Such a station takes no endpoint: the state stays until the host starts again.
                for (uint16_t a = 0; m_pArs && a < m_nArCount; ++a)
                    if (PnIsNilUuid(m_pArs[a].m_ARUUID) && m_pArs[a].m_nARStatus == kArStatusFree)
                        StartConnect(&m_pArs[a], 0, 0);
                return;
            }
            if (m_dwCmFlags & kCmFlagStartupRsi) {
                CPnRsiEndpoint* initiator = station->FindIdleRsiInitiator();
                if (!initiator) {
                    state = kStartRestore;
                    return;
                }
                // MAC and purpose together are what StartupInitiator searches by, so this binding
                // is how kStartRead and the clean-up find the same initiator again.
                initiator->SetPeer(station->m_abMac, pnrsi::kNoEndpoint, pnrsi::kPurposeStartupRead);
                initiator->m_pCm = this;
                state = kStartRead;
                return;
            }
            CPnRpcActivity* activity = OwnActivity(station, this, kRpcRoleImplicitRead);
            int16_t opnum = -1;
            if (!activity) {
                state = kStartRestore;
                return;
            }
            // A busy activity is not a failure: the state stays, and the new call is set up once
            // the old one is over.
            if (activity->IsBusy(&opnum)) return;
            uint8_t object[16];
            PnMakePnioObjectUuid(object, m_wPeerInstance, m_wPeerDeviceId, m_wPeerVendorId);
            // Role 2 selects the controller interface, any other value the device interface.
            activity->SetupCall(station->m_abMac, station->GetIpAddress(), kPnioUdpPort, nullptr,
                                m_byPeerRole == kRoleController ? kUuidPnioControllerInterface
                                                                : kUuidPnioDeviceInterface,
                                object);
            m_wStartupSequence = 0;
            state = kStartRead;
            return;
        }
        case kStartRead: {
            const bool rsi = (m_dwCmFlags & kCmFlagStartupRsi) != 0;
            CPnRsiEndpoint* initiator = rsi ? StartupInitiator(station) : nullptr;
            CPnRpcActivity* activity = rsi ? nullptr : OwnActivity(station, this, kRpcRoleImplicitRead);
            if ((!activity && !initiator) || !m_pAccessRequest) {
                state = kStartRestore;  // nothing to read
                return;
            }
            if (activity) activity->m_nPortIndex = station->m_nSendPort;
            if (initiator) initiator->m_nPort = station->m_nSendPort;
            if (!SendStartupReadRequest(rsi ? static_cast<void*>(initiator) : activity)) {
                state = kStartRestore;
                return;
            }
            Arm(countdown, kReadWaitUs);
            state = kStartReadWait;
            return;
        }
        case kStartReadWait:
            // An answer moves the state on in HandleStartupReadResponse, so a countdown that runs
            // out here means that none could be used.
            if (Left(countdown) <= 0) state = kStartRestore;
            return;
        case kStartDataKept:
            // On this way the data does not wait out its time: it is handed over once, and the
            // restore follows whatever the call returns.
            if (stack->HasTerminalNameService() && (m_dwCmFlags & kCmFlagStartupToHost)) {
                if (stack->TerminalNameOp8(m_pAccessResult, m_cbAccessResult, 1, 3, station->m_nSendPort, 1, 1) != 0)
                    m_dwCmFlags &= ~kCmFlagStartupToHost;
                state = kStartRestore;
                return;
            }
            if (Left(countdown) <= 0) state = kStartRestore;
            return;
        case kStartRestore:
            // Failures from before any address change come here too. A false result goes on to
            // kStartEnd without waiting for an answer.
            if (RestoreDeviceSuite(m_StartupAddress)) {
                Arm(countdown, kDcpWaitUs);
                state = kStartRestoreWait;
                return;
            }
            state = kStartEnd;
            return;
        case kStartEpmSetup: {
            CPnRpcActivity* epm = OwnActivity(station, this, kRpcRoleEndpointMapper);
            if (!epm) {
                state = kStartRestore;
                return;
            }
            // The mapper is asked with a nil object on UDP port 0x8894 (34964), the same port the
            // read uses afterwards.
            epm->SetupCall(station->m_abMac, station->GetIpAddress(), kPnioUdpPort, nullptr, kUuidEpmInterface,
                           kUuidNil);
            epm->m_nPortIndex = station->m_nSendPort;
            // A zero handle opens a new enumeration and also lets HandleEpmResponse store the one
            // from the first answer.
            m_dwEpmHandle = 0;
            std::memset(m_abEpmHandle, 0, sizeof m_abEpmHandle);
            state = kStartEpmLookup;
            return;
        }
        case kStartEpmWait:
            // Bounds the lookup and the freeing alike. Without an answer the handle is dropped on
            // this side only, with no further free request.
            if (Left(countdown) > 0) return;
            m_dwEpmHandle = 0;
            std::memset(m_abEpmHandle, 0, sizeof m_abEpmHandle);
            if (CPnRpcActivity* epm = OwnActivity(station, this, kRpcRoleEndpointMapper)) epm->EndCall();
            state = kStartRestore;
            return;
        // The two requests differ in their operation number only, which is picked from the state
        // before it changes to the common wait.
        case kStartEpmLookup:
        case kStartEpmFree:
            if (!SendEpmRequest(OwnActivity(station, this, kRpcRoleEndpointMapper),
                                state == kStartEpmLookup ? pnrpc::kOpnumEptLookup : pnrpc::kOpnumEptLookupHandleFree)) {
                state = kStartRestore;
                return;
            }
            Arm(countdown, kEpmWaitUs);
            state = kStartEpmWait;
            return;
        case kStartEpmFreed:
            // The read starts only after the 1.5 s pause that HandleEpmResponse armed when the
            // handle was freed.
            if (Left(countdown) <= 0) state = kStartEndpoint;
            return;
        case kStartRestoreWait:
            if (Left(countdown) <= 0 || responses >= 1) state = kStartEnd;
            return;
        case kStartEnd:
            break;
        default:
            state = kStartRestore;
            return;
    }
    // End: the read target goes, the transports' calls end, the station's settings go back.
    FreeToStack(reinterpret_cast<void**>(&m_pAccessRequest));
    // The read's result is left alone here; StoreReadBackData frees it when the next one is
    // stored.
    m_cbAccessRequest = 0;
    FreeToStack(reinterpret_cast<void**>(&m_pStartupBuffer));
    if (CPnRpcActivity* a = OwnActivity(station, this, kRpcRoleImplicitRead)) a->EndCall();
    // Has to run before the supervisor's MAC is cleared below, because the initiator is found by
    // that MAC.
    if (CPnRsiEndpoint* initiator = StartupInitiator(station)) {
        // Also one still waiting for an answer that will not come.
        initiator->Reset();
        // Without peer and purpose, a later search for a start-up initiator no longer finds this
        // one.
        initiator->SetPeer(nullptr, pnrsi::kNoEndpoint, 0);
    }
    m_dwCmFlags &= ~(kCmFlagStartupRsi | kCmFlagStartupSupervisor | kCmFlagStartupToHost | kCmFlagStartupConnect);
    state = kStartIdle;
    stack->DiscoveryReadEnded();
    RestoreStationSuite(m_StartupAddress);
    // The supervisor's station holds a device only for the length of one start-up, so its MAC and
    // address are cleared, after RestoreStationSuite so that nothing written there remains. An
    // ordinary station keeps its MAC.
    if (supervisor) {
        std::memset(station->m_abMac, 0, sizeof station->m_abMac);
        std::memset(station->m_IpSuite + 4, 0, 12);
        stack->StationAddressChanged();
    }
}
