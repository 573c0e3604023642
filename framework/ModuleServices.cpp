/*
 * Forwards each call to g_pModuleSingleton when it is set; without it, allocation gives null,
 * freeing does nothing and the time comes from the OS.
 */
#include "framework/ModuleServices.h"
#include "framework/ClassFactoryBase.h"
#include "platform/QvOsSys.h"

void* ModuleAlloc(uint32_t size)
{
    return g_pModuleSingleton ? g_pModuleSingleton->Alloc(size) : nullptr;
}

void ModuleFree(void* p)
{
    if (g_pModuleSingleton && p) g_pModuleSingleton->Free(p);
}

uint64_t ModuleGetSystemTime()
{
    if (g_pModuleSingleton) return g_pModuleSingleton->GetSystemTime();
    uint64_t now = 0;
    OsQuerySystemTime(&now);
    return now;
}
