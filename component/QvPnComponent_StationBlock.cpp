/*
 * Walks a written station configuration block in place: a fixed header, then station records whose
 * length follows from their own content. Check must succeed before Next hands out records; both
 * step through ReadRecord, so they see the same record bounds. The reader keeps only a pointer to
 * the caller's buffer, and the records point into it, so that buffer must outlive both.
 */
#include "component/QvPnComponent_StationBlock.h"
#include "component/PnStationConfig.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

namespace stationblock {

// Null data gets length 0, so Check refuses it by size and nothing reads through the pointer.
CStationBlockReader::CStationBlockReader(const void* data, uint32_t length)
    : m_pData(static_cast<const uint8_t*>(data)), m_cbData(data ? length : 0)
{
    Rewind();
}

void CStationBlockReader::Rewind()
{
    m_nOffset = kPnConfigHeaderSize;
    m_nRead = 0;
}

bool CStationBlockReader::ReadRecord(const uint8_t* data, uint32_t length, uint32_t offset, StationRecord& out)
{
    // Testing offset first keeps the subtraction from wrapping: length 100 with offset 120 would
    // otherwise leave 4294967276 bytes.
    if (!data || offset > length || length - offset < kPnStationPartSize) return false;
    const uint8_t* part = data + offset;
    const uint8_t* entries = part + kPnStationPartSize;
    const uint32_t remaining = length - offset - kPnStationPartSize;
    const uint16_t devices = LoadLe16(part + kPnStationDeviceCount);
    const uint16_t flags2 = LoadLe16(part + kPnStationFlags2);
    uint32_t used = 0;
    uint32_t totalArs = 0;
    uint16_t firstArs = 0;
    for (uint32_t i = 0; i < devices; ++i) {
        PnDeviceEntryInfo info;
        // Each walk gets only the bytes left after the entries before it; a nonzero result ends
        // the read with out still untouched.
        if (PnWalkDeviceEntry(entries + used, remaining - used, flags2, &info) != 0) return false;
        if (i == 0) firstArs = info.nArs;
        totalArs += info.nArs;
        used += info.cbEntry;
    }
    out.pStationPart = part;
    out.pDevices = entries;
    out.cbDevices = used;
    out.cbRecord = kPnStationPartSize + used;
    out.nDevices = devices;
    out.nFirstArCount = firstArs;
    out.nTotalArs = totalArs;
    return true;
}

uint32_t CStationBlockReader::Check()
{
    // Cleared first, so after a failed Check Next returns false even if an earlier Check had
    // passed.
    m_bChecked = false;
    Rewind();
    if (!m_pData || m_cbData < kPnConfigHeaderSize) return qv::ZEMERR_INVALIDSIZE;
    m_nStations = LoadLe16(m_pData + kPnConfigHeaderStationCount);
    m_wHeaderWord = LoadLe16(m_pData + kPnConfigHeaderWord);
    m_wConfigWord = LoadLe16(m_pData + kPnConfigHeaderConfigWord);
    if (m_nStations == 0) return qv::ZEMERR_INVALIDDATA;
    uint32_t offset = kPnConfigHeaderSize;
    for (uint32_t i = 0; i < m_nStations; ++i) {
        StationRecord rec;
        if (!ReadRecord(m_pData, m_cbData, offset, rec)) return qv::ZEMERR_INVALIDSIZE;
        offset += rec.cbRecord;
    }
    m_bChecked = true;
    return 0;
}

bool CStationBlockReader::Next(StationRecord& out)
{
    if (!m_bChecked || m_nRead >= m_nStations) return false;
    if (!ReadRecord(m_pData, m_cbData, m_nOffset, out)) return false;
    m_nOffset += out.cbRecord;
    ++m_nRead;
    return true;
}

}  // namespace stationblock
