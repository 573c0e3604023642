// The station configuration block written to index group 0xF800, walked record by record. Each
// station record is as long as its station part and its device entries really are (ARs, submodules,
// port entries, extension), so the walk steps by that size, and every record is checked against the
// written length before a station is built from it.
#pragma once
#include <cstdint>

namespace stationblock {

// One station record of a checked block.
struct StationRecord {
    const uint8_t* pStationPart;  // kPnStationPartSize bytes
    const uint8_t* pDevices;      // the device entries, cbDevices bytes
    uint32_t cbDevices;
    uint32_t cbRecord;  // station part and device entries
    uint16_t nDevices;
    uint16_t nFirstArCount;  // AR count of the first device entry (0 without one)
    uint32_t nTotalArs;      // ARs over all device entries
};

class CStationBlockReader {
public:
    CStationBlockReader(const void* data, uint32_t length);

    // 0 when the header and every station record with its device entries lie within the length;
    // 0x705 for an empty, short or inconsistent block, 0x706 for a station count of 0.
    uint32_t Check();

    uint16_t StationCount() const { return m_nStations; }
    uint16_t HeaderWord() const { return m_wHeaderWord; }
    uint16_t ConfigWord() const { return m_wConfigWord; }

    // The next station record of a checked block; false after the last one.
    bool Next(StationRecord& out);
    void Rewind();

    // Reads the station record at offset; false when it does not fit in length.
    static bool ReadRecord(const uint8_t* data, uint32_t length, uint32_t offset, StationRecord& out);

private:
    const uint8_t* m_pData;
    uint32_t m_cbData;
    uint32_t m_nOffset = 0;
    uint16_t m_nRead = 0;
    uint16_t m_nStations = 0;
    uint16_t m_wHeaderWord = 0;
    uint16_t m_wConfigWord = 0;
    bool m_bChecked = false;
};

}  // namespace stationblock
