// The simulated runtime's converter of notification time stamps: time bases 1-3 add fixed offsets
// to the 100-ns system time, so a test sees which base a stream was stamped in.
#pragma once
#include <atomic>
#include "platform/TimeStampConverter.h"

namespace sim {

constexpr uint64_t kSimTimeBaseOffsets[4] = {0, 10000000ull, 36000000000ull, 864000000000ull};

class CSimTimeStampConverter final : public ITimeStampConverter {
public:
    uint32_t AddRef() override { return ++m_cRef; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override { return --m_cRef; }
    // Bases 1-3 add their offset; others fail and leave the time.
    QvResult ConvertTime(uint32_t timeBase, uint64_t* pTime) override;
    uint32_t References() const { return m_cRef; }

private:
    std::atomic<uint32_t> m_cRef{0};
};

} // namespace sim
