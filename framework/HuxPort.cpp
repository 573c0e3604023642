/*
 * Keeps a port's address and name and does the handling of message buffers that needs no router. A
 * request becomes a response by copying or reusing its header, swapping source and target and
 * setting the response flag; the result can then go out through SendMessage. Buffers come from
 * AllocMessage, which derived classes supply, and a failed allocation ends the helper early, with
 * null where it returns a buffer. cbData counts only the bytes behind the header, and the helpers
 * that allocate keep it in step with the buffer size.
 */
#include "framework/HuxPort.h"
#include <cstring>
#include "framework/HuxAddress.h"
#include "platform/ResultCodes.h"

namespace {

// Copies at most max characters of src and terminates; dst holds max + 1 bytes.
void CopyName(char* dst, const char* src, size_t max)
{
    size_t i = 0;
    for (; src && i < max && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
}

}  // namespace

CHuxPort::CHuxPort(uint16_t port, const char* name, uint32_t paramA, uint32_t paramB)
    : m_dwParamA(paramA), m_dwParamB(paramB)
{
    HuxAddrClear(m_Addr);
    // Port 0 is allowed: the router port then asks the router for a free number when it attaches.
    m_Addr.port = port;
    std::memset(m_szName, 0, sizeof m_szName);
    CopyName(m_szName, name, kHuxPortNameLength);
}

uint32_t CHuxPort::SendMessage(HuxHeader*)
{
    return 0;
}

void CHuxPort::ReplyUnknownCommand(HuxHeader* pMsg)
{
    // Never answer an error reply with another one, or two ports would bounce them forever.
    if (pMsg->errorCode == qv::HUXERR_UNKNOWNCMD) return;
    HuxHeader* pReply = AllocMessage(kHuxHeaderSize);
    if (!pReply) return;
    CopyHeaderAsResponse(pReply, pMsg);
    pReply->errorCode = qv::HUXERR_UNKNOWNCMD;
    // The copied header still carries the request's data length, but this buffer holds only a
    // header.
    pReply->cbData = 0;
    SendMessage(pReply);
}

HuxHeader* CHuxPort::DuplicateMessage(const HuxHeader* pMsg)
{
    // Past this limit the 32-bit sum would wrap to a size below the header.
    if (pMsg->cbData > UINT32_MAX - kHuxHeaderSize) return nullptr;
    return CloneMessage(pMsg, pMsg->cbData + kHuxHeaderSize);
}

HuxHeader* CHuxPort::CloneMessage(const HuxHeader* pMsg, uint32_t size)
{
    // Below a header the data length would wrap.
    if (size < kHuxHeaderSize) return nullptr;
    HuxHeader* pCopy = AllocMessage(size);
    if (!pCopy) return nullptr;
    uint64_t cbSource = uint64_t(pMsg->cbData) + kHuxHeaderSize;
    // Takes the shorter of source and copy: with 10 data bytes and room for 4, the copy gets 4 and
    // cbData becomes 4. With room for 20, the last 10 bytes are not written here.
    std::memcpy(pCopy, pMsg, size_t(cbSource < size ? cbSource : size));
    pCopy->cbData = size - kHuxHeaderSize;
    return pCopy;
}

HuxHeader* CHuxPort::AllocWithHeader(const HuxHeader* pMsg, uint32_t size)
{
    if (size < kHuxHeaderSize) return nullptr;
    HuxHeader* pCopy = AllocMessage(size);
    if (!pCopy) return nullptr;
    CopyHeader(pCopy, pMsg);
    pCopy->cbData = size - kHuxHeaderSize;
    return pCopy;
}

void CHuxPort::CopyBytes(void* pDst, const void* pSrc, uint32_t n)
{
    // memcpy must not get null pointers even for zero bytes, so an empty copy skips it.
    if (n) std::memcpy(pDst, pSrc, n);
}

void CHuxPort::CopyMessage(HuxHeader* pDst, const HuxHeader* pMsg)
{
    std::memcpy(pDst, pMsg, size_t(pMsg->cbData) + kHuxHeaderSize);
}

void CHuxPort::CopyHeader(HuxHeader* pDst, const HuxHeader* pMsg)
{
    std::memcpy(pDst, pMsg, kHuxHeaderSize);
}

void CHuxPort::SetAddress(const HuxAddr& addr)
{
    m_Addr = addr;
}

// Reuses the request's own buffer, so its data travels back with the error. SendMessage then takes
// the message over, and the caller must not touch it again.
uint32_t CHuxPort::SendErrorReply(HuxHeader* pMsg, uint32_t error)
{
    MakeResponse(pMsg);
    SetError(pMsg, error);
    return SendMessage(pMsg);
}

bool CHuxPort::IsResponse(const HuxHeader* pMsg)
{
    return (pMsg->stateFlags & HUX_STATE_RESPONSE) != 0;
}

void CHuxPort::GetNetId(HuxNetId* pOut)
{
    *pOut = m_Addr.netId;
}

uint16_t CHuxPort::GetPort()
{
    return m_Addr.port;
}

void CHuxPort::GetAddress(HuxAddr* pOut)
{
    *pOut = m_Addr;
}

uint32_t CHuxPort::IsConnected()
{
    return m_dwRegistration;
}

uint32_t CHuxPort::GetLastError()
{
    return m_dwLastError;
}

void CHuxPort::FillHeader(HuxHeader* pHeader, uint16_t command, uint32_t cbData, const HuxAddr& target,
                          uint32_t invokeId, uint32_t error, uint16_t stateFlags)
{
    FillHuxHeader(pHeader, command, cbData, target, m_Addr, invokeId, error, stateFlags);
}

void CHuxPort::FillHeaderNetId(HuxHeader* pHeader, uint16_t command, uint32_t cbData, const HuxNetId& targetNetId,
                               uint16_t targetPort, uint32_t invokeId, uint32_t error, uint16_t stateFlags)
{
    FillHuxHeader(pHeader, command, cbData, HuxAddrMake(targetNetId, targetPort), m_Addr, invokeId, error, stateFlags);
}

void CHuxPort::MakeResponse(HuxHeader* pMsg)
{
    SwapAddresses(pMsg);
}

void CHuxPort::SwapAddresses(HuxHeader* pMsg)
{
    HuxNetId netId = pMsg->targetNetId;
    uint16_t port = pMsg->targetPort;
    pMsg->targetNetId = pMsg->sourceNetId;
    pMsg->targetPort = pMsg->sourcePort;
    pMsg->sourceNetId = netId;
    pMsg->sourcePort = port;
    // Other state flags stay as they are. A second call would swap the addresses back but leave
    // this flag set.
    pMsg->stateFlags |= HUX_STATE_RESPONSE;
}

void CHuxPort::CopyHeaderAsResponse(HuxHeader* pDst, const HuxHeader* pRequest)
{
    CopyHeader(pDst, pRequest);
    MakeResponse(pDst);
}

HuxHeader* CHuxPort::AllocEmptyResponse(const HuxHeader* pRequest)
{
    HuxHeader* pReply = AllocMessage(kHuxHeaderSize);
    if (!pReply) return nullptr;
    CopyHeader(pReply, pRequest);
    pReply->cbData = 0;
    MakeResponse(pReply);
    return pReply;
}

void CHuxPort::SetError(HuxHeader* pMsg, uint32_t error)
{
    pMsg->errorCode = error;
}

int32_t CHuxPort::NoValue()
{
    return -1;
}

const char* CHuxPort::SetName(const char* name)
{
    if (!name) return nullptr;
    CopyName(m_szName, name, kHuxPortNameLength);
    return m_szName;
}

const char* CHuxPort::AppendName(const char* part)
{
    if (!part) return nullptr;
    size_t len = std::strlen(m_szName);
    // An existing name costs one more place for the dot: "abc" plus "de" gives n = 4 and "abc.de".
    // At n = 30 no character would fit behind the dot, so the name stays unchanged.
    size_t n = len ? len + 1 : 0;
    if (n > kHuxPortNameLength - 1) return m_szName;
    if (len) m_szName[len] = '.';
    CopyName(m_szName + n, part, kHuxPortNameLength - n);
    return m_szName;
}
