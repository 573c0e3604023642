// The spin-lock wrapper's two paths: its own lock at kernel privilege, the OS lock in user mode.
#include <gtest/gtest.h>
#include <thread>
#include "framework/ModuleRuntime.h"
#include "framework/SpinLock.h"

// Its own namespace: the folder's sources may be compiled together.
namespace spin_lock_test {

namespace {

// A recording model of the flags register.
struct FlagModel {
    static inline uint64_t flags = 0x202;
    static inline int disables = 0;
    static inline int restores = 0;
    static uint64_t Save()
    {
        ++disables;
        uint64_t old = flags;
        flags &= ~uint64_t(0x200);
        return old;
    }
    static void Restore(uint64_t f)
    {
        ++restores;
        flags = f;
    }
    static void Pause() {}
};
const CpuFlagOps kModel{FlagModel::Save, FlagModel::Restore, FlagModel::Pause};

class KernelSpinLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = g_bKernelMode;
        g_bKernelMode = 1;
        SetCpuFlagOps(&kModel);
        FlagModel::flags = 0x202;
        FlagModel::disables = FlagModel::restores = 0;
        std::memset(&lock, 0xAB, sizeof lock);
        SpinLockInit(&lock);
    }
    void TearDown() override
    {
        SetCpuFlagOps(nullptr);
        g_bKernelMode = saved;
    }
    uint32_t saved = 0;
    OsSpinLock lock;
};

TEST_F(KernelSpinLockTest, AcquireHoldsInterruptsOffAndReleaseRestoresThem)
{
    EXPECT_EQ(lock.dwLock, 0u);
    EXPECT_EQ(lock.qwSavedFlags, 0u);
    SpinLockAcquire(&lock);
    EXPECT_EQ(lock.dwLock, 1u);
    EXPECT_EQ(lock.qwSavedFlags, 0x202u);
    EXPECT_EQ(FlagModel::flags & 0x200, 0u);
    SpinLockRelease(&lock);
    EXPECT_EQ(lock.dwLock, 0u);
    EXPECT_EQ(lock.qwSavedFlags, 0u);
    EXPECT_EQ(FlagModel::flags, 0x202u);
}

TEST_F(KernelSpinLockTest, NestedLocksRestoreInReverseOrder)
{
    OsSpinLock inner;
    SpinLockInit(&inner);
    SpinLockAcquire(&lock);
    SpinLockAcquire(&inner);
    EXPECT_EQ(inner.qwSavedFlags, 0x002u); // taken with interrupts already off
    SpinLockRelease(&inner);
    EXPECT_EQ(FlagModel::flags & 0x200, 0u);
    SpinLockRelease(&lock);
    EXPECT_EQ(FlagModel::flags, 0x202u);
}

TEST_F(KernelSpinLockTest, DeletingAHeldLockFreesItAndRestoresTheHoldersFlags)
{
    SpinLockAcquire(&lock);
    SpinLockDelete(&lock);
    EXPECT_EQ(lock.dwLock, 0u);
    EXPECT_EQ(FlagModel::flags, 0x202u);
}

TEST_F(KernelSpinLockTest, DeletingAFreeLockChangesNothing)
{
    int restores = FlagModel::restores;
    SpinLockDelete(&lock);
    EXPECT_EQ(FlagModel::restores, restores);
    EXPECT_EQ(lock.dwLock, 0u);
}

TEST_F(KernelSpinLockTest, WaiterSpinsWithInterruptsAsTheyWere)
{
    lock.dwLock = 1; // held by someone else
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::atomic_ref<uint32_t>(lock.dwLock).store(0);
    });
    SpinLockAcquire(&lock);
    releaser.join();
    // Every failed attempt put the flags back before pausing.
    EXPECT_EQ(FlagModel::disables, FlagModel::restores + 1);
    SpinLockRelease(&lock);
}

TEST(UserSpinLockTest, ForwardsToOsLocksWithoutTouchingTheKernelWords)
{
    uint32_t saved = g_bKernelMode;
    g_bKernelMode = 0;
    OsSpinLock lock;
    SpinLockInit(&lock);
    lock.qwSavedFlags = 0x1234; // belongs to the OS functions, the wrapper must leave it
    SpinLockAcquire(&lock);
    EXPECT_EQ(lock.qwSavedFlags, 0x1234u);
    SpinLockRelease(&lock);
    EXPECT_EQ(lock.qwSavedFlags, 0x1234u);

    // Mutual exclusion across threads.
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CSpinLockGuard g(&lock);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
    SpinLockDelete(&lock);
    g_bKernelMode = saved;
}

TEST(ModuleRuntimeTest, PrivilegeFromSelector)
{
    EXPECT_EQ(KernelModeFromSelector(0x08), 1u);
    EXPECT_EQ(KernelModeFromSelector(0x0A), 1u);
    EXPECT_EQ(KernelModeFromSelector(0x33), 0u);
    InitKernelModeFlag();
    EXPECT_EQ(g_bKernelMode, 0u); // a Linux process runs at level 3
}

} // namespace

}  // namespace spin_lock_test
