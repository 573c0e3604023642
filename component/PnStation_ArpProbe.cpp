// The station's ARP probe: who answers for an address, and whether more than one host does.
#include <cstring>
#include "component/PnArpRequest.h"
#include "component/PnStack.h"
#include "component/PnStackFrames.h"
#include "component/PnStation.h"

// Broadcasts an ARP request through the probe port and then counts how often the answering MAC
// differs from the last one noted. The change count restarts with each request but the remembered
// MAC does not, so a first reply from the host noted last counts no change.
void CPnStation::SendArpRequest(const uint8_t* mac, uint32_t targetIp)
{
    if (!m_pStack || !mac) return;
    static const uint8_t kAllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t frame[pnframe::kArpFrameLength];
    PnBuildArpRequest(frame, mac, 0, kAllOnes, targetIp);
    m_pStack->SendFrame(frame, sizeof frame, m_pStack->GetArpProbePort());
    ++m_nArpRequestsSent;
    m_bArpProbePending = 1;
    m_nArpChanges = 0;
}

uint32_t CPnStation::NoteArpReply(const uint8_t* senderMac)
{
    if (!m_bArpProbePending || !senderMac) return 0;
    if (std::memcmp(m_abArpLastMac, senderMac, 6) != 0) {
        std::memcpy(m_abArpLastMac, senderMac, 6);
        ++m_nArpChanges;
        ++m_nArpReplyChanges;
    }
    return 1;
}
