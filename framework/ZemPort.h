// ZEM protocol layer: builds the nine ZEM requests and their responses, checks incoming requests and
// responses and unpacks them into one indication or confirmation per command. A derived class supplies
// the three send operations and the HUX port the messages travel on.
#pragma once
#include <cstdint>
#include "framework/ZemTypes.h"
#include "platform/HuxTypes.h"
#include "platform/QvTypes.h"

class CZemPort {
public:
    CZemPort();
    virtual ~CZemPort();

    // Request senders (sent through SendRequest). Results are ZEM error numbers: 0, 0x70A (no memory),
    // 0x741 (a length without data), 0x705 (a length that does not fit a message), or the send result.
    virtual QvResult ZemReadDeviceInfoReq(const HuxAddr& target, uint32_t invokeId);
    virtual QvResult ZemWriteControlReq(const HuxAddr& target, uint32_t invokeId, uint16_t zemState,
                                        uint16_t deviceState, uint32_t length, const void* data);
    virtual QvResult ZemReadStateReq(const HuxAddr& target, uint32_t invokeId);
    virtual QvResult ZemWriteReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                 uint32_t length, const void* data);
    virtual QvResult ZemReadReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                uint32_t length);
    virtual QvResult ZemReadWriteReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup,
                                     uint32_t indexOffset, uint32_t readLength, uint32_t writeLength, const void* data);
    virtual QvResult ZemAddDeviceNotificationReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup,
                                                 uint32_t indexOffset, const void* attrib);
    virtual QvResult ZemDeleteDeviceNotificationReq(const HuxAddr& target, uint32_t invokeId, uint32_t handle);
    virtual QvResult ZemDeviceNotificationReq(const HuxAddr& target, uint32_t invokeId, uint32_t length,
                                              const void* stream);

    // Indications: requests received, with the requester's address and invoke id first.
    virtual QvResult ZemReadDeviceInfoInd(const HuxAddr& source, uint32_t invokeId);
    virtual QvResult ZemWriteControlInd(const HuxAddr& source, uint32_t invokeId, uint16_t zemState,
                                        uint16_t deviceState, uint32_t length, const void* data);
    virtual QvResult ZemReadStateInd(const HuxAddr& source, uint32_t invokeId);
    virtual QvResult ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                 uint32_t length, const void* data);
    virtual QvResult ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                uint32_t length);
    virtual QvResult ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                     uint32_t indexOffset, uint32_t readLength, uint32_t writeLength, const void* data);
    virtual QvResult ZemAddDeviceNotificationInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                                 uint32_t indexOffset, const void* attrib);
    virtual QvResult ZemDeleteDeviceNotificationInd(const HuxAddr& source, uint32_t invokeId, uint32_t handle);
    virtual QvResult ZemDeviceNotificationInd(const HuxAddr& source, uint32_t invokeId, uint32_t length,
                                              const void* stream);

    // The same request senders with an explicit source address (sent through SendRequestEx).
    virtual QvResult ZemReadDeviceInfoReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId);
    virtual QvResult ZemWriteControlReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId,
                                          uint16_t zemState, uint16_t deviceState, uint32_t length, const void* data);
    virtual QvResult ZemReadStateReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId);
    virtual QvResult ZemWriteReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                   uint32_t indexOffset, uint32_t length, const void* data);
    virtual QvResult ZemReadReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                  uint32_t indexOffset, uint32_t length);
    virtual QvResult ZemReadWriteReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId,
                                       uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength,
                                       uint32_t writeLength, const void* data);
    virtual QvResult ZemAddDeviceNotificationReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId,
                                                   uint32_t indexGroup, uint32_t indexOffset, const void* attrib);
    virtual QvResult ZemDeleteDeviceNotificationReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId,
                                                      uint32_t handle);
    virtual QvResult ZemDeviceNotificationReqEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId,
                                                uint32_t length, const void* stream);

    // Response senders (sent through SendResponse).
    virtual QvResult ZemReadDeviceInfoRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, const char* name,
                                          uint32_t version);
    virtual QvResult ZemWriteControlRes(const HuxAddr& target, uint32_t invokeId, uint32_t result);
    virtual QvResult ZemReadStateRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint16_t zemState,
                                     uint16_t deviceState);
    virtual QvResult ZemWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result);
    virtual QvResult ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                const void* data);
    virtual QvResult ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                     const void* data);
    virtual QvResult ZemAddDeviceNotificationRes(const HuxAddr& target, uint32_t invokeId, uint32_t result,
                                                 uint32_t handle);
    virtual QvResult ZemDeleteDeviceNotificationRes(const HuxAddr& target, uint32_t invokeId, uint32_t result);

    // Confirmations: responses received, with the responder's address, the invoke id and the result.
    // Data pointers are valid only during the call.
    virtual QvResult ZemReadDeviceInfoCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, const char* name,
                                          uint32_t version);
    virtual QvResult ZemWriteControlCon(const HuxAddr& source, uint32_t invokeId, uint32_t result);
    virtual QvResult ZemReadStateCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint16_t zemState,
                                     uint16_t deviceState);
    virtual QvResult ZemWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result);
    virtual QvResult ZemReadCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                const void* data);
    virtual QvResult ZemReadWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                     const void* data);
    virtual QvResult ZemAddDeviceNotificationCon(const HuxAddr& source, uint32_t invokeId, uint32_t result,
                                                 uint32_t handle);
    virtual QvResult ZemDeleteDeviceNotificationCon(const HuxAddr& source, uint32_t invokeId, uint32_t result);
    virtual QvResult ZemDeviceNotificationCon(const HuxAddr& source, uint32_t invokeId, uint32_t result);

    // Data buffers for building requests and responses (the OS allocator here).
    virtual void* AllocBuffer(uint32_t size);
    virtual void FreeBuffer(void* buffer);

    // Send operations the derived class supplies. They copy the data; the caller keeps its buffer.
    virtual QvResult SendRequest(const HuxAddr& target, uint32_t invokeId, uint16_t command, uint32_t length,
                                 const void* data) = 0;
    virtual QvResult SendRequestEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId, uint16_t command,
                                   uint32_t length, const void* data) = 0;
    virtual QvResult SendResponse(const HuxAddr& target, uint32_t invokeId, uint16_t command, uint32_t length,
                                  const void* data) = 0;

    // Unpack a request's data into its indication, or a response's data into its confirmation. Both walk
    // the data within length; data too short for the command, or an unknown command, is dropped.
    virtual QvResult DispatchIndication(const HuxAddr& source, uint32_t invokeId, uint16_t command, uint32_t length,
                                        const void* data);
    virtual QvResult DispatchConfirmation(const HuxAddr& source, uint32_t invokeId, uint16_t command, uint32_t error,
                                          uint32_t length, const void* data);

    // Checks an incoming request's size (a request below its minimum is dropped without an answer) and
    // dispatches it. Returns true when it was dispatched.
    bool HandleRequest(const HuxAddr& source, uint32_t invokeId, uint16_t command, uint32_t length, const void* data);
    // Whether a response is large enough for its command; a response with a HUX error always is.
    static bool IsValidResponse(uint16_t command, uint32_t error, uint32_t length, const void* data);

    uint16_t GetZemState() const { return m_wZemState; }

protected:
    uint16_t m_wZemState = 0;

private:
    // Shared bodies of the plain and Ex request senders (source null: SendRequest).
    QvResult SendBuiltRequest(const HuxAddr& target, const HuxAddr* source, uint32_t invokeId, uint16_t command,
                              uint32_t length, const void* data);
    QvResult SendHeadAndData(const HuxAddr& target, const HuxAddr* source, uint32_t invokeId, uint16_t command,
                             const void* head, uint32_t headLength, uint32_t length, const void* data);
    QvResult SendReadResponse(const HuxAddr& target, uint32_t invokeId, uint16_t command, uint32_t result,
                              uint32_t length, const void* data);
};
