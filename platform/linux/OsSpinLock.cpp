// User-mode spin locks of the OS library: test-and-set with a pause while contended.
#include <atomic>
#include <thread>
#include "platform/QvOsSys.h"

namespace {
// Wraps the plain lock word for atomic access, so OsSpinLock itself needs no atomic member.
std::atomic_ref<uint32_t> Word(OsSpinLock* lock) { return std::atomic_ref<uint32_t>(lock->dwLock); }
}

QVOSSYS_API void OsInitializeSpinLockEx(OsSpinLock* lock, bool)
{
    lock->dwLock = 0;
    lock->dwReserved = 0;
    lock->qwSavedFlags = 0;
}

QVOSSYS_API void OsAcquireSpinLockEx(OsSpinLock* lock, bool)
{
    auto word = Word(lock);
    // An old value of 0 means this thread took the lock. Acquire pairs with the release store on
    // unlock. The lock is not recursive: a second acquire by its holder spins forever.
    for (unsigned spins = 0; word.exchange(1, std::memory_order_acquire) != 0; ++spins) {
        // Waiting with plain loads avoids contending writes to the cache line; past 1000 spins the
        // thread yields its time slice.
        while (word.load(std::memory_order_relaxed) != 0) {
            if (++spins > 1000) std::this_thread::yield();
            else __builtin_ia32_pause();
        }
    }
}

QVOSSYS_API void OsReleaseSpinLockEx(OsSpinLock* lock, bool)
{
    Word(lock).store(0, std::memory_order_release);
}

QVOSSYS_API void OsDeleteSpinLockEx(OsSpinLock* lock, bool)
{
    Word(lock).store(0, std::memory_order_release);
}
