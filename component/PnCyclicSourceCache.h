// The controller's receive path: the device station that sent a cyclic frame, remembered by the
// frame's FrameID (a direct index by its low bits) so that the next frame of that FrameID needs no
// address lookup. An entry holds only for the source MAC and under the station-table and address-index
// generations it was taken with; the caller still compares the station's MAC with the frame's source.
// Sized outside the IO task, read and filled by the IO task alone.
// Each entry fills one cache line: beside the sender it keeps the plain receive path's record of that
// station (its first consumer IOCR, its state and supervision entry, index and flags), so that a frame of a known sender
// reads the entry, not the station's tables. The record holds while the layout generation it was taken
// under holds: every writer of a station's consumer table, index or flags, of the station states and
// their supervision tables steps it.
#pragma once
#include <cstdint>
#include <cstring>

class CPnStation;
struct IocrEntry;

// Six bytes compared as a word and a half-word, without a library call (the receive path's lookups).
inline bool SameMac(const uint8_t* a, const uint8_t* b)
{
    uint32_t a4, b4;
    uint16_t a2, b2;
    std::memcpy(&a4, a, 4);
    std::memcpy(&b4, b, 4);
    std::memcpy(&a2, a + 4, 2);
    std::memcpy(&b2, b + 4, 2);
    return ((a4 ^ b4) | uint32_t(a2 ^ b2)) == 0;
}
struct PnIocrSupervision;
struct PnStackStationState;

// What the plain receive path takes from a station for its first consumer IOCR.
struct PnCyclicSourceRecord {
    IocrEntry* pIocr;  // the station's consumer table's first entry (not null)
    PnStackStationState* pState;
    // The state's first supervision entry when it was taken for the IOCR (the caller compares its
    // IOCR again), else null.
    PnIocrSupervision* pSup;
    uint32_t dwLayoutGeneration;  // 0: no record
    uint16_t nStationIndex;
    uint16_t wStationFlags2;
};

class CPnCyclicSourceCache {
public:
    CPnCyclicSourceCache() = default;
    ~CPnCyclicSourceCache() { Free(); }
    CPnCyclicSourceCache(const CPnCyclicSourceCache&) = delete;
    CPnCyclicSourceCache& operator=(const CPnCyclicSourceCache&) = delete;

    // Room for the FrameIDs of n stations (outside the IO task). False: no cache (every lookup misses).
    bool Reserve(uint32_t stations);
    void Free();

    // The station taken for the FrameID and source MAC under both generations, else null.
    struct alignas(64) Entry {
        CPnStation* station;
        uint32_t tableGeneration;  // 0: empty (a generation of 0 is never stored)
        uint32_t indexGeneration;
        uint16_t frameId;
        uint8_t abMac[6];  // the source it was looked up for
        PnCyclicSourceRecord record;
    };

    // The entry taken for the FrameID and source MAC under both generations, else null.
    Entry* FindEntry(uint16_t frameId, const uint8_t* mac, uint32_t tableGeneration, uint32_t indexGeneration) const
    {
        if (!m_pEntries) return nullptr;
        Entry& e = m_pEntries[frameId & m_nMask];
        if (e.frameId != frameId || e.tableGeneration != tableGeneration || e.indexGeneration != indexGeneration)
            return nullptr;
        return SameMac(e.abMac, mac) ? &e : nullptr;
    }
    // The station taken for the FrameID and source MAC under both generations, else null.
    CPnStation* Find(uint16_t frameId, const uint8_t* mac, uint32_t tableGeneration, uint32_t indexGeneration) const
    {
        const Entry* e = FindEntry(frameId, mac, tableGeneration, indexGeneration);
        return e ? e->station : nullptr;
    }
    void Store(uint16_t frameId, const uint8_t* mac, CPnStation* station, uint32_t tableGeneration,
               uint32_t indexGeneration)
    {
        if (!m_pEntries) return;
        Entry& e = m_pEntries[frameId & m_nMask];
        e = Entry{station, tableGeneration, indexGeneration, frameId, {}, {}};
        std::memcpy(e.abMac, mac, sizeof e.abMac);
    }

private:
    Entry* m_pEntries = nullptr;
    uint32_t m_nMask = 0;
    uint32_t m_nStations = 0;
};
