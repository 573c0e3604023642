// The linked IO object: a process image with areas 0 (outputs) and 1 (inputs) whose IO hooks the
// component chains from its own, optionally with a cycle gate (the gated IO object). Through those hooks
// the runtime's IO task exchanges the application's data with the image: it writes what the component
// is to send before the component sends, and takes what the component received after it received.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include "platform/CycleGate.h"
#include "platform/IoCycleCallback.h"
#include "sim/DataArea.h"

namespace sim {

class CSimProcessImage final : public CSimDataArea, public IIoCycleCallback, public ICycleGate {
public:
    static constexpr uint32_t kDefaultAreaSize = 4096;

    // gated: also offers ICycleGate.
    explicit CSimProcessImage(const std::vector<uint32_t>& areaSizes = {kDefaultAreaSize, kDefaultAreaSize},
                              bool gated = false);

    uint32_t AddRef() override { return ++m_cRef; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override { return --m_cRef; }

    QvResult InputUpdate(ITaskCycleInfo* pCaller, IQvUnknown* pSource, uintptr_t value, uintptr_t context) override;
    QvResult OutputUpdate(ITaskCycleInfo* pCaller, IQvUnknown* pSource, uintptr_t value, uintptr_t context) override;
    QvResult QueryGate() override { return m_gate.load(); }

    // The IO task's two steps: beforeSend at the start of the output hook (before the component's
    // cyclic frames take the image's data), afterReceive at the end of the input hook (the frames of
    // this period are in). Either may be empty; set them before the tasks run, clear them after.
    void SetIoTaskSteps(std::function<void()> beforeSend, std::function<void()> afterReceive);

    // 0 opens the gate (the hooks run), non-zero closes it.
    void SetGate(QvResult value) { m_gate = value; }
    uint64_t InputCalls() const { return m_inputCalls; }
    uint64_t OutputCalls() const { return m_outputCalls; }
    // Hook calls in order: 'I' input, 'O' output.
    std::string hookLog;

private:
    bool m_bGated;
    std::atomic<QvResult> m_gate{0};
    std::atomic<uint64_t> m_inputCalls{0};
    std::atomic<uint64_t> m_outputCalls{0};
    // Whether a step is set: the hooks of a runtime without steps (most cycles) take no lock.
    std::atomic<bool> m_bHasSteps{false};
    std::mutex m_stepsLock;
    std::function<void()> m_beforeSend;
    std::function<void()> m_afterReceive;
};

}  // namespace sim
