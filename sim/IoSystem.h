// The IO system object (0x03000000): the IO device registry and the mode query.
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include "platform/IoSystem.h"

namespace sim {

class CSimIoSystem final : public IIoDeviceRegistry, public IModeQuery {
public:
    uint32_t AddRef() override { return ++m_cRef; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override { return --m_cRef; }

    QvResult RegistryReserved3() override;
    QvResult RegistryReserved4() override;
    QvResult RegistryReserved5() override;
    QvResult RegistryReserved6() override;
    QvResult RegistryReserved7() override;
    // Number 0 stands for "no number" and is taken without an entry; another object under a
    // number already registered is refused (0x9811070F).
    QvResult RegisterIoDevice(uint16_t number, uint32_t objectId) override;
    QvResult UnregisterIoDevice(uint16_t number) override;

    // The mode set by SetMode; without one the IO system has no mode (E_NOTIMPL, a failure).
    QvResult QueryMode() override;

    void SetMode(std::optional<int32_t> mode);
    std::map<uint16_t, uint32_t> Devices() const;
    uint32_t References() const { return m_cRef; }

private:
    std::atomic<uint32_t> m_cRef{1};
    mutable std::mutex m_lock;
    std::map<uint16_t, uint32_t> m_devices;
    std::optional<int32_t> m_mode;
};

}  // namespace sim
