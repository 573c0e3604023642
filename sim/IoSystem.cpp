/*
 * Keeps a table from IO device number to object id and one optional mode, and answers both through
 * the two interfaces handed out by QueryInterface. Registration, removal, the mode and the host's
 * copy of the table share one mutex. The host has to call SetMode before QueryMode has a mode to
 * return.
 */
#include "sim/IoSystem.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

namespace sim {

QvResult CSimIoSystem::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (iid == qv::IID_IIoDeviceRegistry || iid == qv::IID_IObjectBase)
        *ppv = static_cast<IIoDeviceRegistry*>(this);
    else if (iid == qv::IID_IModeQuery)
        *ppv = static_cast<IModeQuery*>(this);
    else
        return qv::QV_E_NOINTERFACE;
    AddRef();
    return 0;
}

QvResult CSimIoSystem::RegistryReserved3()
{
    return qv::E_NOTIMPL;
}
QvResult CSimIoSystem::RegistryReserved4()
{
    return qv::E_NOTIMPL;
}
QvResult CSimIoSystem::RegistryReserved5()
{
    return qv::E_NOTIMPL;
}
QvResult CSimIoSystem::RegistryReserved6()
{
    return qv::E_NOTIMPL;
}
QvResult CSimIoSystem::RegistryReserved7()
{
    return qv::E_NOTIMPL;
}

QvResult CSimIoSystem::RegisterIoDevice(uint16_t number, uint32_t objectId)
{
    if (number == 0) return 0;
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_devices.find(number);
    // Registering the same pair again succeeds: with number 5 held by object 0x10, 0x10 gives 0
    // and 0x11 gives the exists error, and the entry stays as it was.
    if (it != m_devices.end()) return it->second == objectId ? 0 : qv::ZemToResult(qv::ZEMERR_EXISTS);
    m_devices[number] = objectId;
    return 0;
}

QvResult CSimIoSystem::UnregisterIoDevice(uint16_t number)
{
    if (number == 0) return 0;
    std::lock_guard<std::mutex> g(m_lock);
    return m_devices.erase(number) ? 0 : qv::QV_E_NOTFOUND;
}

QvResult CSimIoSystem::QueryMode()
{
    std::lock_guard<std::mutex> g(m_lock);
    // The mode travels in the result code itself, not through an out parameter.
    return m_mode ? QvResult(*m_mode) : qv::E_NOTIMPL;
}

void CSimIoSystem::SetMode(std::optional<int32_t> mode)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_mode = mode;
}

std::map<uint16_t, uint32_t> CSimIoSystem::Devices() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_devices;
}

}  // namespace sim
