// Fuzzes the role record (parameter 0x03031002) of both component classes: any bytes are taken or
// refused, and a record taken over an earlier one leaves nothing behind. Seeds were made with
// sim/ConfigBuilder (BuildRoleRecord): a device, a controller with its own station, and a controller
// with MRP and 16 stations.
#include <cstddef>
#include <cstdint>
#include "component/QvPnController.h"
#include "component/QvPnDevice.h"

namespace {

constexpr uint32_t kParamRoleRecord = 0x03031002;

template <class Role>
void Set(const uint8_t* data, size_t size)
{
    static Role* component = [] {
        auto* c = new Role();
        c->AddRef();
        return c;
    }();
    component->SetParameter(kParamRoleRecord, uint32_t(size), data, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Set<CQvPnDevice>(data, size);
    Set<CQvPnController>(data, size);
    return 0;
}
