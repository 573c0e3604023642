// What the component tests read and set inside a component (one definition for the test program).
#pragma once
#include "component/QvPnComponent.h"

// Wraps a component by reference and owns nothing, so the component must outlive it. The tests
// declare the component first, which makes the wrapper go first at the end of the scope.
class CQvPnComponentTestAccess {
public:
    explicit CQvPnComponentTestAccess(CQvPnComponent& c) : m_c(c) {}

    // Writes the state field directly, so none of the work of a real state change takes place; a
    // test gets the state and nothing else.
    void SetState(int32_t state) { m_c.m_nObjectState = state; }
    uint32_t WriteStationConfig(const std::vector<uint8_t>& block)
    {
        // An empty block becomes a null pointer with length 0, and the component's answer is
        // passed back unchanged.
        return m_c.WriteStationConfig(block.empty() ? nullptr : block.data(), uint32_t(block.size()));
    }
    uint16_t IoDeviceNumber() const { return m_c.m_wIoDeviceNumber; }
    // Like the other link getters here, this returns the object id alone and follows no link.
    uint32_t GatedIoObject() const { return m_c.m_GatedIoObject.dwObjectId; }
    uint32_t LinkedObject() const { return m_c.m_LinkedObject.dwObjectId; }
    uint32_t IoCycleTask() const { return m_c.m_IoCycleTask.dwObjectId; }
    uint32_t CycleTask() const { return m_c.m_CycleTask.dwObjectId; }
    uint32_t LinkedIoObject() const { return m_c.m_LinkedIoObject.dwObjectId; }
    uint32_t ProcessImage() const { return m_c.m_ProcessImage.dwObjectId; }
    uint32_t SyncClock() const { return m_c.m_SyncClock.dwObjectId; }
    uint32_t LedArea() const { return m_c.m_LedArea.dwObjectId; }
    uint32_t DeviceImageArea() const { return m_c.m_DeviceImageArea.dwObjectId; }
    uint32_t TimerArea() const { return m_c.m_TimerArea.dwObjectId; }
    uint32_t LinkedService() const { return m_c.m_LinkedService.dwObjectId; }
    uint32_t TerminalFrameService() const { return m_c.m_TerminalFrameService.dwObjectId; }
    uint32_t InfoObject() const { return m_c.m_InfoObject.dwObjectId; }
    uint32_t IoObjectCount() const { return m_c.m_nIoObjectCount; }
    // The index is not checked, so the caller has to stay within the stored ids, with
    // IoObjectCount as the limit.
    uint32_t IoObjectId(uint32_t i) const { return m_c.m_aIoObjects[i].dwObjectId; }
    uint32_t InitImageLength() const { return m_c.m_cbInitImage; }
    uint32_t RoleRecordLength() const { return m_c.m_cbRoleRecord; }
    // Returns the component's own pointer, not a copy; read it together with RoleRecordLength.
    const uint8_t* RoleRecord() const { return m_c.m_pRoleRecord; }
    uint16_t AdapterPortCount() const { return m_c.m_nAdapterPortCount; }
    uint16_t StationCapacity() const { return m_c.m_nStationCapacity; }
    uint32_t ModeFlags() const { return m_c.m_Stack.m_dwModeFlags; }
    // Replaces the whole word. To add a flag, combine it with the current value, as in ModeFlags()
    // | 0x2000.
    void SetModeFlags(uint32_t f) { m_c.m_Stack.m_dwModeFlags = f; }
    const char* LogSourceName() const { return m_c.m_szLogSourceName; }
    uint16_t ComponentPort() { return m_c.GetPort(); }
    CPnStackEx& Stack() { return m_c.m_Stack; }
    CPnParameterFile* ParameterFile() { return m_c.m_pParameterFile; }
    uint8_t* MiiRecord() { return m_c.m_pMiiRecord; }
    // Assigns the inner pointer directly and takes no reference here, so the test must keep the
    // service alive while the component can use it.
    void SetTerminalNameService(IPnTerminalNameService* p) { m_c.m_TerminalNameService.p = p; }
    uint8_t* LedAreaMemory() { return m_c.m_pLedArea; }
    uint16_t PhyState() const { return m_c.m_wPhyState; }
    void SetPortSpeed(uint32_t port, uint32_t code) { m_c.SetPortSpeed(port, code); }
    // Returns a reference, as TimedStartOffsetNs does, so a test can both read the field and
    // assign to it.
    uint16_t& MulticastOptions() { return m_c.m_wMulticastOptions; }
    int32_t& TimedStartOffsetNs() { return m_c.m_nTimedStartOffsetNs; }

private:
    CQvPnComponent& m_c;
};
