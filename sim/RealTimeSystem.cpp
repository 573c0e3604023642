/*
 * Stands in for the real-time system object with fixed or simply derived answers. QueryInterface
 * hands out its two interfaces; the block methods keep a set of registered pointers, never looking
 * into the blocks, and the time methods pass on the OS library's system time. AdjustClock and the
 * two registration methods also append to calls, which records what was asked, refused requests
 * included.
 */
#include "sim/RealTimeSystem.h"
#include "platform/InterfaceIds.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"

namespace sim {

namespace {
// The section pair locks nothing: entering gives the token 0 and leaving ignores it, so it
// excludes no other thread.
uintptr_t SectionEnter() { return 0; }
void SectionLeave(uintptr_t) {}
} // namespace

QvResult CSimRealTimeSystem::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (iid == qv::IID_IRealTimeSystem || iid == qv::IID_IObjectBase) *ppv = static_cast<IRealTimeSystem*>(this);
    else if (iid == qv::IID_IRealTimeStackInfo) *ppv = static_cast<IRealTimeStackInfo*>(this);
    else return qv::QV_E_NOINTERFACE;
    // The pointer handed out carries its own reference, which the caller gives back with Release.
    AddRef();
    return 0;
}

QvResult CSimRealTimeSystem::Reserved3() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved4() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved5() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved6() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved7() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved8() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved9() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved10() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved11() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved12() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved13() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved14() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved15() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved16() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved18() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved19() { return qv::E_NOTIMPL; }
QvResult CSimRealTimeSystem::Reserved20() { return qv::E_NOTIMPL; }

QvResult CSimRealTimeSystem::AdjustClock(uint32_t ahead)
{
    // The clock itself is not moved; only the direction is noted, any non-zero value counting as
    // ahead.
    calls.push_back(ahead ? "AdjustClock(ahead)" : "AdjustClock(behind)");
    return 0;
}

QvResult CSimRealTimeSystem::RegisterBlock(void* pBlock96)
{
    calls.push_back("RegisterBlock");
    if (!pBlock96) return qv::E_POINTER;
    // insert reports false in second when the pointer is already in the set, so registering a
    // block twice gives an error and leaves one entry.
    if (!blocks.insert(pBlock96).second) return qv::ZemToResult(qv::ZEMERR_EXISTS);
    return 0;
}

QvResult CSimRealTimeSystem::UnregisterBlock(void* pBlock96)
{
    calls.push_back("UnregisterBlock");
    // A forced failure comes before the erase, so the block stays registered and a later call can
    // still remove it.
    if (failUnregister) return failUnregister;
    return blocks.erase(pBlock96) ? 0 : qv::QV_E_NOTFOUND;
}

// A registered block answers with the number 16 (17 in the next method) and not with 0, so a
// caller must not take every non-zero result for a failure.
QvResult CSimRealTimeSystem::BlockOperation16(void* pBlock96) { return blocks.count(pBlock96) ? 16 : qv::QV_E_NOTFOUND; }
QvResult CSimRealTimeSystem::BlockOperation17(void* pBlock96) { return blocks.count(pBlock96) ? 17 : qv::QV_E_NOTFOUND; }

QvResult CSimRealTimeSystem::QueryServiceFlag(uint32_t* pFlag)
{
    if (pFlag) *pFlag = 1;
    return 0;
}

QvResult CSimRealTimeSystem::GetSystemTime(uint64_t* pTime)
{
    OsQuerySystemTime(pTime);
    return 0;
}

QvResult CSimRealTimeSystem::GetTimeStamp(uint64_t* pStamp)
{
    uint64_t t = 0;
    OsQuerySystemTime(&t);
    // The system time counts 100-ns units, so 5 units give 500 ns. In nanoseconds 64 bits last
    // about 584 years from the base.
    if (pStamp) *pStamp = t * 100;   // nanoseconds on the same base
    return 0;
}

QvResult CSimRealTimeSystem::GetStackRange(uintptr_t* pLow, uintptr_t* pHigh)
{
    // Both ends are reported as 0, so no real range can be read from the answer.
    if (pLow) *pLow = 0;
    if (pHigh) *pHigh = 0;
    return 0;
}

QvResult CSimRealTimeSystem::GetStackAlignment(uint32_t* pAlign)
{
    if (pAlign) *pAlign = 16;
    return 0;
}

QvResult CSimRealTimeSystem::GetSectionFunctions(SectionEnterFn* pEnter, SectionLeaveFn* pLeave)
{
    if (pEnter) *pEnter = SectionEnter;
    if (pLeave) *pLeave = SectionLeave;
    return 0;
}

} // namespace sim
