// Loads and stores of wire fields at any alignment, through memcpy.
#pragma once
#include <cstdint>
#include <cstring>

inline uint16_t LoadBe16(const void* p) { uint16_t v; std::memcpy(&v, p, 2); return __builtin_bswap16(v); }
inline uint32_t LoadBe32(const void* p) { uint32_t v; std::memcpy(&v, p, 4); return __builtin_bswap32(v); }
inline uint64_t LoadBe64(const void* p) { uint64_t v; std::memcpy(&v, p, 8); return __builtin_bswap64(v); }
inline uint16_t LoadLe16(const void* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline uint32_t LoadLe32(const void* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint64_t LoadLe64(const void* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }

// A value in host order, e.g. a pointer kept in packed PLC memory.
template <class T>
T LoadUnaligned(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void StoreBe16(void* p, uint16_t v) { v = __builtin_bswap16(v); std::memcpy(p, &v, 2); }
inline void StoreBe32(void* p, uint32_t v) { v = __builtin_bswap32(v); std::memcpy(p, &v, 4); }
inline void StoreBe64(void* p, uint64_t v) { v = __builtin_bswap64(v); std::memcpy(p, &v, 8); }
inline void StoreLe16(void* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void StoreLe32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void StoreLe64(void* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Wire-order constants for comparing 16-bit fields kept in network order.
constexpr uint16_t Swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
constexpr uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
