// The stations' MAC and IP addresses hashed to their table index, for the receive path's lookups. The
// IO task builds it from the station table; any address change makes it stale until the next build,
// and a stale, half-built or unsized index answers kWalk (the caller walks the table). A hit is a
// candidate: the caller checks it against the station. Of stations sharing an address the first
// is kept, as a walk in table order finds it.
#pragma once
#include <atomic>
#include <cstdint>

class CPnStation;

class CPnStationAddressIndex {
public:
    static constexpr int32_t kWalk = -2;
    static constexpr int32_t kAbsent = -1;  // no station of the count has the address

    CPnStationAddressIndex() = default;
    ~CPnStationAddressIndex() { Free(); }
    CPnStationAddressIndex(const CPnStationAddressIndex&) = delete;
    CPnStationAddressIndex& operator=(const CPnStationAddressIndex&) = delete;

    // Sizes the tables for n stations (outside the IO task; nothing may look up meanwhile).
    bool Reserve(uint32_t stations);
    void Free();
    void MarkStale() { m_bStale.store(true, std::memory_order_release); }
    bool IsStale() const { return m_bStale.load(std::memory_order_acquire); }

    // Station i of n is get(i) (null: an empty slot).
    template <class Get>
    void Build(uint32_t count, Get get)
    {
        if (!m_pMac) return;
        m_nGeneration.fetch_add(1, std::memory_order_acq_rel);  // odd: readers walk
        m_bStale.store(false, std::memory_order_release);
        Clear();
        const bool fits = count <= m_nCapacity;
        for (uint32_t i = 0; fits && i < count; ++i)
            if (const CPnStation* s = get(i)) Insert(s, i);
        m_nCount = fits ? count : 0xFFFFFFFF;
        m_nGeneration.fetch_add(1, std::memory_order_release);
    }

    // Index of the first station with the address among the count the index was built for, kAbsent,
    // or kWalk. count: the station count now.
    int32_t FindMac(const uint8_t* mac, uint32_t count) const;
    // The generation of a built, fresh index for the count (what it answers changes with it), else 0.
    uint32_t UsableGeneration(uint32_t count) const
    {
        const uint32_t generation = m_nGeneration.load(std::memory_order_acquire);
        if ((generation & 1) || generation == 0 || IsStale() || !m_pMac || count != m_nCount) return 0;
        return generation;
    }
    int32_t FindIp(uint32_t address, uint32_t count) const;

private:
    struct Slot {
        uint64_t key;  // 0: empty
        uint32_t index;
    };
    static uint64_t MacKey(const uint8_t* mac);
    void Clear();
    void Insert(const CPnStation* station, uint32_t index);
    static void Put(Slot* table, uint32_t mask, uint64_t key, uint32_t index);
    int32_t Find(const Slot* table, uint64_t key, uint32_t count) const;

    Slot* m_pMac = nullptr;
    Slot* m_pIp = nullptr;
    uint32_t m_nMask = 0;
    uint32_t m_nCapacity = 0;
    uint32_t m_nCount = 0xFFFFFFFF;
    std::atomic<uint32_t> m_nGeneration{0};
    std::atomic<bool> m_bStale{true};
};
