// A test PLC host: plays the runtime's PLC component on the simulated router. It derives from the ZEM
// server component and keeps the symbol server's own indications, so symbol downloads, uploads and
// queries reach the server as they would on the runtime. Its PLC memory is one byte area behind one
// index group. Built as its own library: sim stays free of module code.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>
#include "framework/ZemServerComponent.h"
#include "sim/ObjectServer.h"
#include "sim/TimeStampConverter.h"
#include "sim/plc/SimPlcObjects.h"

namespace sim {

class CSimMessageRouter;

constexpr uint16_t kSimPlcHostPort = 851;
constexpr uint32_t kSimPlcMemoryGroup = 0x4040;
// The runtime object the host's object server holds (an object area: no PLC memory behind it), the
// GUID of its type {5D1B0001-0000-0000-0000-000000000001} and of its interface
// {5D1B0002-0000-0000-0000-000000000002}, answered with a view whose state is 500 more.
constexpr uint32_t kSimPlcObjectId = 0x100010;
constexpr QvGuid kSimPlcObjectType{0x5D1B0001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr QvGuid kSimPlcObjectInterface{0x5D1B0002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

class CSimPlcHost : public CZemServerComponent {
public:
    explicit CSimPlcHost(CSimMessageRouter& router, uint16_t port = kSimPlcHostPort, uint32_t plcMemory = 0x10000);
    ~CSimPlcHost() override;
    CSimPlcHost(const CSimPlcHost&) = delete;
    CSimPlcHost& operator=(const CSimPlcHost&) = delete;

    bool IsRegistered() const { return m_bRegistered; }
    HuxAddr Address() const;
    // Symbol blocks larger than this are refused as if memory ran out (0: no limit of its own).
    void SetSymbolMemoryLimit(uint64_t bytes) { m_cbSymbolLimit = bytes; }
    // Symbol memory the server asked for since the last reset: in all, and its largest single request.
    uint64_t SymbolBytesRequested() const { return m_cbSymbolRequested; }
    uint64_t LargestSymbolRequest() const { return m_cbSymbolLargest; }
    void ResetSymbolRequests() { m_cbSymbolRequested = m_cbSymbolLargest = 0; }

    const char* GetLogSourceName() override { return "PlcHost"; }
    // Byte areas 0x4020, 0x4030, 0xF020 and 0x4040, with their bit forms (group + 1: bit offsets,
    // group + 8 + bit: byte offsets); the range asked must lie inside. The access word may be null (the
    // host's own look-ups); the addresses of a group made volatile are marked as not to be kept.
    void* LookupDataPtr(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize, uint32_t* pAccess) override;
    void SetVolatileGroup(uint32_t group) { m_volatileGroup = group; }
    // Values of those areas by group and offset, as they stand; the symbol groups are the server's.
    uint32_t ReadValue(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize, void* buffer) override;
    uint32_t WriteValue(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, const void* data) override;
    // Look-ups the server made (those with an access word) since the last reset.
    uint32_t DataLookups() const { return m_nLookups; }
    void ResetDataLookups() { m_nLookups = 0; }
    // Counts locks; an unlock without a lock is recorded as an imbalance.
    void LockPlcMemory() override;
    void UnlockPlcMemory() override;
    void* AllocSymbolMemory(uint64_t size) override;
    // Access checks: no address-based answer; an access class is granted (output = the class + 0x100)
    // unless it was denied.
    QvResult CheckSymbolAccess(uint32_t accessClass, uint32_t* pValue) override;
    void DenyAccessClass(uint32_t accessClass) { m_deniedClass = accessClass; }

    // --- device notifications ---
    // The clock of watches and streams: a fixed time once set, else the system time.
    QvResult GetCurrentTime(uint64_t* pTime) override;
    void SetTime(uint64_t t)
    {
        m_time = t;
        m_bFixedTime = true;
    }
    // The sim object server, which answers ITimeStampConverter; switched off it fails (0x80004001).
    QvResult GetObjectServer(void** ppObjectServer) override;
    void SetObjectServerEnabled(bool on) { m_bObjectServer = on; }
    QvResult GetTimeOffset(uint32_t timeBase, int64_t* pOffset) override;
    sim::CSimTimeStampConverter& Converter() { return m_converter; }
    uint32_t GetOversamplingTicks() override { return m_nOversamplingTicks; }
    void SetOversamplingTicks(uint32_t ticks) { m_nOversamplingTicks = ticks; }
    uint32_t AllowsDirectMethodCall() override { return m_nDirectCalls; }
    void SetAllowsDirectMethodCall(uint32_t value) { m_nDirectCalls = value; }
    // Watches whose notification method the host calls: sent as a notification of its own.
    QvResult CallNotificationMethodHook(const HuxAddr& target, int32_t notificationHandle, uint32_t length,
                                        uint64_t time, uint32_t dynHandle) override;
    // Where the notification handle counter stands (tests of its wrap).
    void SetNextNotificationHandle(uint32_t handle) { m_hNextNotification = handle; }
    // The period hook: every client list's Update once, under the host lock its indications share.
    uint32_t RunPeriod(uint64_t time);
    // Messages (indications and confirmations) are handled under the host lock.
    uint32_t ReceiveMessage(HuxHeader* pMsg) override;
    // Additional symbol sets, added and removed under the same lock; the host keeps a set alive until
    // it is removed.
    uint32_t AddSymbolSet(ZemAdditionalSymbolSet* set);
    uint32_t RemoveSymbolSet(ZemAdditionalSymbolSet* set);

    // Snapshots between processes: mode 1 turns an address in an arena into (arena number + 1) << 32 |
    // offset, mode 0 turns such an offset into this host's address; 0 stays 0, anything else fails (0x706).
    QvResult CheckPointer(uint32_t mode, uint8_t* place) override;

    // The object of kSimPlcObjectId (state 40) and its view (540).
    CSimPlcComponentObject& RuntimeObject() { return m_runtimeObject; }
    CSimPlcComponentObject& RuntimeObjectView() { return m_runtimeObjectView; }

    std::vector<uint8_t>& PlcMemory() { return m_plcMemory; }
    // The arena of a byte area group, null for others.
    std::vector<uint8_t>* Arena(uint32_t group);
    // Copies bytes into a byte area group's arena; false when they do not fit.
    bool PresetMemory(uint32_t group, uint32_t offset, const std::vector<uint8_t>& bytes);
    // Places a PLC object (SimPlcObjects.h) with the given state; false when it does not fit.
    bool PlacePlcObject(uint32_t group, uint32_t offset, int32_t state);
    // Switches all areas off (no address for any group) or on again.
    void SetArenaEnabled(bool on) { m_bArenaEnabled = on; }
    // The time stamp the JSON service reports with values.
    uint64_t GetValueTimestamp() override { return m_valueTimestamp; }
    void SetValueTimestamp(uint64_t t) { m_valueTimestamp = t; }
    // Counts the values handed to the hook, and keeps the last one's address.
    QvResult PrepareLoad(const uint8_t* type, void* data, uint32_t size) override
    {
        ++m_nPrepareLoads;
        m_pLastPrepared = data;
        return 0;
    }
    uint32_t PrepareLoads() const { return m_nPrepareLoads; }
    const void* LastPrepared() const { return m_pLastPrepared; }
    // Sum-up reads straight from memory, or by requests to the server itself (the default).
    bool CanReadDirect() override { return m_bCanReadDirect; }
    void SetCanReadDirect(bool on) { m_bCanReadDirect = on; }
    uint32_t LockCount() const { return m_nLocks; }
    int32_t LockDepth() const { return m_nLockDepth; }
    bool LockImbalance() const { return m_bLockImbalance; }
    void ResetLockCount() { m_nLocks = 0; }
    // Lock callbacks of a persistent-data refresh, counted on the host handed as context.
    static void RefreshLock(void* context);
    static void RefreshUnlock(void* context);
    uint32_t RefreshLocks() const { return m_nRefreshLocks; }
    int32_t RefreshDepth() const { return m_nRefreshDepth; }

private:
    CSimMessageRouter& m_router;
    bool m_bRegistered = false;
    uint64_t m_cbSymbolLimit = 0;
    uint64_t m_cbSymbolRequested = 0;
    uint64_t m_cbSymbolLargest = 0;
    std::vector<uint8_t> m_plcMemory;
    std::vector<uint8_t> m_arena4020, m_arena4030, m_arenaF020;
    bool m_bArenaEnabled = true;
    uint32_t m_volatileGroup = 0;
    uint32_t m_nPrepareLoads = 0;
    const void* m_pLastPrepared = nullptr;
    uint32_t m_nLookups = 0;
    bool m_bCanReadDirect = false;
    uint32_t m_nLocks = 0;
    int32_t m_nLockDepth = 0;
    bool m_bLockImbalance = false;
    uint32_t m_nRefreshLocks = 0;
    int32_t m_nRefreshDepth = 0;
    uint32_t m_deniedClass = 0xFFFFFFFF;
    uint64_t m_valueTimestamp = 0;
    uint64_t m_time = 0;
    bool m_bFixedTime = false;
    bool m_bObjectServer = true;
    uint32_t m_nOversamplingTicks = 0;
    uint32_t m_nDirectCalls = 1;
    sim::CSimTimeStampConverter m_converter;
    // Before the object server, which releases them when it goes.
    CSimPlcComponentObject m_runtimeObjectView{kSimPlcObjectInterface, 540};
    CSimPlcComponentObject m_runtimeObject{kSimPlcObjectType, 40, &kSimPlcObjectInterface, &m_runtimeObjectView};
    sim::CSimObjectServer m_objects;
    std::recursive_mutex m_hostLock;
};

} // namespace sim
