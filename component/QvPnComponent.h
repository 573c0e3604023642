// The PROFINET component the runtime creates: common part of the controller and device roles.
#pragma once
#include "platform/ComponentObject.h"

class CQvPnComponent : public IComponentObject {
public:
    CQvPnComponent();
    virtual ~CQvPnComponent();

    // 1 device, 2 controller.
    virtual uint32_t GetRole() = 0;
    // Destroys the object through its deleting destructor.
    void DeleteThis() { delete this; }

    uint32_t AddRef() override;
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override;
    QvResult GetObjectId(uint32_t* pObjectId) override;
    QvResult GetObjectName(char* pBuffer, uint32_t cbBuffer) override;
    QvResult SetObjectId(uint32_t objectId) override;
    QvResult SetObjectName(const char* pName) override;
    QvResult SetObjectState(int32_t state, IObjectServer* pServer, const void* pInitParams) override;
    QvResult GetObjectState(int32_t* pState) override;
    QvResult GetParameter(uint32_t id, uint32_t* pcb, void** ppData, uint32_t index) override;
    QvResult SetParameter(uint32_t id, uint32_t cb, const void* pData, uint32_t index) override;
    QvResult GetSecondaryId(uint32_t* pId) override;
    QvResult SetSecondaryId(uint32_t id) override;

protected:
    uint32_t m_cRef = 0;
    uint32_t m_dwObjectId = 0;
    char* m_pszObjectName = nullptr;
    int32_t m_nObjectState = QV_STATE_INIT;
    uint32_t m_dwSecondaryId = 0;
};
