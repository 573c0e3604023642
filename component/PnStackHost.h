// What the stack core needs of the component that embeds it. CPnStackUpcall forwards its slots here;
// every default answers as if the host object behind it were missing, so a host overrides only what
// it holds.
#pragma once
#include <cstdint>
#include "component/PnStackTypes.h"
#include "platform/HuxTypes.h"
#include "platform/QvTypes.h"
#include "platform/ResultCodes.h"

class IObjectServer;
class IComponentObject;
class CPnStation;
class CPnPort;

class CPnStackHost {
public:
    // Primary slots of the component.
    virtual uint32_t GetRole() { return 0; }  // 1 device, 2 controller
    virtual const char* GetLogSourceName() { return nullptr; }
    virtual uint64_t GetLogTimeStamp() { return 0; }
    virtual void GetOwnHuxAddress(HuxAddr* pAddr) { *pAddr = HuxAddr{}; }
    virtual void SetPortLedControl(uint32_t selector, uint32_t value) {}
    virtual void GetLedStatusWord(uint16_t* pWord) {}
    virtual QvResult RequestParameterSave() { return 1; }
    virtual QvResult ApplyPortMauTypes(uint32_t arg) { return 1; }
    virtual uint32_t IsPortAvailable(uint32_t port) { return 0; }
    virtual bool IsStandaloneHardware() { return false; }
    virtual QvResult AccessAdapterBlock(uint32_t write) { return qv::E_NOINTERFACE; }
    virtual QvResult AccessAdapterTimingBlock(uint32_t write) { return qv::E_NOINTERFACE; }

    // Router port part.
    virtual void* AllocMessage(uint32_t size) { return nullptr; }
    virtual void FreeMessage(void* message) {}
    virtual QvResult ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                const void* data)
    {
        return 0;
    }
    virtual QvResult ZemWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result) { return 0; }
    virtual QvResult ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                     const void* data)
    {
        return 0;
    }

    // Host interfaces held by the component.
    virtual IObjectServer* GetObjectServer() { return nullptr; }
    virtual IComponentObject* GetInfoObject() { return nullptr; }
    virtual uint32_t GetIoObjectCount() { return 0; }
    virtual IComponentObject* GetIoObject(uint32_t index) { return nullptr; }
    virtual bool HasLinkedService() { return false; }
    virtual bool HasTerminalFrameService() { return false; }
    virtual bool HasTerminalNameService() { return false; }
    virtual bool HasLinkedObject() { return false; }
    virtual bool HasLinkedCallback() { return false; }

    // IDataArea of the linked IO object and of the process-image object (slots 3, 4, 5).
    virtual QvResult MapIoArea(uint32_t size, uint32_t flags, uint32_t area, void** ppArea)
    {
        return qv::E_NOINTERFACE;
    }
    virtual QvResult UnmapIoArea(void* pArea) { return qv::E_NOINTERFACE; }
    virtual QvResult GetIoAreaSize(uint32_t area, uint32_t* pSize) { return qv::E_NOINTERFACE; }
    virtual QvResult MapImageArea(uint32_t size, uint32_t flags, uint32_t area, void** ppArea)
    {
        return qv::E_NOINTERFACE;
    }
    virtual QvResult UnmapImageArea(void* pArea) { return qv::E_NOINTERFACE; }
    virtual QvResult GetImageAreaSize(uint32_t area, uint32_t* pSize) { return qv::E_NOINTERFACE; }

    // Linked object (IPnLinkedObject) and the callback interface it handed over: arguments pass unchanged.
    virtual QvResult CallbackRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length, uint32_t flag)
    {
        return 1;
    }
    virtual QvResult CallbackOp4(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const void* data,
                                 uint32_t terminalWord, uint32_t arIndex)
    {
        return 1;
    }
    virtual QvResult LinkedObjectRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length, uint32_t flag)
    {
        return 1;
    }
    virtual QvResult LinkedOp13(uint32_t* pSlotCount) { return 1; }
    virtual QvResult LinkedOp11(uint32_t slot, uint32_t* pModuleIdent, uint32_t* pSubmoduleIdent) { return 1; }
    virtual QvResult LinkedOp9(uint32_t slot, uint32_t* pInputSize, uint32_t* pOutputSize, uint32_t flag) { return 1; }
    virtual QvResult LinkedOp8(uint32_t slot, uint32_t inputLength, uint32_t outputLength) { return 1; }
    virtual QvResult LinkedOp18(uint32_t* pCycleTime) { return 1; }
    virtual QvResult LinkedOp14(uint64_t* pStartTime) { return 1; }
    virtual QvResult LinkedOp16(uint64_t* pTimeNs) { return 1; }
    virtual QvResult LinkedOp6(uint32_t slot, uint32_t* pInputOffset, uint32_t* pOutputOffset) { return 1; }
    virtual QvResult LinkedOp5(uint32_t arg, void* buffer, uint32_t length) { return 1; }
    virtual QvResult WriteLinkedObjectEntry(uint32_t module, uint32_t coeIndex, uint32_t subindex, const void* data,
                                            uint32_t length, uint32_t access)
    {
        return 1;
    }
    virtual QvResult LinkedOp10(uint32_t slot, uint32_t value) { return 1; }
    virtual QvResult LinkedOp12(uint32_t slot, void* buffer, uint32_t length) { return 1; }

    // ILinkedService, terminal services and the sync clock.
    virtual QvResult LinkedServiceOp4(uint32_t arg, void* buffer, uint32_t length) { return 1; }
    virtual QvResult LinkedServiceOp3(uint32_t arg, void* buffer, uint32_t length) { return 1; }
    virtual QvResult SendTerminalFrame(const void* frame, uint32_t length, uint32_t port, uint32_t priority,
                                       uint32_t flag)
    {
        return 1;
    }
    virtual QvResult TerminalFrameOp6(void* data, uint32_t length, uint32_t kind, uint32_t port, uint32_t flag)
    {
        return 1;
    }
    virtual QvResult TerminalNameOp8(void* buffer, uint32_t length, uint32_t write, uint32_t code, uint32_t port,
                                     uint32_t arg, uint32_t flag)
    {
        return 1;
    }
    virtual QvResult TerminalNameOp5(void* buffer, uint32_t length, uint32_t kind, uint32_t port) { return 1; }
    virtual QvResult SyncClockOp32() { return 1; }

    // Adapter ports and the station table. GetAdapterPort answers null for a port at or above the
    // count (the stack asks it without the count).
    virtual uint32_t GetAdapterPortCount() { return 0; }
    virtual CPnPort* GetAdapterPort(uint32_t port) { return nullptr; }
    virtual uint32_t GetStationCount() { return 0; }
    virtual void SetStationCount(uint32_t count) {}
    virtual uint32_t GetStationCapacity() { return 0; }
    virtual CPnStation* GetStationEntry(uint32_t index) { return nullptr; }
    // Changes whenever a station is added to, removed from or replaced in the table, or the count of
    // stations in use changes; 0: the host does not report changes (the stack asks every IO cycle).
    virtual uint32_t GetStationTableGeneration() { return 0; }

    // PHY requests queued for the host's PHY state machine (null: the host runs none).
    virtual PnPhyRequest* GetPhyRequest() { return nullptr; }
    virtual void StartPhyStateMachine() {}
};
