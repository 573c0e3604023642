// The OS heap's blocks up to 1 MiB (component objects among them), carved from chunks the kernel may
// back with huge pages, as a real-time kernel maps its pool with large pages: a driver's objects then
// share a few TLB entries, where the 4 KiB pages of a few hundred components' objects, each touched every
// period, would not stay in the TLB. Not thread-safe: the heap's lock covers it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qvmem {

// Blocks above this size (header included) come from malloc.
constexpr size_t kMaxPooledBlock = 1024 * 1024;

// A block of at least cb bytes (cb <= kMaxPooledBlock), 16-byte aligned, or null. *pClass receives
// what PagesFree needs back.
void* PagesAllocate(size_t cb, uint32_t* pClass);
void PagesFree(void* p, uint32_t sizeClass);

}  // namespace qvmem
