// HUX message port: the port's own address and name, and the operations on message buffers
// (allocate, duplicate, copy, turn a request into a response, set the error, fill a header).
// Sending, allocation and receiving come from the router port.
#pragma once
#include <cstdint>
#include "platform/HuxTypes.h"

// A port name holds 30 characters and a NUL.
constexpr uint32_t kHuxPortNameLength = 30;

class CHuxPort {
public:
    CHuxPort(uint16_t port, const char* name, uint32_t paramA, uint32_t paramB);
    CHuxPort(const CHuxPort&) = delete;
    CHuxPort& operator=(const CHuxPort&) = delete;

    // 1 when the message was handed on, 0 when it was freed. Once handed on it belongs to the router.
    virtual uint32_t SendMessage(HuxHeader* pMsg);
    // Receives a message from the router; the port owns it from here on.
    virtual uint32_t ReceiveMessage(HuxHeader* pMsg) = 0;
    virtual void ReplyUnknownCommand(HuxHeader* pMsg);
    virtual HuxHeader* AllocMessage(uint32_t size) = 0;
    virtual void FreeMessage(HuxHeader* pMsg) = 0;
    virtual HuxHeader* DuplicateMessage(const HuxHeader* pMsg);
    virtual HuxHeader* CloneMessage(const HuxHeader* pMsg, uint32_t size);
    virtual HuxHeader* AllocWithHeader(const HuxHeader* pMsg, uint32_t size);
    virtual void CopyBytes(void* pDst, const void* pSrc, uint32_t n);
    virtual void CopyMessage(HuxHeader* pDst, const HuxHeader* pMsg);
    virtual void CopyHeader(HuxHeader* pDst, const HuxHeader* pMsg);
    virtual void SetAddress(const HuxAddr& addr);
    virtual uint32_t SendErrorReply(HuxHeader* pMsg, uint32_t error);
    virtual bool IsResponse(const HuxHeader* pMsg);
    virtual void GetNetId(HuxNetId* pOut);
    virtual uint16_t GetPort();
    virtual void GetAddress(HuxAddr* pOut);
    virtual uint32_t IsConnected();
    virtual uint32_t GetLastError();
    virtual void FillHeader(HuxHeader* pHeader, uint16_t command, uint32_t cbData, const HuxAddr& target,
                            uint32_t invokeId, uint32_t error, uint16_t stateFlags);
    virtual void FillHeaderNetId(HuxHeader* pHeader, uint16_t command, uint32_t cbData, const HuxNetId& targetNetId,
                                 uint16_t targetPort, uint32_t invokeId, uint32_t error, uint16_t stateFlags);
    virtual void MakeResponse(HuxHeader* pMsg);
    virtual void SwapAddresses(HuxHeader* pMsg);
    virtual void CopyHeaderAsResponse(HuxHeader* pDst, const HuxHeader* pRequest);
    virtual HuxHeader* AllocEmptyResponse(const HuxHeader* pRequest);
    virtual void SetError(HuxHeader* pMsg, uint32_t error);
    virtual int32_t NoValue();
    virtual const char* SetName(const char* name);
    virtual const char* AppendName(const char* part);

    const char* GetName() const { return m_szName; }

protected:
    ~CHuxPort() = default;

    HuxAddr m_Addr;
    uint32_t m_dwRegistration = 0;  // non-zero while registered with the router
    uint32_t m_dwLastError = 0;
    uint32_t m_dwParamA;
    uint32_t m_dwParamB;
    char m_szName[kHuxPortNameLength + 1];
};
