#include "component/PnStationTransports.h"
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "platform/QvOsSys.h"

namespace {

bool IsNil(const uint8_t* u) { return !u || PnIsNilUuid(u); }
bool Same(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b ? b : kUuidNil, 16) == 0; }

} // namespace

CPnRsiEndpoint::CPnRsiEndpoint(CPnStation* pStation, uint16_t localRef, uint16_t role)
    : m_pStation(pStation), m_wLocalRef(localRef), m_nRole(role)
{
    if (pStation) {
        m_pStack = pStation->m_pStack;
        if (pStation->m_nCm && pStation->m_ppCm) m_pCm = pStation->m_ppCm[0];
    }
}

CPnRsiEndpoint::~CPnRsiEndpoint() { FreeOverflowBuffers(); }

bool CPnRsiEndpoint::HasArUuid(const uint8_t* arUuid) const { return !IsNil(arUuid) && Same(m_abArUuid, arUuid); }

void CPnRsiEndpoint::FreeOverflowBuffers()
{
    if (m_pRxOverflow) QvMemFree(m_pRxOverflow, this, __LINE__);
    if (m_pTxOverflow) QvMemFree(m_pTxOverflow, this, __LINE__);
    m_pRxOverflow = m_pTxOverflow = nullptr;
}
