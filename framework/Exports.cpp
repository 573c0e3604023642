// The module's two exports.
#include "framework/ModuleCtrl.h"
#include "framework/ModuleRuntime.h"

extern "C" __attribute__((visibility("default"))) int DllMain(void*, uint32_t reason, void*)
{
    // Reasons other than 1 and 0 do nothing, and the result is 1 whatever the attach or detach
    // did.
    if (reason == 1) ModuleAttach();
    else if (reason == 0) ModuleDetach();
    return 1;
}

extern "C" __attribute__((visibility("default"))) QvResult DllGetQvCtrl(IModuleControl** ppOut)
{
    return CreateModuleCtrl(ppOut);
}
