// The module's spin-lock wrapper: its own interrupt-disabling lock at kernel privilege,
// the OS library's spin locks in user mode.
#pragma once
#include "platform/QvOsSys.h"

OsSpinLock* SpinLockInit(OsSpinLock* lock);
void SpinLockAcquire(OsSpinLock* lock);
void SpinLockRelease(OsSpinLock* lock);
void SpinLockDelete(OsSpinLock* lock);

// Processor-flag operations of the kernel path. Real privileged instructions cannot run in a
// Linux process, so they go through this table; tests install a recording model.
struct CpuFlagOps {
    uint64_t (*saveFlagsAndDisable)();   // returns the flags as they were
    void (*restoreFlags)(uint64_t flags);
    void (*pause)();
};
void SetCpuFlagOps(const CpuFlagOps* ops);   // null: the default model
const CpuFlagOps* GetCpuFlagOps();

// Scoped holder for the common acquire/release pairing.
class CSpinLockGuard {
public:
    explicit CSpinLockGuard(OsSpinLock* lock) : m_pLock(lock) { SpinLockAcquire(lock); }
    ~CSpinLockGuard() { SpinLockRelease(m_pLock); }
    CSpinLockGuard(const CSpinLockGuard&) = delete;
    CSpinLockGuard& operator=(const CSpinLockGuard&) = delete;

private:
    OsSpinLock* m_pLock;
};
