/*
 * Keeps two open-addressed hash tables, one keyed by MAC and one by IP address, that give a
 * station's table index. Reserve must have sized them before Build in the header refills both
 * through Clear and Insert. Lookups take no lock: Find reads the generation before and after its
 * probe and drops its answer for kWalk when the two differ.
 */
#include "component/PnStationAddressIndex.h"
#include <cstring>
#include "component/PnStation.h"
#include "platform/QvOsSys.h"

namespace {

uint32_t Hash(uint64_t key)
{
    // The upper half of the product is kept because every key bit below it can influence it; the
    // caller's mask then picks the slot.
    key *= 0x9E3779B97F4A7C15ull;
    return uint32_t(key >> 32);
}

}  // namespace

bool CPnStationAddressIndex::Reserve(uint32_t stations)
{
    if (m_pMac && stations == m_nCapacity) return true;
    Free();
    if (stations == 0 || stations > 0x10000) return false;
    // A power of two lets the mask replace a modulo: 5 stations need 10 slots, so size becomes 16
    // and the mask 15.
    uint32_t size = 8;
    while (size < 2 * stations) size <<= 1;
    m_pMac = static_cast<Slot*>(QvMemAllocate(sizeof(Slot) * size, this, __LINE__));
    m_pIp = static_cast<Slot*>(QvMemAllocate(sizeof(Slot) * size, this, __LINE__));
    if (!m_pMac || !m_pIp) {
        Free();
        return false;
    }
    m_nMask = size - 1;
    m_nCapacity = stations;
    Clear();
    return true;
}

void CPnStationAddressIndex::Free()
{
    // Two steps keep the generation's parity yet change its value, so an index freed at rest does
    // not look half-built.
    m_nGeneration.fetch_add(2, std::memory_order_acq_rel);
    m_bStale.store(true, std::memory_order_release);
    QvMemFree(m_pMac, this, __LINE__);
    QvMemFree(m_pIp, this, __LINE__);
    m_pMac = m_pIp = nullptr;
    m_nMask = m_nCapacity = 0;
    m_nCount = 0xFFFFFFFF;
}

uint64_t CPnStationAddressIndex::MacKey(const uint8_t* mac)
{
    uint64_t key = 0;
    for (int i = 0; i < 6; ++i) key = key << 8 | mac[i];
    return key;  // the zero MAC is never looked up
}

void CPnStationAddressIndex::Clear()
{
    std::memset(m_pMac, 0, sizeof(Slot) * (m_nMask + 1));
    std::memset(m_pIp, 0, sizeof(Slot) * (m_nMask + 1));
}

void CPnStationAddressIndex::Put(Slot* table, uint32_t mask, uint64_t key, uint32_t index)
{
    for (uint32_t at = Hash(key) & mask;; at = (at + 1) & mask) {
        if (table[at].key == key) return;  // an earlier station keeps it
        if (table[at].key == 0) {
            table[at] = Slot{key, index};
            return;
        }
    }
}

void CPnStationAddressIndex::Insert(const CPnStation* station, uint32_t index)
{
    const uint64_t mac = MacKey(station->m_abMac);
    if (mac) Put(m_pMac, m_nMask, mac, index);
    if (const uint32_t ip = station->GetIpAddress()) Put(m_pIp, m_nMask, ip, index);
}

int32_t CPnStationAddressIndex::Find(const Slot* table, uint64_t key, uint32_t count) const
{
    const uint32_t generation = m_nGeneration.load(std::memory_order_acquire);
    // Key 0 must be refused here, since it marks a free slot.
    if ((generation & 1) || IsStale() || !table || count != m_nCount || key == 0) return kWalk;
    int32_t found = kAbsent;
    // The table holds at most half its slots, so a free one ends every probe.
    for (uint32_t at = Hash(key) & m_nMask;; at = (at + 1) & m_nMask) {
        if (table[at].key == 0) break;
        if (table[at].key == key) {
            found = int32_t(table[at].index);
            break;
        }
    }
    // Keeps the slot reads ahead of the second generation load; without it a rebuild during the
    // probe could go unnoticed.
    std::atomic_thread_fence(std::memory_order_acquire);
    return m_nGeneration.load(std::memory_order_relaxed) == generation ? found : kWalk;
}

int32_t CPnStationAddressIndex::FindMac(const uint8_t* mac, uint32_t count) const
{
    return Find(m_pMac, MacKey(mac), count);
}

int32_t CPnStationAddressIndex::FindIp(uint32_t address, uint32_t count) const
{
    return Find(m_pIp, address, count);
}
