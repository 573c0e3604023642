// Messages arriving at the ZEM server component's port.
#include "framework/HuxAddress.h"
#include "framework/ModuleServices.h"
#include "framework/ZemServerComponent.h"
#include "platform/ResultCodes.h"

uint32_t CZemServerComponent::ReceiveMessage(HuxHeader* pMsg)
{
    if (!pMsg) {
        if (IHuxTransportChannel* channel = GetTransportChannel()) channel->Tick(ModuleGetSystemTime());
        return 0;
    }
    // The internal requester's net id belongs to requests the server makes of itself. From outside it
    // would steer the answer into the pending table of a running exchange.
    if (IsZemInternalNetId(pMsg->sourceNetId)) {
        FreeMessage(pMsg);
        return 0;
    }
    if (!(pMsg->stateFlags & HUX_STATE_RAW)) {
        OnMessage(pMsg);
        return 0;
    }
    uint32_t answer = qv::HUXERR_UNKNOWNCMD;
    if (IHuxRawHandler* handler = GetRawHandler()) {
        answer = handler->HandleRawMessage(pMsg);
        if (answer == 0) return 0;
    }
    // A raw response nobody takes is not bounced back, or two ports could pass it on forever.
    if (pMsg->stateFlags & HUX_STATE_RESPONSE) {
        FreeMessage(pMsg);
        return 0;
    }
    SetError(pMsg, answer);
    SwapAddresses(pMsg);
    SendMessage(pMsg);
    return 0;
}

void CZemServerComponent::OnMessage(HuxHeader* pMsg)
{
    if (!(pMsg->stateFlags & HUX_STATE_ZEMCMD)) {
        ReplyUnknownCommand(pMsg);
        FreeMessage(pMsg);
        return;
    }
    const HuxAddr source = HuxAddrMake(pMsg->sourceNetId, pMsg->sourcePort);
    const void* data = pMsg + 1;
    if (!(pMsg->stateFlags & HUX_STATE_RESPONSE))
        HandleRequest(source, pMsg->invokeId, pMsg->cmdId, pMsg->cbData, data);
    else if (IsValidResponse(pMsg->cmdId, pMsg->errorCode, pMsg->cbData, data))
        DispatchConfirmation(source, pMsg->invokeId, pMsg->cmdId, pMsg->errorCode, pMsg->cbData, data);
    FreeMessage(pMsg);
}
