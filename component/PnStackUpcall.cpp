/*
 * Hands the stack core's needs to the host component behind m_pOwner: messages, logging, service
 * answers, IO memory, linked requests, ports and stations. The plain forwarders test the owner,
 * pass the arguments on and return its answer, so the stack can call them before an owner is set.
 * The host records at the end do more: PHY register and port speed writes fill the request block
 * got from the owner, mark it pending and start the owner's state machine. A later read takes the
 * register results from that same block, and both directions answer busy while a request is
 * pending.
 */
#include "component/PnStackUpcall.h"
#include <cstring>
#include "framework/Md5.h"
#include "net/PnPort.h"
#include "platform/ComponentObject.h"
#include "platform/ObjectServer.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"

namespace {

// The info object's parameter that carries the AR report's time word (u32 at byte 64).
constexpr uint32_t kInfoWordParameter = 0x03141016;
// Must reach at least four bytes past kInfoWordOffset, because ReadInfoWord copies bytes 64 to 67
// out of it.
constexpr uint32_t kInfoWordBuffer = 128;
constexpr uint32_t kInfoWordOffset = 64;
// A ceiling on top of the owner's own count: index 63 can pass HasIoObject, index 64 fails even if
// the owner reports more objects.
constexpr uint32_t kMaxIoObjects = 64;
// The three operations are values for nOperation of the PHY request; WriteHostRecord sets one
// before it starts the state machine.
constexpr uint32_t kPhyOperationRead = 3;
constexpr uint32_t kPhyOperationWrite = 4;
constexpr uint32_t kPhyOperationSpeed = 5;
// Goes into wPort of a PHY request. The 0xFFFF stored for a negative speed setting is a separate
// use of the same number.
constexpr uint16_t kPhyAllPorts = 0xFFFF;

}  // namespace

// The owner is only borrowed, so nothing is released here.
CPnStackUpcall::~CPnStackUpcall() = default;

// The result is null without an owner, so callers must test it before they fill the message.
void* CPnStackUpcall::AllocMessage(uint32_t size)
{
    return m_pOwner ? m_pOwner->AllocMessage(size) : nullptr;
}

// Null is accepted and ignored. Without an owner nothing is freed, so messages have to be given
// back while the owner that allocated them is still set.
void CPnStackUpcall::FreeMessage(void* message)
{
    if (m_pOwner && message) m_pOwner->FreeMessage(message);
}

// Only packs the variable arguments for LogV. The result is kept in a local because va_end has to
// run before the return.
QvResult CPnStackUpcall::Log(uint32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    QvResult r = LogV(level, format, args);
    va_end(args);
    return r;
}

// Without an owner the text is dropped and 0 returned, so logging never makes an ownerless stack
// fail. An owner without an object server is an error instead.
QvResult CPnStackUpcall::LogV(uint32_t level, const char* format, va_list args)
{
    if (!m_pOwner) return 0;
    IObjectServer* server = m_pOwner->GetObjectServer();
    QvResult r = server ? server->Log(level, format, args) : qv::QV_E_INVALIDSTATE;
    // Both the server's answer and the invalid-state code pass through this mapping, so callers
    // never see the raw QV code.
    return qv::ResultToZem(r);
}

const char* CPnStackUpcall::GetLogSourceName()
{
    return m_pOwner ? m_pOwner->GetLogSourceName() : nullptr;
}

uint64_t CPnStackUpcall::GetLogTimeStamp()
{
    return m_pOwner ? m_pOwner->GetLogTimeStamp() : 0;
}

// The address is cleared first, so the caller gets a defined, empty address even when there is no
// owner to fill it.
void CPnStackUpcall::GetOwnHuxAddress(HuxAddr* pAddr)
{
    *pAddr = HuxAddr{};
    if (m_pOwner) m_pOwner->GetOwnHuxAddress(pAddr);
}

// Comes from the operating system and not from the owner, so it also works before SetOwner.
uint32_t CPnStackUpcall::GetTickCountMs()
{
    return OsQueryTickCountMs();
}

// The three service answers return 0 without an owner, so 0 does not prove that a response went
// out.
QvResult CPnStackUpcall::ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                    const void* data)
{
    return m_pOwner ? m_pOwner->ZemReadRes(target, invokeId, result, length, data) : 0;
}

QvResult CPnStackUpcall::ZemWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result)
{
    return m_pOwner ? m_pOwner->ZemWriteRes(target, invokeId, result) : 0;
}

QvResult CPnStackUpcall::ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                         const void* data)
{
    return m_pOwner ? m_pOwner->ZemReadWriteRes(target, invokeId, result, length, data) : 0;
}

bool CPnStackUpcall::HasLinkedService()
{
    return m_pOwner && m_pOwner->HasLinkedService();
}
bool CPnStackUpcall::HasInfoObject()
{
    return m_pOwner && m_pOwner->GetInfoObject();
}
bool CPnStackUpcall::HasTerminalNameService()
{
    return m_pOwner && m_pOwner->HasTerminalNameService();
}

// The tests run from cheap to costly and the order matters: the owner is asked for the object only
// once the index is below both limits. A slot inside the count that holds no object also gives
// false.
bool CPnStackUpcall::HasIoObject(uint32_t index)
{
    return m_pOwner && index < kMaxIoObjects && index < m_pOwner->GetIoObjectCount() && m_pOwner->GetIoObject(index);
}

void CPnStackUpcall::SetPortLedControl(uint32_t selector, uint32_t value)
{
    if (m_pOwner) m_pOwner->SetPortLedControl(selector, value);
}

// Without an owner *pWord is left as it was, so the caller should set it beforehand.
void CPnStackUpcall::GetLedStatusWord(uint16_t* pWord)
{
    if (m_pOwner) m_pOwner->GetLedStatusWord(pWord);
}

QvResult CPnStackUpcall::RequestParameterSave()
{
    return m_pOwner ? m_pOwner->RequestParameterSave() : 1;
}

// A result of 0 only means that an owner was there to be called; nothing about the outcome of its
// work is passed on.
QvResult CPnStackUpcall::ApplyPortMauTypes()
{
    if (!m_pOwner) return 1;
    m_pOwner->ApplyPortMauTypes(0);
    return 0;
}

// Does nothing, but holds its place among the virtual slots.
void CPnStackUpcall::Reserved22() {}

uint32_t CPnStackUpcall::IsPortAvailable(uint32_t port)
{
    return m_pOwner ? m_pOwner->IsPortAvailable(port) : 0;
}

// The six area calls answer E_NOINTERFACE without an owner, unlike the linked calls below, which
// answer 1. The output pointer or size is then not written.
QvResult CPnStackUpcall::MapIoArea(uint32_t size, uint32_t flags, uint32_t area, void** ppArea)
{
    return m_pOwner ? m_pOwner->MapIoArea(size, flags, area, ppArea) : qv::E_NOINTERFACE;
}
QvResult CPnStackUpcall::UnmapIoArea(void* pArea)
{
    return m_pOwner ? m_pOwner->UnmapIoArea(pArea) : qv::E_NOINTERFACE;
}
QvResult CPnStackUpcall::GetIoAreaSize(uint32_t area, uint32_t* pSize)
{
    return m_pOwner ? m_pOwner->GetIoAreaSize(area, pSize) : qv::E_NOINTERFACE;
}
QvResult CPnStackUpcall::MapImageArea(uint32_t size, uint32_t flags, uint32_t area, void** ppArea)
{
    return m_pOwner ? m_pOwner->MapImageArea(size, flags, area, ppArea) : qv::E_NOINTERFACE;
}
QvResult CPnStackUpcall::UnmapImageArea(void* pArea)
{
    return m_pOwner ? m_pOwner->UnmapImageArea(pArea) : qv::E_NOINTERFACE;
}
QvResult CPnStackUpcall::GetImageAreaSize(uint32_t area, uint32_t* pSize)
{
    return m_pOwner ? m_pOwner->GetImageAreaSize(area, pSize) : qv::E_NOINTERFACE;
}

// Exactly one receiver gets the request. The callback is asked first and its answer is final: if
// it fails, the linked object is not tried. With neither present the result is 1.
QvResult CPnStackUpcall::LinkedRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length, uint32_t flag)
{
    if (!m_pOwner) return 1;
    if (m_pOwner->HasLinkedCallback()) return m_pOwner->CallbackRequest(code, arg, buffer, length, flag);
    if (m_pOwner->HasLinkedObject()) return m_pOwner->LinkedObjectRequest(code, arg, buffer, length, flag);
    return 1;
}

QvResult CPnStackUpcall::LinkedOp13(uint32_t* pSlotCount)
{
    return m_pOwner ? m_pOwner->LinkedOp13(pSlotCount) : 1;
}
QvResult CPnStackUpcall::LinkedOp11(uint32_t slot, uint32_t* pModuleIdent, uint32_t* pSubmoduleIdent)
{
    return m_pOwner ? m_pOwner->LinkedOp11(slot, pModuleIdent, pSubmoduleIdent) : 1;
}
QvResult CPnStackUpcall::LinkedOp9(uint32_t slot, uint32_t* pInputSize, uint32_t* pOutputSize, uint32_t flag)
{
    return m_pOwner ? m_pOwner->LinkedOp9(slot, pInputSize, pOutputSize, flag) : 1;
}
QvResult CPnStackUpcall::LinkedOp8(uint32_t slot, uint32_t inputLength, uint32_t outputLength)
{
    return m_pOwner ? m_pOwner->LinkedOp8(slot, inputLength, outputLength) : 1;
}
QvResult CPnStackUpcall::LinkedOp18(uint32_t* pCycleTime)
{
    return m_pOwner ? m_pOwner->LinkedOp18(pCycleTime) : 1;
}
QvResult CPnStackUpcall::LinkedOp14(uint64_t* pStartTime)
{
    return m_pOwner ? m_pOwner->LinkedOp14(pStartTime) : 1;
}
QvResult CPnStackUpcall::LinkedOp16(uint64_t* pTimeNs)
{
    return m_pOwner ? m_pOwner->LinkedOp16(pTimeNs) : 1;
}
QvResult CPnStackUpcall::LinkedOp6(uint32_t slot, uint32_t* pInputOffset, uint32_t* pOutputOffset)
{
    return m_pOwner ? m_pOwner->LinkedOp6(slot, pInputOffset, pOutputOffset) : 1;
}
QvResult CPnStackUpcall::LinkedOp5(uint32_t arg, void* buffer, uint32_t length)
{
    return m_pOwner ? m_pOwner->LinkedOp5(arg, buffer, length) : 1;
}
QvResult CPnStackUpcall::WriteLinkedObjectEntry(uint32_t module, uint32_t coeIndex, uint32_t subindex, const void* data,
                                                uint32_t length, uint32_t access)
{
    return m_pOwner ? m_pOwner->WriteLinkedObjectEntry(module, coeIndex, subindex, data, length, access) : 1;
}
QvResult CPnStackUpcall::LinkedOp10(uint32_t slot, uint32_t value)
{
    return m_pOwner ? m_pOwner->LinkedOp10(slot, value) : 1;
}
QvResult CPnStackUpcall::LinkedOp12(uint32_t slot, void* buffer, uint32_t length)
{
    return m_pOwner ? m_pOwner->LinkedOp12(slot, buffer, length) : 1;
}

// A missing owner is a failure, but an owner without a callback gives 0: having nobody to notify
// counts as done. LinkedRequest differs here and answers 1 when there is no receiver.
QvResult CPnStackUpcall::LinkedCallbackOp4(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const void* data,
                                           uint32_t terminalWord, uint32_t arIndex)
{
    if (!m_pOwner) return 1;
    if (!m_pOwner->HasLinkedCallback()) return 0;
    return m_pOwner->CallbackOp4(indexGroup, indexOffset, length, data, terminalWord, arIndex);
}

QvResult CPnStackUpcall::LinkedServiceOp4(uint32_t arg, void* buffer, uint32_t length)
{
    return m_pOwner ? m_pOwner->LinkedServiceOp4(arg, buffer, length) : 1;
}
QvResult CPnStackUpcall::LinkedServiceOp3(uint32_t arg, void* buffer, uint32_t length)
{
    return m_pOwner ? m_pOwner->LinkedServiceOp3(arg, buffer, length) : 1;
}
QvResult CPnStackUpcall::SendTerminalFrame(const void* frame, uint32_t length, uint32_t port, uint32_t priority,
                                           uint32_t flag)
{
    return m_pOwner ? m_pOwner->SendTerminalFrame(frame, length, port, priority, flag) : 1;
}
QvResult CPnStackUpcall::TerminalFrameOp6(void* data, uint32_t length, uint32_t kind, uint32_t port, uint32_t flag)
{
    return m_pOwner ? m_pOwner->TerminalFrameOp6(data, length, kind, port, flag) : 1;
}
QvResult CPnStackUpcall::TerminalNameOp8(void* buffer, uint32_t length, uint32_t write, uint32_t code, uint32_t port,
                                         uint32_t arg, uint32_t flag)
{
    return m_pOwner ? m_pOwner->TerminalNameOp8(buffer, length, write, code, port, arg, flag) : 1;
}
QvResult CPnStackUpcall::TerminalNameOp5(void* buffer, uint32_t length, uint32_t kind, uint32_t port)
{
    return m_pOwner ? m_pOwner->TerminalNameOp5(buffer, length, kind, port) : 1;
}

// Fetches the whole parameter into a local buffer and copies one word out. *pWord is written only
// on success; a missing owner, a missing info object or a failed read all give 1.
QvResult CPnStackUpcall::ReadInfoWord(uint32_t* pWord)
{
    IComponentObject* info = m_pOwner ? m_pOwner->GetInfoObject() : nullptr;
    if (!info) return 1;
    // Zeroed so that bytes the info object does not fill read as 0 and not as leftover stack
    // content.
    uint8_t buffer[kInfoWordBuffer] = {};
    void* pBuffer = buffer;
    uint32_t cb = sizeof buffer;
    if (info->GetParameter(kInfoWordParameter, &cb, &pBuffer, 0) != 0) return 1;
    // Copied bytewise because a byte buffer may not be aligned for a u32.
    std::memcpy(pWord, buffer + kInfoWordOffset, sizeof *pWord);
    return 0;
}

QvResult CPnStackUpcall::SyncClockOp32()
{
    return m_pOwner ? m_pOwner->SyncClockOp32() : 1;
}

// Goes through GetAdapterPort for the lookup, so the same bounds apply, and then returns what that
// port's GetPort gives. Null stays null.
CPnPort* CPnStackUpcall::AdapterPortOp76(uint32_t port)
{
    CPnPort* p = GetAdapterPort(port);
    return p ? p->GetPort() : nullptr;
}

void CPnStackUpcall::SetStationCount(uint32_t count)
{
    if (m_pOwner) m_pOwner->SetStationCount(count);
}

uint32_t CPnStackUpcall::GetStationCapacity()
{
    return m_pOwner ? m_pOwner->GetStationCapacity() : 0;
}

// The limit is the capacity and not the station count, so entries beyond the stations in use can
// be reached too. With a capacity of 8 and a count of 3, index 5 is still looked up.
CPnStation* CPnStackUpcall::GetStation(uint32_t index)
{
    if (!m_pOwner || index >= m_pOwner->GetStationCapacity()) return nullptr;
    return m_pOwner->GetStationEntry(index);
}

QvResult CPnStackUpcall::AccessAdapterBlock(uint32_t write)
{
    return m_pOwner ? m_pOwner->AccessAdapterBlock(write) : qv::E_NOINTERFACE;
}

QvResult CPnStackUpcall::AccessAdapterTimingBlock(uint32_t write)
{
    return m_pOwner ? m_pOwner->AccessAdapterTimingBlock(write) : qv::E_NOINTERFACE;
}

// Needs no owner. pOut16 must have room for the 16 bytes of an MD5 digest.
uint8_t* CPnStackUpcall::Md5Text(uint8_t* pOut16, const void* data, uint32_t length)
{
    return Md5Digest(pOut16, data, length);
}

// Asks the linked object only and does not try the callback first, as LinkedRequest would.
QvResult CPnStackUpcall::LinkedRequest95(void* buffer, uint32_t length)
{
    if (!m_pOwner || !m_pOwner->HasLinkedObject()) return 1;
    return m_pOwner->LinkedObjectRequest(95, 0, buffer, length, 0);
}

// The id selects the source: an IO object's parameter, read directly, or the results of an earlier
// PHY register request. Port speed has no read branch and ends in the invalid-offset answer.
QvResult CPnStackUpcall::ReadHostRecord(uint32_t id, void** ppBuffer, uint32_t* pcb, uint32_t index)
{
    if (!m_pOwner) return 1;
    if (id == kPnHostRecordIoParameter || id == kPnHostRecordIoState) {
        // HasIoObject checks the index before the object is fetched, so a bad index becomes the
        // unavailable answer.
        IComponentObject* object = HasIoObject(index) ? m_pOwner->GetIoObject(index) : nullptr;
        if (!object) return kPnHostRecordUnavailable;
        return object->GetParameter(id, pcb, ppBuffer, 0);
    }
    if (id == kPnHostRecordPhyRegister) {
        PnPhyRequest* phy = m_pOwner->GetPhyRequest();
        if (!phy) return kPnHostRecordUnavailable;
        // While the request runs its results may be incomplete, so the caller has to try again
        // later.
        if (phy->bPending) return qv::ZEMERR_BUSY;
        uint32_t ports = m_pOwner->GetAdapterPortCount();
        // The results must belong to the register asked for and cover each port. A new register
        // request sets nResultPorts to 0, so old results cannot be taken for new ones. The limit
        // of 16 ports bounds the copy from awResults.
        if ((index & 0xFF) != phy->nRegister || phy->nResultPorts != ports || ports > 16) return qv::ZEMERR_INVALIDDATA;
        // The size must match exactly, two bytes for each port: with 4 ports *pcb has to be 8, and
        // both 6 and 10 are refused.
        if (!pcb || !ppBuffer || !*ppBuffer || *pcb != 2 * ports) return qv::ZEMERR_INVALIDSIZE;
        std::memcpy(*ppBuffer, phy->awResults, 2 * ports);
        return 0;
    }
    return qv::ZEMERR_INVALIDOFFSET;
}

// IO parameters are set at once. PHY registers and port speeds are only queued, so 0 then means
// accepted and not finished. The IO state record has no branch here and is refused with the
// invalid-offset answer.
QvResult CPnStackUpcall::WriteHostRecord(uint32_t id, const void* data, uint32_t cb, uint32_t index)
{
    // A write that no host object takes is a failure, not a silent success.
    if (!m_pOwner) return kPnHostRecordUnavailable;
    if (id == kPnHostRecordIoParameter) {
        IComponentObject* object = HasIoObject(index) ? m_pOwner->GetIoObject(index) : nullptr;
        if (!object) return kPnHostRecordUnavailable;
        return object->SetParameter(kPnHostRecordIoParameter, cb, data, 0);
    }
    if (id == kPnHostRecordPhyRegister) {
        PnPhyRequest* phy = m_pOwner->GetPhyRequest();
        if (!phy) return kPnHostRecordUnavailable;
        if (phy->bPending) return qv::ZEMERR_BUSY;
        std::memset(phy->abData, 0, sizeof phy->abData);
        if (cb > sizeof phy->abData) return qv::ZEMERR_INVALIDSIZE;
        // Drops the earlier results, which ReadHostRecord would otherwise still match for the same
        // register.
        phy->nResultPorts = 0;
        phy->wPort = kPhyAllPorts;
        phy->nRegister = uint8_t(index & 0xFF);
        // Bit 15 of the index selects a write and the low byte is the register: 0x8004 writes
        // register 4, 0x0004 reads it.
        if (index & 0x8000) {
            if (cb && !data) return qv::ZEMERR_INVALIDSIZE;
            phy->nOperation = kPhyOperationWrite;
            if (cb) std::memcpy(phy->abData, data, cb);
        } else {
            phy->nOperation = kPhyOperationRead;
        }
        // Set once the request is filled and before the state machine starts, so that it finds a
        // complete request and further calls are turned away.
        phy->bPending = true;
        m_pOwner->StartPhyStateMachine();
        return 0;
    }
    if (id == kPnHostRecordPortSpeed) {
        // Without bit 15 the record is accepted with no effect, and neither the data nor the
        // owner's request is touched.
        if (!(index & 0x8000)) return 0;
        PnPhyRequest* phy = m_pOwner->GetPhyRequest();
        if (!phy) return kPnHostRecordUnavailable;
        if (phy->bPending) return qv::ZEMERR_BUSY;
        uint32_t ports = m_pOwner->GetAdapterPortCount();
        // One i32 per adapter port must be there, and the settings must fit the block.
        if (!data || uint64_t(cb) < uint64_t(ports) * 4 || ports * 2 > sizeof phy->abData)
            return qv::ZEMERR_INVALIDSIZE;
        std::memset(phy->abData, 0, sizeof phy->abData);
        phy->nOperation = kPhyOperationSpeed;
        phy->wPort = kPhyAllPorts;
        const uint8_t* in = static_cast<const uint8_t*>(data);
        for (uint32_t i = 0; i < ports; ++i) {
            int32_t v;
            std::memcpy(&v, in + 4 * i, 4);
            // Each i32 shrinks to a u16 and a negative one becomes 0xFFFF: 100 is stored as 100,
            // -1 as 0xFFFF. With 4 ports, 16 input bytes become 8 in abData.
            uint16_t w = v < 0 ? 0xFFFF : uint16_t(v);
            std::memcpy(phy->abData + 2 * i, &w, 2);
        }
        phy->bPending = true;
        m_pOwner->StartPhyStateMachine();
        return 0;
    }
    return qv::ZEMERR_INVALIDOFFSET;
}
