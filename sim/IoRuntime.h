// The IO side of one simulated runtime: the objects the component fetches by object id, registered
// with that runtime's object server. The task driver (and so the clock) may be shared by several
// runtimes, so that module instances in one process run in one time line.
//
// Must be destroyed before the object server it registered with.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>
#include "sim/AfPacketAdapter.h"
#include "sim/DataArea.h"
#include "sim/IoObject.h"
#include "sim/IoSystem.h"
#include "sim/LinkedObject.h"
#include "sim/ObjectServer.h"
#include "sim/ProcessImage.h"
#include "sim/SimAdapter.h"
#include "sim/SimLedArea.h"
#include "sim/SimMiiArea.h"
#include "sim/SyncClock.h"
#include "sim/TaskDriver.h"

namespace sim {

// Object ids of the sim's IO objects (the IO system's is fixed: 0x03000000).
struct SimObjectIds {
    static constexpr uint32_t IoSystem = 0x03000000;
    static constexpr uint32_t IoTask = 0x02010010;
    static constexpr uint32_t CycleTask = 0x02010020;
    static constexpr uint32_t LinkedIoObject = 0x03020010;
    static constexpr uint32_t ProcessImage = 0x03020020;
    static constexpr uint32_t SyncClock = 0x03070010;
    static constexpr uint32_t LinkedObject = 0x03031010;
    static constexpr uint32_t FirstAdapter = 0x03010010;  // adapters take ids from here on
};

class CSimIoRuntime {
public:
    CSimIoRuntime(CSimObjectServer& server, CSimTaskDriver& driver);
    ~CSimIoRuntime();
    CSimIoRuntime(const CSimIoRuntime&) = delete;
    CSimIoRuntime& operator=(const CSimIoRuntime&) = delete;

    CSimTaskDriver& Driver() { return m_driver; }
    CSimIoSystem& IoSystem() { return m_ioSystem; }
    CSimProcessImage& LinkedIoObject() { return m_linkedIo; }
    CSimDataArea& ProcessImageObject() { return m_processImage; }
    CSimSyncClock& SyncClock() { return m_syncClock; }
    CSimLinkedObject& LinkedObject() { return m_linkedObject; }

    // An adapter under the given object id (0: the next free one from SimObjectIds::FirstAdapter).
    // The adapters added since the last StartPortGroup form one port group, in the order added (up to 3).
    CSimAdapter& AddAdapter(const MacAddress& mac, const CSimAdapter::Options& options, uint32_t objectId = 0);
    CSimAdapter& AddAdapter(const MacAddress& mac) { return AddAdapter(mac, CSimAdapter::Options{}); }
    // An adapter on the Linux interface ifname (AF_PACKET), in the same port group and id range;
    // throws std::runtime_error with the reason when the interface cannot be opened.
    CAfPacketAdapter& AddInterfaceAdapter(const std::string& ifname, const AfPacketOptions& options,
                                          uint32_t objectId = 0);
    // Adapters added from now on belong to a new port group (the ports of another component).
    void StartPortGroup() { m_groupStart = m_adapters.size(); }
    uint32_t AdapterId(size_t index) const;
    CSimAdapter& Adapter(size_t index) { return *m_adapters.at(index).second; }
    size_t AdapterCount() const { return m_adapters.size(); }

    // A further data-area object (LED, MII, hardware-id, device image, timer area, gated IO object).
    CSimDataArea& AddDataArea(uint32_t objectId, const std::vector<uint32_t>& areaSizes);
    // The MII area over the given ports (PHY address = index), answered at the start of every period.
    CSimMiiArea& AddMiiArea(uint32_t objectId, const SimMiiOptions& options, std::vector<CSimAdapter*> ports);
    // The LED area with the address switch's word set.
    CSimLedArea& AddLedArea(uint32_t objectId, uint16_t addressSwitch);
    CSimProcessImage& AddGatedIoObject(uint32_t objectId, const std::vector<uint32_t>& areaSizes);
    // A host IO object with its state record (the component's IO object list names it).
    CSimIoObject& AddIoObject(uint32_t objectId);
    // A sync clock of one component's own (each device of a line keeps its own time); none when the
    // id is taken already.
    CSimSyncClock* AddSyncClock(uint32_t objectId);

private:
    void Register(uint32_t objectId, IQvUnknown* object);
    uint32_t NextAdapterId() const;
    void AddToPortGroup(uint32_t objectId, CSimAdapter& adapter);

    CSimObjectServer& m_server;
    CSimTaskDriver& m_driver;
    size_t m_groupStart = 0;
    CSimIoSystem m_ioSystem;
    CSimProcessImage m_linkedIo;
    CSimDataArea m_processImage;
    CSimSyncClock m_syncClock;
    CSimLinkedObject m_linkedObject;
    std::vector<std::pair<uint32_t, CSimAdapter*>> m_adapters;  // every port, in the order added
    std::vector<std::unique_ptr<CSimAdapter>> m_simAdapters;
    std::vector<std::unique_ptr<CAfPacketAdapter>> m_interfaceAdapters;
    std::vector<std::unique_ptr<CSimDataArea>> m_areas;
    std::vector<std::unique_ptr<CSimMiiArea>> m_miiAreas;
    std::vector<std::unique_ptr<CSimLedArea>> m_ledAreas;
    std::vector<std::unique_ptr<CSimProcessImage>> m_gated;
    std::vector<std::unique_ptr<CSimIoObject>> m_ioObjects;
    std::vector<std::unique_ptr<CSimSyncClock>> m_syncClocks;
    std::vector<uint32_t> m_registered;
    int m_hook = 0;
};

}  // namespace sim
