// ITaskCycleInfo: the IO task's own interface, handed to the IO hooks of a component.
#pragma once
#include "platform/Unknown.h"

// First word of the record that GetCycleInfo writes: the task's cycle time in ns.
struct TaskCycleRecord {
    uint32_t cycleTimeNs;
    uint32_t reserved[3];
};

class ITaskCycleInfo : public IQvUnknown {
public:
    virtual QvResult GetTickCount(uint64_t* pTicks) = 0;          // 3
    virtual QvResult GetCycleInfo(TaskCycleRecord* pRecord) = 0;  // 4
};
