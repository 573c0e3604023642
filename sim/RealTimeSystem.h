// The simulated real-time system object (0x02000000): time, registration blocks, short sections.
#pragma once
#include <set>
#include <string>
#include <vector>
#include "platform/RealTimeSystem.h"

namespace sim {

// One object behind two interfaces with a single reference count. The Reserved methods all return
// E_NOTIMPL and leave no trace in calls.
class CSimRealTimeSystem final : public IRealTimeSystem, public IRealTimeStackInfo {
public:
    uint32_t AddRef() override { return ++m_cRef; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    // Reaching zero deletes nothing: the object belongs to whoever declared it, and the count only
    // shows whether references are balanced.
    uint32_t Release() override { return --m_cRef; }

    QvResult Reserved3() override;
    QvResult Reserved4() override;
    QvResult AdjustClock(uint32_t ahead) override;
    QvResult Reserved6() override;
    QvResult Reserved7() override;
    QvResult Reserved8() override;
    QvResult Reserved9() override;
    QvResult Reserved10() override;
    QvResult Reserved11() override;
    QvResult Reserved12() override;
    QvResult Reserved13() override;
    // Null gives E_POINTER, a pointer already registered gives the "exists" error.
    QvResult RegisterBlock(void* pBlock96) override;
    // Gives failUnregister back while that is non-zero; otherwise a block that is not registered
    // is "not found".
    QvResult UnregisterBlock(void* pBlock96) override;
    QvResult BlockOperation16(void* pBlock96) override;
    QvResult BlockOperation17(void* pBlock96) override;
    QvResult Reserved18() override;
    QvResult Reserved19() override;
    QvResult Reserved20() override;
    QvResult QueryServiceFlag(uint32_t* pFlag) override;
    QvResult GetSystemTime(uint64_t* pTime) override;
    QvResult GetTimeStamp(uint64_t* pStamp) override;

    QvResult GetStackRange(uintptr_t* pLow, uintptr_t* pHigh) override;
    QvResult GetStackAlignment(uint32_t* pAlign) override;
    QvResult Reserved5() override;
    QvResult Reserved14() override;
    QvResult Reserved15() override;
    QvResult Reserved16() override;
    QvResult GetSectionFunctions(SectionEnterFn* pEnter, SectionLeaveFn* pLeave) override;

    // Test controls and observations.
    QvResult failUnregister = 0;
    // Compared by address only and not owned.
    std::set<void*> blocks;
    // Grows with each recorded call; nothing here clears it.
    std::vector<std::string> calls;
    uint32_t References() const { return m_cRef; }

private:
    // Starts at 1 for the owner, so balanced use brings References() back to 1.
    uint32_t m_cRef = 1;
};

} // namespace sim
