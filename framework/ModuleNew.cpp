// The module's operator new: every allocation goes to the OS heap, tagged with the caller.
// Module code allocates with new (std::nothrow) and checks for null.
#include <new>
#include "platform/QvOsSys.h"

void* operator new(std::size_t cb)
{
    if (void* p = QvMemAllocate(cb ? cb : 1, __builtin_return_address(0), 0)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t cb)
{
    if (void* p = QvMemAllocate(cb ? cb : 1, __builtin_return_address(0), 0)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t cb, const std::nothrow_t&) noexcept
{
    return QvMemAllocate(cb ? cb : 1, __builtin_return_address(0), 0);
}
void* operator new[](std::size_t cb, const std::nothrow_t&) noexcept
{
    return QvMemAllocate(cb ? cb : 1, __builtin_return_address(0), 0);
}
void operator delete(void* p) noexcept { QvMemFree(p, __builtin_return_address(0), 0); }
void operator delete[](void* p) noexcept { QvMemFree(p, __builtin_return_address(0), 0); }
void operator delete(void* p, std::size_t) noexcept { QvMemFree(p, __builtin_return_address(0), 0); }
void operator delete[](void* p, std::size_t) noexcept { QvMemFree(p, __builtin_return_address(0), 0); }
void operator delete(void* p, const std::nothrow_t&) noexcept { QvMemFree(p, __builtin_return_address(0), 0); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { QvMemFree(p, __builtin_return_address(0), 0); }
