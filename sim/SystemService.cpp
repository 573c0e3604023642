// Request dispatch of the system service.
#include "sim/SystemService.h"
#include <cstring>
#include <filesystem>
#include "framework/BoundedBuffer.h"
#include "framework/ZemTypes.h"
#include "platform/ResultCodes.h"
#include "sim/MessageRouter.h"

namespace sim {

namespace {

constexpr uint32_t kServiceVersion = 1;
constexpr char kServiceName[] = "SystemService";

// A NUL-terminated text at the reader's position; false when no NUL follows within the data.
bool TakeText(CBoundedReader& in, std::string* out)
{
    const uint8_t* start = in.Current();
    // An exhausted reader is not searched at all; it counts as having no NUL.
    const void* nul = in.Remaining() ? std::memchr(start, 0, in.Remaining()) : nullptr;
    if (!nul) return false;
    const size_t n = size_t(static_cast<const uint8_t*>(nul) - start);
    out->assign(reinterpret_cast<const char*>(start), n);
    // Steps over the NUL as well, so that the next field starts at the reader's position. For
    // "ab", NUL, "cd", NUL the first call yields n = 2 and skips 3 bytes. An empty text is
    // accepted here; callers that need one filled check for themselves.
    return in.Skip(n + 1);
}

}  // namespace

// Takes the error code form of create_directories, so a directory that cannot be created does not
// throw here; both stores are constructed either way. The port is not registered until Start.
CSimSystemService::CSimSystemService(CSimMessageRouter& router, const std::string& stateDirectory, uint16_t port)
    : m_router(router), m_wPort(port)
{
    std::error_code ec;
    std::filesystem::create_directories(stateDirectory, ec);
    m_pRegistry = std::make_unique<CSimRegistry>(stateDirectory + "/registry.txt");
    m_pFiles = std::make_unique<CSimFileStore>(stateDirectory + "/files");
}

CSimSystemService::~CSimSystemService()
{
    // The router's handler captures this, so the port has to be unregistered before the object
    // goes.
    Stop();
}

// Calling it again while started changes nothing. A refused registration leaves m_bStarted false,
// so Start can be tried again and Stop has nothing to undo.
bool CSimSystemService::Start()
{
    if (m_bStarted) return true;
    m_bStarted = m_router.RegisterLocalPort(
        m_wPort, [this](HuxHeader* pMsg) { Handle(pMsg); }, "SystemService");
    return m_bStarted;
}

void CSimSystemService::Stop()
{
    if (!m_bStarted) return;
    m_router.UnregisterLocalPort(m_wPort);
    m_bStarted = false;
}

// Returns a copy taken under the lock, so the caller can walk it while further requests arrive.
std::vector<IpHelperRequest> CSimSystemService::IpHelperRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ipRequests;
}

// Swaps the request's source and target, and keeps its command and invoke id so that the requester
// can match the answer. The error travels in the message header, apart from the ZEM result that
// AnswerResult and AnswerData put into the body.
void CSimSystemService::Answer(const HuxHeader* pRequest, const void* data, uint32_t length, uint32_t error)
{
    m_router.Send(HuxAddr{pRequest->sourceNetId, pRequest->sourcePort},
                  HuxAddr{pRequest->targetNetId, pRequest->targetPort}, pRequest->cmdId,
                  uint16_t(pRequest->stateFlags | HUX_STATE_RESPONSE), pRequest->invokeId, data, length, error);
}

void CSimSystemService::AnswerResult(const HuxHeader* pRequest, uint32_t result)
{
    uint8_t body[kZemResultResSize];
    StoreLe32(body, result);
    Answer(pRequest, body, sizeof body);
}

// The body is the result, the data length, then the data. A non-zero result forces the length to
// 0, so a failed read never carries bytes.
void CSimSystemService::AnswerData(const HuxHeader* pRequest, uint32_t result, const void* data, uint32_t length)
{
    if (result) length = 0;
    std::vector<uint8_t> body(kZemReadResHeadSize + length);
    StoreLe32(body.data(), result);
    StoreLe32(body.data() + 4, length);
    if (length) std::memcpy(body.data() + kZemReadResHeadSize, data, length);
    Answer(pRequest, body.data(), uint32_t(body.size()));
}

void CSimSystemService::Handle(const HuxHeader* pMsg)
{
    // Answering a response could set two ports replying to each other without end.
    if (pMsg->stateFlags & HUX_STATE_RESPONSE) return;
    if (!(pMsg->stateFlags & HUX_STATE_ZEMCMD)) {
        Answer(pMsg, nullptr, 0, qv::HUXERR_UNKNOWNCMD);
        return;
    }
    // Requests too short for their own fields are dropped without an answer, as a ZEM port does.
    CBoundedReader in(pMsg + 1, pMsg->cbData);
    // For Read, length is the size wanted; for Write, the size of the data that follows. ReadWrite
    // has both: length is what the caller wants back, writeLength what it sends.
    uint32_t group = 0, offset = 0, length = 0, writeLength = 0;
    std::vector<uint8_t> out;
    switch (pMsg->cmdId) {
        // The zeroed body leaves the result at offset 0 as success. The version goes to offset 4
        // and the name, 13 characters and its NUL, to bytes 8 to 21.
        case ZemCmdReadDeviceInfo: {
            uint8_t body[kZemReadDeviceInfoResSize] = {};
            StoreLe32(body + 4, kServiceVersion);
            std::memcpy(body + 8, kServiceName, sizeof kServiceName);
            Answer(pMsg, body, sizeof body);
            return;
        }
        case ZemCmdRead: {
            if (!in.Le32(group) || !in.Le32(offset) || !in.Le32(length)) return;
            // Stays the answer for an index group that this command does not serve. A registry
            // read, for one, needs its key as input and so comes by ReadWrite.
            uint32_t r = qv::ZEMERR_INVALIDGRP;
            if (group == kSysIgFileRead) r = FileRead(offset, length, &out);
            AnswerData(pMsg, r, out.data(), uint32_t(out.size()));
            return;
        }
        case ZemCmdWrite: {
            if (!in.Le32(group) || !in.Le32(offset) || !in.Le32(length)) return;
            // Take bounds the claimed length by what the message really holds; a request that
            // claims more is dropped.
            const uint8_t* data = in.Take(length);
            if (!data) return;
            uint32_t r = qv::ZEMERR_INVALIDGRP;
            if (group == kSysIgRegistry)
                r = RegistryWrite(data, length);
            else if (group == kSysIgFileClose)
                r = m_pFiles->Close(offset);
            else if (group == kSysIgFileWrite)
                r = m_pFiles->Write(offset, data, length);
            else if (group == kSysIgIpHelper)
                r = IpHelper(pMsg, offset, data, length);
            AnswerResult(pMsg, r);
            return;
        }
        case ZemCmdReadWrite: {
            if (!in.Le32(group) || !in.Le32(offset) || !in.Le32(length) || !in.Le32(writeLength)) return;
            const uint8_t* data = in.Take(writeLength);
            if (!data) return;
            uint32_t r = qv::ZEMERR_INVALIDGRP;
            // Close and write are served here as well as under Write. They leave out empty, so
            // their answer is the result with a data length of 0.
            switch (group) {
                case kSysIgRegistry:
                    r = RegistryRead(data, writeLength, length, &out);
                    break;
                case kSysIgFileOpen:
                    r = FileOpen(offset, data, writeLength, length, &out);
                    break;
                case kSysIgFileClose:
                    r = m_pFiles->Close(offset);
                    break;
                case kSysIgFileRead:
                    r = FileRead(offset, length, &out);
                    break;
                case kSysIgFileWrite:
                    r = m_pFiles->Write(offset, data, writeLength);
                    break;
                default:
                    break;
            }
            AnswerData(pMsg, r, out.data(), uint32_t(out.size()));
            return;
        }
        default:
            Answer(pMsg, nullptr, 0, qv::HUXERR_UNKNOWNCMD);
            return;
    }
}

// Registry read: key path, NUL, value name, NUL; the answer is the stored value.
uint32_t CSimSystemService::RegistryRead(const uint8_t* data, uint32_t length, uint32_t readLength,
                                         std::vector<uint8_t>* out)
{
    CBoundedReader in(data, length);
    std::string key, name;
    if (!TakeText(in, &key) || !TakeText(in, &name)) return qv::ZEMERR_INVALIDSIZE;
    if (key.empty()) return qv::ZEMERR_INVALIDDATA;
    auto value = m_pRegistry->Read(key, name);
    if (!value) return qv::ZEMERR_NOTFOUND;
    // A value that does not fit is refused, not cut: 8 stored bytes with a readLength of 4 give
    // ZEMERR_INVALIDSIZE.
    if (value->data.size() > readLength) return qv::ZEMERR_INVALIDSIZE;
    *out = std::move(value->data);
    return 0;
}

// Registry write: key path, NUL, value name, NUL, u32 type, then the value.
uint32_t CSimSystemService::RegistryWrite(const uint8_t* data, uint32_t length)
{
    CBoundedReader in(data, length);
    std::string key, name;
    uint32_t type = 0;
    if (!TakeText(in, &key) || !TakeText(in, &name) || !in.Le32(type)) return qv::ZEMERR_INVALIDSIZE;
    if (key.empty()) return qv::ZEMERR_INVALIDDATA;
    // Whatever follows the type is the value, so its size is not sent separately and may be zero.
    return m_pRegistry->Write(key, name, type, in.Current(), in.Remaining()) ? 0 : qv::ZEMERR_INTERNAL;
}

// File open: the index offset is the open mode word, the data the name with its NUL; the answer is the
// handle, kFileInvalidHandle when the file cannot be opened in that mode.
uint32_t CSimSystemService::FileOpen(uint32_t mode, const uint8_t* data, uint32_t length, uint32_t readLength,
                                     std::vector<uint8_t>* out)
{
    // Checked before the open, so that no file is opened whose handle the answer could not carry
    // back.
    if (readLength < 4) return qv::ZEMERR_INVALIDSIZE;
    CBoundedReader in(data, length);
    std::string name;
    if (!TakeText(in, &name)) return qv::ZEMERR_INVALIDSIZE;
    uint32_t handle = kFileInvalidHandle;
    const uint32_t r = m_pFiles->Open(name, mode, &handle);
    if (r) return r;
    out->resize(4);
    StoreLe32(out->data(), handle);
    return 0;
}

// The cap also bounds the buffer, which a request could otherwise size up to 4 GiB. Asking for
// 3000000 bytes allocates 1048576; if the store then reads 500, out shrinks to 500. On failure it
// is emptied.
uint32_t CSimSystemService::FileRead(uint32_t handle, uint32_t readLength, std::vector<uint8_t>* out)
{
    out->resize(readLength < kMaxReadChunk ? readLength : kMaxReadChunk);
    uint32_t got = 0;
    const uint32_t r = m_pFiles->Read(handle, out->data(), uint32_t(out->size()), &got);
    out->resize(r ? 0 : got);
    return r;
}

uint32_t CSimSystemService::IpHelper(const HuxHeader* pRequest, uint32_t indexOffset, const uint8_t* data,
                                     uint32_t length)
{
    // A longer record is accepted and its tail ignored; the copies below use bytes 0 to 15, 16 to
    // 31 and 32 to 37.
    if (length < kIpHelperRecordSize) return qv::ZEMERR_INVALIDSIZE;
    IpHelperRequest request;
    request.requester = HuxAddr{pRequest->sourceNetId, pRequest->sourcePort};
    request.invokeId = pRequest->invokeId;
    request.indexOffset = indexOffset;
    std::memcpy(request.oldSuite.data(), data, 16);
    std::memcpy(request.newSuite.data(), data + 16, 16);
    std::memcpy(request.mac.data(), data + 32, 6);
    {
        // The echo is printed under the same lock, so the lines come out in the order of the list.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ipRequests.push_back(request);
        if (m_pEcho) {
            std::fprintf(m_pEcho, "%s\n", request.Describe().c_str());
            std::fflush(m_pEcho);
        }
    }
    // Called after the lock is released, so the callback may call IpHelperRequests without
    // deadlock. It runs before the answer is sent, and a result it sets with SetIpHelperResult
    // already applies to this request.
    if (onIpHelper) onIpHelper(request);
    return m_dwIpHelperResult;
}

std::string IpHelperRequest::Describe() const
{
    // Skips the prefix word in bytes 0 to 3. The addresses are in network order, so their bytes
    // print as they stand: 192, 168, 0, 10 from s[4] on gives 192.168.0.10. The longest text is 55
    // characters and fits the buffer.
    auto suite = [](const std::array<uint8_t, 16>& s) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u mask %u.%u.%u.%u gw %u.%u.%u.%u", s[4], s[5], s[6], s[7], s[8],
                      s[9], s[10], s[11], s[12], s[13], s[14], s[15]);
        return std::string(buf);
    };
    char head[96];
    std::snprintf(head, sizeof head,
                  "ip-helper: offset %u invoke 0x%08x mac %02x:%02x:%02x:%02x:%02x:%02x: ", indexOffset, invokeId,
                  mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return std::string(head) + "old " + suite(oldSuite) + " -> new " + suite(newSuite);
}

}  // namespace sim
