// Parameter file: file operations as ZEM requests to the system service, their answers, the existence
// test, the load and the save steps.
#include "component/PnParameterFile.h"
#include <cstdio>
#include <cstring>
#include <new>
#include "framework/ByteOrder.h"
#include "framework/FileArchive.h"
#include "platform/InterfaceIds.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"

namespace {
// These are indexes into kFileAccessModes, not the modes themselves; Open refuses a code outside
// that table.
constexpr uint32_t kAccessReadSecond = 4;
constexpr uint32_t kAccessRead = 1;
constexpr uint32_t kAccessWriteSecond = 5;
constexpr uint32_t kAccessWrite = 3;
// CheckExists tries these in order, and the index that succeeds decides which read code Load uses,
// so their order matters.
constexpr uint32_t kExistModes[] = {0x30011, 0xB0011};

// For error codes only: callers test for 0 first and return a plain 0 for success.
QvResult FromZem(uint32_t code)
{
    return qv::kZemFacility | code;
}
}  // namespace

CPnParameterFile::CPnParameterFile(CPnParameterFileHost& host, uint32_t objectId) : m_host(host)
{
    SetObjectId(objectId);
}

// The id appears in hex in the file name and in decimal in the event name: 0x1000010 gives
// Profinet_Parameters_1000010 and QVOSEvt_16777232_ARCHEXIST_EVENT.
void CPnParameterFile::SetObjectId(uint32_t objectId)
{
    m_dwObjectId = objectId;
    std::snprintf(m_szFileName, sizeof m_szFileName, "Profinet_Parameters_%x", unsigned(objectId));
    std::snprintf(m_szEventName, sizeof m_szEventName, "%s%u_ARCHEXIST_EVENT", "QVOSEvt_", unsigned(objectId));
}

bool CPnParameterFile::IsOwnInvokeId(uint32_t id)
{
    // The ids are not one range (4100 lies between them and is not included), so each is compared.
    return id == kInvokeOpen || id == kInvokeWrite || id == kInvokeClose || id == kInvokeRead ||
           id == kInvokeExistOpen || id == kInvokeExistClose;
}

QvResult CPnParameterFile::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (!(iid == qv::IID_IFileStream)) return FromZem(qv::ZEMERR_NOINTERFACE);
    // The reference taken here belongs to the caller, who gives it back with Release.
    AddRef();
    *ppv = static_cast<IFileStream*>(this);
    return 0;
}

// There is one mark for all requests, and a later one replaces it. It has to be set before the
// send, because the answer may arrive inside the send and clear it. The time is stored before the
// id, so a reader that sees the id finds its time in place.
void CPnParameterFile::MarkPending(uint32_t invokeId)
{
    m_dwPendingSince = m_host.GetTickCountMs();
    m_dwPendingInvokeId = invokeId;
}

bool CPnParameterFile::WaitingTooLong() const
{
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 is
    // 512 ms.
    return m_host.GetTickCountMs() - m_dwPendingSince >= kAnswerTimeoutMs;
}

// Sends the open and returns without waiting. A result of 0 means sent, not opened: the handle
// arrives in OnZemResponse, and *pHandle is filled only when the answer came inside the send.
// Otherwise the caller watches the pending mark and then Handle().
QvResult CPnParameterFile::Open(const char* name, uint32_t accessCode, uint32_t* pHandle)
{
    // A request whose answer never came does not block every later open.
    if (m_dwPendingInvokeId && WaitingTooLong()) m_dwPendingInvokeId = 0;
    if (m_dwPendingInvokeId) return FromZem(qv::ZEMERR_BUSY);
    if (accessCode >= kFileAccessCodeCount || !name) return FromZem(qv::ZEMERR_INVALIDDATA);
    MarkPending(kInvokeOpen);
    // The terminating zero is sent as part of the name.
    const uint32_t cb = uint32_t(std::strlen(name)) + 1;
    const uint32_t code =
        m_host.SendFileRequest(kInvokeOpen, kIndexGroupOpen, kFileAccessModes[accessCode], 4, cb, name);
    if (code) {
        m_dwPendingInvokeId = 0;
        return FromZem(code);
    }
    if (m_dwPendingInvokeId == 0) {  // answered inside the send
        if (m_dwHandle == kFileInvalidHandle) return FromZem(qv::ZEMERR_NOTFOUND);
        if (pHandle) *pHandle = m_dwHandle;
    }
    return 0;
}

// Does not wait. The answer clears m_dwHandle and the mark; until then, or until the mark is too
// old, Open reports busy.
QvResult CPnParameterFile::Close(uint32_t handle)
{
    MarkPending(kInvokeClose);
    const uint32_t code = m_host.SendFileRequest(kInvokeClose, kIndexGroupClose, handle, 0, 0, nullptr);
    return code ? FromZem(code) : 0;
}

// Writes to m_dwHandle, whatever handle is passed. Several writes may be under way at once; they
// share one invoke id, so m_nWritesOut counts how many answers are still due.
QvResult CPnParameterFile::Write(uint32_t, const void* data, uint32_t length)
{
    MarkPending(kInvokeWrite);
    if (length == 0) {
        m_dwPendingInvokeId = 0;
        return 0;
    }
    // Counted before the send, since an answer inside the send already counts it down.
    ++m_nWritesOut;
    const uint32_t code = m_host.SendFileRequest(kInvokeWrite, kIndexGroupWrite, m_dwHandle, 0, length, data);
    if (code) {
        // Not sent: no answer will come for it.
        --m_nWritesOut;
        m_bWriteFailed = true;
        // Earlier writes may still be waiting for their answers, and then the mark has to stay.
        if (m_nWritesOut == 0) m_dwPendingInvokeId = 0;
        return FromZem(code);
    }
    return 0;
}

QvResult CPnParameterFile::Read(uint32_t, void* buffer, uint32_t* pLength)
{
    MarkPending(kInvokeRead);
    // The answer is copied into this buffer, so it must stay valid until the answer has come.
    m_pReadBuffer = static_cast<uint8_t*>(buffer);
    // m_cbRead is the room of the buffer on the way out and the number of bytes received once the
    // answer is in.
    m_cbRead = pLength ? *pLength : 0;
    m_host.SendFileRequest(kInvokeRead, kIndexGroupRead, m_dwHandle, m_cbRead, 0, nullptr);
    if (pLength) *pLength = m_cbRead;
    return 0;
}

// Takes the answers of all requests. Open, write, close and read release the pending mark at the
// end; the two existence requests do not use the mark and wake CheckExists through its event
// instead.
void CPnParameterFile::OnZemResponse(uint32_t invokeId, uint32_t result, uint32_t length, const void* data)
{
    auto* p = static_cast<const uint8_t*>(data);
    if (!p) length = 0;
    switch (invokeId) {
        case kInvokeOpen:
            if (result || length < 4) {
                m_dwHandle = kFileInvalidHandle;
            } else {
                m_dwHandle = LoadLe32(p);
                // An answer of exactly 8 bytes carries a second handle behind the first.
                m_dwSecondHandle = length == 8 ? LoadLe32(p + 4) : 0;
            }
            break;
        case kInvokeWrite:
            // Each answer is checked: a failed write leaves a file that must not count as saved.
            if (result) m_bWriteFailed = true;
            if (m_nWritesOut) --m_nWritesOut;
            // With three writes out, the first two answers leave here and the third clears the
            // mark, which is what lets SaveStep go on to the close.
            if (m_nWritesOut) return;  // further writes of the save still owe their answers
            break;
        case kInvokeClose:
            m_dwHandle = 0;
            break;
        case kInvokeRead:
            if (result) {
                m_cbRead = 0;
            } else {
                // A longer answer is cut to the room the reader gave.
                if (length > m_cbRead) length = m_cbRead;
                if (length && m_pReadBuffer) std::memcpy(m_pReadBuffer, p, length);
                m_cbRead = length;
            }
            break;
        case kInvokeExistOpen:
            // The handle is stored before the signal, because the woken CheckExists reads it at
            // once.
            m_dwHandle = (result || length < 4) ? kFileInvalidHandle : LoadLe32(p);
            if (m_pExistEvent) m_pExistEvent->Signal();
            return;
        case kInvokeExistClose:
            m_dwHandle = 0;
            if (m_pExistEvent) m_pExistEvent->Signal();
            return;
        default:
            return;
    }
    // A late answer to an earlier request must not clear the mark of the one that replaced it.
    if (m_dwPendingInvokeId == invokeId) m_dwPendingInvokeId = 0;
}

uint32_t CPnParameterFile::SendExistRequest(uint32_t invokeId, uint32_t group, uint32_t offset, uint32_t readLength,
                                            uint32_t writeLength, const void* data)
{
    return m_host.SendFileRequest(invokeId, group, offset, readLength, writeLength, data);
}

// Opens the file in each mode until one succeeds, and closes it again. It blocks on the event that
// OnZemResponse signals, so it must not run where those answers are delivered. A close that is not
// confirmed yields the bare timeout code, an open that is not answered the same code with the ZEM
// facility.
QvResult CPnParameterFile::CheckExists()
{
    COsEvent event(m_szEventName);
    m_pExistEvent = &event;
    QvResult result = FromZem(qv::ZEMERR_NOTFOUND);
    const uint32_t cbName = uint32_t(std::strlen(m_szFileName)) + 1;
    for (uint32_t i = 0; i < sizeof kExistModes / sizeof kExistModes[0]; ++i) {
        // Reset before the send: an answer that comes inside the send would otherwise be wiped out
        // before the wait.
        event.Reset();
        const uint32_t code =
            SendExistRequest(kInvokeExistOpen, kIndexGroupOpen, kExistModes[i], 8, cbName, m_szFileName);
        if (code) {
            result = FromZem(code);
            continue;
        }
        if (!event.Wait(kExistWaitMs)) {
            result = FromZem(qv::ZEMERR_TIMEOUT);
            // The second mode is not tried after a timeout; a late answer to the first open would
            // carry the same invoke id and pass for the second's.
            break;
        }
        if (m_dwHandle == kFileInvalidHandle) {
            result = FromZem(qv::ZEMERR_NOTFOUND);
            continue;
        }
        event.Reset();
        const uint32_t closeCode = SendExistRequest(kInvokeExistClose, kIndexGroupClose, m_dwHandle, 0, 0, nullptr);
        if (closeCode) {
            result = FromZem(closeCode);
            continue;
        }
        // Only the close unconfirmed: the file is there, the caller loads it anyway.
        result = event.Wait(kExistWaitMs) ? 0 : qv::ZEMERR_TIMEOUT;
        m_bSecondOpenMode = i == 1;
        break;
    }
    // The event lives on this stack frame, so a late answer must no longer find it.
    m_pExistEvent = nullptr;
    return result;
}

// Reads through the host's stream, not through this object's own requests, and uses the handle
// right after the open.
QvResult CPnParameterFile::Load()
{
    IFileStream* stream = nullptr;
    QvResult r = m_host.QueryHostFileStream(&stream);
    if (QvFailed(r) || !stream) return QvFailed(r) ? r : qv::E_POINTER;
    uint32_t handle = kFileInvalidHandle;
    r = stream->Open(m_szFileName, m_bSecondOpenMode ? kAccessReadSecond : kAccessRead, &handle);
    if (QvSucceeded(r)) {
        uint32_t error;
        {
            // The inner block ends the archive's life before the handle it reads from is closed.
            CFileArchive archive(stream, handle, CFileArchive::kModeLoading, kArchiveBufferSize);
            error = m_host.SerializeParameters(archive, false);
        }
        stream->Close(handle);
        if (error) r = FromZem(error);
    }
    stream->Release();
    return r;
}

void CPnParameterFile::EndSave(const char* step, uint32_t code)
{
    // Idle is set before the host is told, so a new save state the host sets in the callback is
    // kept.
    m_wSaveState = kIdle;
    m_host.ParameterSaveFailed(step, code);
}

// Moves the save on by at most one state per call and does not block: requested, open pending,
// opened, writes issued, idle. Each failure ends in EndSave, which returns to idle.
void CPnParameterFile::SaveStep()
{
    switch (m_wSaveState) {
        case kRequested: {
            const QvResult r =
                Open(m_szFileName, m_host.IsHardwareVariant() ? kAccessWriteSecond : kAccessWrite, nullptr);
            // The state stays requested, so the next call tries again; Open itself drops a mark
            // that has grown too old.
            if (r == FromZem(qv::ZEMERR_BUSY)) return;
            if (QvFailed(r)) {
                EndSave("open", r);
                return;
            }
            m_wSaveState = kOpenPending;
            return;
        }
        case kOpenPending:
            // Already 0 when the open was answered inside the send.
            if (m_dwPendingInvokeId) {
                if (WaitingTooLong()) {
                    m_dwPendingInvokeId = 0;
                    EndSave("open", FromZem(qv::ZEMERR_TIMEOUT));
                }
                return;
            }
            if (m_dwHandle == kFileInvalidHandle) {
                EndSave("open", FromZem(qv::ZEMERR_NOTFOUND));
                return;
            }
            m_wSaveState = kOpened;
            return;
        case kOpened: {
            m_nWritesOut = 0;
            m_bWriteFailed = false;
            uint32_t error;
            {
                // The archive writes into this object, so its output leaves as write requests
                // through Write.
                CFileArchive archive(this, m_dwHandle, CFileArchive::kModeStoring | CFileArchive::kModeNoWriteOut,
                                     kArchiveBufferSize);
                error = m_host.SerializeParameters(archive, true);
                archive.Flush();
                // Asked after the flush, so that an error raised by it counts too.
                if (!error) error = archive.GetError();
            }
            // The save does not end here: writes may still be under way and the file is open, so
            // the next state collects the answers and closes it.
            if (error) m_bWriteFailed = true;
            m_wSaveState = kWritesIssued;
            return;
        }
        case kWritesIssued:
            // Each write renews the time, so the wait runs from the last one sent.
            if (m_dwPendingInvokeId && !WaitingTooLong()) return;
            if (m_dwPendingInvokeId) m_bWriteFailed = true;  // a write never answered
            m_dwPendingInvokeId = 0;
            m_nWritesOut = 0;
            // Closed after a failed write as well, so the handle is given back. The save does not
            // wait for this answer; the mark holds off the next open meanwhile.
            Close(m_dwHandle);
            if (m_bWriteFailed)
                EndSave("write", FromZem(qv::ZEMERR_INTERNAL));
            else
                m_wSaveState = kIdle;
            return;
        default:
            m_wSaveState = kIdle;
            return;
    }
}
