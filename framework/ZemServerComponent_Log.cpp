// The log part of the ZEM server component: messages go to the runtime's logger on the own node.
#include "framework/LogMessage.h"
#include "framework/ZemServerComponent.h"
#include "platform/ResultCodes.h"

QvResult CZemServerComponent::SendLogMessage(CLogMessage* pMessage)
{
    if (!pMessage) return qv::ZEMERR_INVALIDPARM;
    if (!IsConnected()) return qv::ZEMERR_INVALIDSTATE;
    HuxAddr target{};
    GetNetId(&target.netId);
    target.port = HUX_PORT_LOGGER;
    pMessage->SetSourceName(GetLogSourceName());
    pMessage->SetTimestamp(GetLogTimeStamp());
    const uint8_t* start = pMessage->MoveHeaderToFront();
    return ZemDeviceNotificationReq(target, 0, pMessage->GetTotalLength(), start);
}
