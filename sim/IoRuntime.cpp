/*
 * Builds the set of objects a component can fetch by id and keeps them registered while the
 * runtime lives. The public Add methods keep their objects behind unique_ptrs and register them,
 * so the references handed out stay valid while the vectors grow. A period hook on the task driver
 * refreshes the adapters' status, steps the MII areas and flushes the interface adapters.
 * Registered ids are recorded in order and withdrawn in reverse on destruction.
 */
#include "sim/IoRuntime.h"
#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {
// Process-image object: two images of an input and an output area each.
const std::vector<uint32_t> kImageAreas = {4096, 4096, 4096, 4096};
}  // namespace

CSimIoRuntime::CSimIoRuntime(CSimObjectServer& server, CSimTaskDriver& driver)
    : m_server(server),
      m_driver(driver),
      m_processImage(kImageAreas),
      m_syncClock(driver.Clock()),
      m_linkedObject(driver.Clock(), &driver)
{
    Register(SimObjectIds::IoSystem, static_cast<IIoDeviceRegistry*>(&m_ioSystem));
    Register(SimObjectIds::CycleTask, driver.CycleTask());
    Register(SimObjectIds::IoTask, driver.IoTask());
    Register(SimObjectIds::LinkedIoObject, static_cast<IDataArea*>(&m_linkedIo));
    Register(SimObjectIds::ProcessImage, static_cast<IDataArea*>(&m_processImage));
    Register(SimObjectIds::SyncClock, static_cast<ISyncClock*>(&m_syncClock));
    Register(SimObjectIds::LinkedObject, static_cast<IPnLinkedObject*>(&m_linkedObject));
    m_linkedObject.SetObjectId(SimObjectIds::LinkedObject);
    // The module reads the adapter time from the status memory: keep it current every period.
    m_hook = driver.AddPeriodHook([this](uint64_t now) {
        for (auto& a : m_adapters) a.second->UpdateStatus(now);
        for (auto& mii : m_miiAreas) mii->Step();
        // Frames the module sent outside its cycle's flush wait at most one period.
        for (auto& i : m_interfaceAdapters) i->FlushSends();
    });
}

CSimIoRuntime::~CSimIoRuntime()
{
    // The hook walks the adapters and areas owned here, so it goes first, before the objects are
    // withdrawn and destroyed.
    m_driver.RemovePeriodHook(m_hook);
    for (auto it = m_registered.rbegin(); it != m_registered.rend(); ++it) m_server.UnregisterObject(*it);
}

void CSimIoRuntime::Register(uint32_t objectId, IQvUnknown* object)
{
    // The id is recorded only after the server has accepted it, so the destructor doesn't withdraw
    // an id that another object holds.
    if (m_server.RegisterObject(objectId, object) != 0)
        throw std::runtime_error("object id already registered: " + std::to_string(objectId));
    m_registered.push_back(objectId);
}

uint32_t CSimIoRuntime::NextAdapterId() const
{
    // One above the highest adapter id in use, without filling gaps: with adapters at 0x03010010
    // and 0x03010020 the next is 0x03010021.
    uint32_t objectId = SimObjectIds::FirstAdapter;
    for (auto& a : m_adapters) objectId = std::max(objectId, a.first + 1);
    return objectId;
}

void CSimIoRuntime::AddToPortGroup(uint32_t objectId, CSimAdapter& adapter)
{
    adapter.SetObjectId(objectId);
    // Done before the adapter enters m_adapters: if the id is taken, Register throws and the list
    // holds no pointer to the adapter its caller then destroys.
    Register(objectId, static_cast<IEthernetAdapter*>(&adapter));
    m_adapters.emplace_back(objectId, &adapter);
    std::vector<CSimAdapter*> group;
    // Rebuilt in full at every addition: with m_groupStart at 2 and four adapters, entries 2 and 3
    // are handed to entry 2.
    for (size_t i = m_groupStart; i < m_adapters.size(); ++i) group.push_back(m_adapters[i].second);
    // The group's first adapter reports the ports after it.
    m_adapters[m_groupStart].second->SetPortGroup(group);
}

CSimAdapter& CSimIoRuntime::AddAdapter(const MacAddress& mac, const CSimAdapter::Options& options, uint32_t objectId)
{
    if (objectId == 0) objectId = NextAdapterId();
    auto adapter = std::make_unique<CSimAdapter>(m_driver.Clock(), mac, options);
    AddToPortGroup(objectId, *adapter);
    m_simAdapters.push_back(std::move(adapter));
    return *m_simAdapters.back();
}

CAfPacketAdapter& CSimIoRuntime::AddInterfaceAdapter(const std::string& ifname, const AfPacketOptions& options,
                                                     uint32_t objectId)
{
    if (objectId == 0) objectId = NextAdapterId();
    std::string error;
    auto adapter = CreateAfPacketAdapter(m_driver.Clock(), ifname, options, error);
    // The factory reports failure by a null pointer with the reason in error; nothing has been
    // registered at this point.
    if (!adapter) throw std::runtime_error(error);
    AddToPortGroup(objectId, adapter->Adapter());
    m_interfaceAdapters.push_back(std::move(adapter));
    return *m_interfaceAdapters.back();
}

uint32_t CSimIoRuntime::AdapterId(size_t index) const
{
    return m_adapters.at(index).first;
}

CSimDataArea& CSimIoRuntime::AddDataArea(uint32_t objectId, const std::vector<uint32_t>& areaSizes)
{
    m_areas.push_back(std::make_unique<CSimDataArea>(areaSizes));
    Register(objectId, static_cast<IDataArea*>(m_areas.back().get()));
    return *m_areas.back();
}

CSimMiiArea& CSimIoRuntime::AddMiiArea(uint32_t objectId, const SimMiiOptions& options,
                                       std::vector<CSimAdapter*> ports)
{
    // Kept as what it is: a data area is not deleted through its base.
    m_miiAreas.push_back(std::make_unique<CSimMiiArea>(options, std::move(ports)));
    CSimMiiArea& mii = *m_miiAreas.back();
    Register(objectId, static_cast<IDataArea*>(&mii));
    return mii;
}

CSimLedArea& CSimIoRuntime::AddLedArea(uint32_t objectId, uint16_t addressSwitch)
{
    m_ledAreas.push_back(std::make_unique<CSimLedArea>(addressSwitch));
    CSimLedArea& led = *m_ledAreas.back();
    Register(objectId, static_cast<IDataArea*>(&led));
    return led;
}

CSimProcessImage& CSimIoRuntime::AddGatedIoObject(uint32_t objectId, const std::vector<uint32_t>& areaSizes)
{
    m_gated.push_back(std::make_unique<CSimProcessImage>(areaSizes, true));
    Register(objectId, static_cast<IDataArea*>(m_gated.back().get()));
    return *m_gated.back();
}

CSimIoObject& CSimIoRuntime::AddIoObject(uint32_t objectId)
{
    m_ioObjects.push_back(std::make_unique<CSimIoObject>());
    // Set before registration so that the object already reports its id when a component can first
    // fetch it.
    m_ioObjects.back()->SetObjectId(objectId);
    Register(objectId, static_cast<IComponentObject*>(m_ioObjects.back().get()));
    return *m_ioObjects.back();
}

CSimSyncClock* CSimIoRuntime::AddSyncClock(uint32_t objectId)
{
    // Looks at the ids registered by this runtime. Without this check such an id would make
    // Register throw instead of giving the caller null.
    if (std::find(m_registered.begin(), m_registered.end(), objectId) != m_registered.end()) return nullptr;
    m_syncClocks.push_back(std::make_unique<CSimSyncClock>(m_driver.Clock()));
    Register(objectId, static_cast<ISyncClock*>(m_syncClocks.back().get()));
    return m_syncClocks.back().get();
}

}  // namespace sim
