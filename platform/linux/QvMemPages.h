// The OS heap's small blocks: carved from 2 MiB chunks the kernel may back with huge pages, as a
// real-time kernel's pool is mapped with large pages. A driver's objects then share a few TLB entries,
// where separate 4 KiB pages of every component's objects would not stay in the TLB once a few hundred
// components run each period. Not thread-safe: the heap's lock covers it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qvmem {

// Blocks above this size (header included) come from malloc.
constexpr size_t kMaxPooledBlock = 256 * 1024;

// A block of at least cb bytes (cb <= kMaxPooledBlock), 16-byte aligned, or null. *pClass receives
// what PagesFree needs back.
void* PagesAllocate(size_t cb, uint32_t* pClass);
void PagesFree(void* p, uint32_t sizeClass);

}  // namespace qvmem
