#include "framework/SpinLock.h"
#include <atomic>
#include "framework/ModuleRuntime.h"

namespace {

constexpr uint64_t kInterruptFlag = 0x200;   // IF in the flags register

// Default model of the flags register: a per-thread word whose IF bit the kernel path clears.
thread_local uint64_t t_modelFlags = 0x202;

uint64_t ModelSaveAndDisable()
{
    uint64_t old = t_modelFlags;
    t_modelFlags &= ~kInterruptFlag;
    return old;
}
void ModelRestore(uint64_t flags) { t_modelFlags = flags; }
void ModelPause() { __builtin_ia32_pause(); }

const CpuFlagOps g_modelOps{ModelSaveAndDisable, ModelRestore, ModelPause};
const CpuFlagOps* g_pOps = &g_modelOps;

std::atomic_ref<uint32_t> LockWord(OsSpinLock* lock) { return std::atomic_ref<uint32_t>(lock->dwLock); }

} // namespace

void SetCpuFlagOps(const CpuFlagOps* ops) { g_pOps = ops ? ops : &g_modelOps; }
const CpuFlagOps* GetCpuFlagOps() { return g_pOps; }

OsSpinLock* SpinLockInit(OsSpinLock* lock)
{
    if (g_bKernelMode) {
        lock->dwLock = 0;
        lock->qwSavedFlags = 0;
    } else {
        OsInitializeSpinLockEx(lock, false);
    }
    return lock;
}

void SpinLockAcquire(OsSpinLock* lock)
{
    if (!g_bKernelMode) {
        OsAcquireSpinLockEx(lock, false);
        return;
    }
    uint64_t flags = g_pOps->saveFlagsAndDisable();
    while (LockWord(lock).exchange(1, std::memory_order_acquire) == 1) {
        // Wait with interrupts as they were, so a waiter does not hold them off while spinning.
        g_pOps->restoreFlags(flags);
        g_pOps->pause();
        flags = g_pOps->saveFlagsAndDisable();
    }
    lock->qwSavedFlags = flags;
}

void SpinLockRelease(OsSpinLock* lock)
{
    if (!g_bKernelMode) {
        OsReleaseSpinLockEx(lock, false);
        return;
    }
    uint64_t flags = lock->qwSavedFlags;
    lock->qwSavedFlags = 0;
    LockWord(lock).exchange(0, std::memory_order_release);
    g_pOps->restoreFlags(flags);
}

void SpinLockDelete(OsSpinLock* lock)
{
    if (!g_bKernelMode) {
        OsDeleteSpinLockEx(lock, false);
        return;
    }
    if (LockWord(lock).load(std::memory_order_acquire) == 1) SpinLockRelease(lock);
}
