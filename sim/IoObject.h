// A host IO object the component is given by object id (component parameter 0x0303900C): parameter
// 0x1234 as the module writes and reads it, and the 48-byte state record (parameter 0x1235) whose flag
// word (bit 0 diagnosis set, bit 1 cleared) and error type (byte 42) the scenario scripts.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>
#include "platform/ComponentObject.h"

namespace sim {

class CSimIoObject final : public IComponentObject {
public:
    static constexpr uint32_t kStateRecordSize = 48;

    uint32_t AddRef() override { return ++m_cRef; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override { return --m_cRef; }
    QvResult GetClassId(QvGuid*) override { return 0; }
    QvResult GetObjectId(uint32_t* pId) override;
    QvResult GetObjectName(char* pBuffer, uint32_t cbBuffer) override;
    QvResult SetObjectId(uint32_t id) override;
    QvResult SetObjectName(const char*) override { return 0; }
    QvResult SetObjectState(int32_t, IObjectServer*, const void*) override { return 0; }
    QvResult GetObjectState(int32_t* pState) override;
    QvResult GetParameter(uint32_t id, uint32_t* pcb, void** ppData, uint32_t index) override;
    QvResult SetParameter(uint32_t id, uint32_t cb, const void* pData, uint32_t index) override;
    QvResult GetSecondaryId(uint32_t*) override { return 0; }
    QvResult SetSecondaryId(uint32_t) override { return 0; }

    // Host side: the state record's flag word and error type (the rest stays zero).
    void SetState(uint32_t flags, uint16_t errorType);

private:
    std::atomic<uint32_t> m_cRef{1};
    std::mutex m_lock;
    uint32_t m_objectId = 0;
    std::vector<uint8_t> m_parameter;
    uint8_t m_abState[kStateRecordSize] = {};
};

}  // namespace sim
