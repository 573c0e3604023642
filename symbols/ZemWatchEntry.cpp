/*
 * Puts a watch entry into its free state and frees the compare copy it owns.
 */
#include "symbols/ZemWatchEntry.h"
#include "platform/QvOsSys.h"

CZemWatchEntry::CZemWatchEntry() { Clear(); }

CZemWatchEntry::~CZemWatchEntry() { QvMemFree(m_pCmpData, this, __LINE__); }

// Drops m_pCmpData without freeing it, so a copy still held would leak; Reset is the one that
// frees.
void CZemWatchEntry::Clear()
{
    m_hNotification = -1;
    m_zemTransMode = m_nZemDataType = m_cbLength = m_nInvokeId = m_nCycleTime = 0;
    m_nCountDelayCycles = m_nDelayFactor = 0;
    m_nLastTime = m_nStartTime = 0;
    m_nMaxDelay = m_nIndexGroup = m_nIndexOffset = 0;
    m_pCmpData = nullptr;
    m_nCmpMax = m_nCmpMin = 0;
    m_bDirty = 0;
    m_pServer = nullptr;
    m_pClient = nullptr;
    m_ovFactor = m_ovOffset = 0;
    m_ovStartBit = 0;
    m_pOvData = nullptr;
    m_hDynEntry = 0;
}

void CZemWatchEntry::Reset()
{
    m_hNotification = -1;
    QvMemFree(m_pCmpData, this, __LINE__);
    // Keeps the destructor from freeing the copy a second time.
    m_pCmpData = nullptr;
}
