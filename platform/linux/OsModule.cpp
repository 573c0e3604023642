// Module information, thread-local values, registry look-up and physical mapping.
#include <link.h>
#include <mutex>
#include <string_view>
#include "platform/QvOsSysSim.h"
#include "platform/ResultCodes.h"

namespace {

// Carries the wanted name into the dl_iterate_phdr callback and the match back out.
struct ModuleQuery {
    std::string_view fileName;
    void* base = nullptr;
    uint32_t size = 0;
    const char* path = nullptr;
};

// Returning 0 moves on to the next loaded object; 1 ends the walk and becomes the result of
// dl_iterate_phdr, which OsGetModuleInfo reads as "found".
int FindModule(dl_phdr_info* info, size_t, void* ctx)
{
    auto* q = static_cast<ModuleQuery*>(ctx);
    std::string_view path = info->dlpi_name ? info->dlpi_name : "";
    auto slash = path.rfind('/');
    // Only the part after the last slash is compared: "/usr/lib/libx.so" matches "libx.so".
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name != q->fileName) return 0;
    // These start values make an object without a PT_LOAD segment end with hi <= lo, so it is
    // passed over.
    uintptr_t lo = UINTPTR_MAX, hi = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        lo = start < lo ? start : lo;
        hi = start + ph.p_memsz > hi ? start + ph.p_memsz : hi;
    }
    if (hi <= lo) return 0;
    q->base = reinterpret_cast<void*>(lo);
    // The size spans the lowest segment start to the highest segment end, gaps between segments
    // included.
    q->size = uint32_t(hi - lo);
    q->path = info->dlpi_name;
    return 1;
}

constexpr uint32_t kTlsSlots = 64;
// Each thread has its own slots, null until that thread sets them.
thread_local void* t_tls[kTlsSlots];

OsRegQueryHook g_regHook = nullptr;
void* g_regContext = nullptr;
std::mutex g_regLock;

} // namespace

QVOSSYS_API QvResult OsGetModuleInfo(const char* moduleFileName, void** ppBase, uint32_t* pSize, char* pPath,
                                     uint32_t cbPath)
{
    if (!moduleFileName) return qv::QV_E_INVALIDPARM;
    ModuleQuery q{moduleFileName};
    if (!dl_iterate_phdr(FindModule, &q)) return qv::QV_E_NOTFOUND;
    if (ppBase) *ppBase = q.base;
    if (pSize) *pSize = q.size;
    if (pPath && cbPath) {
        size_t n = std::strlen(q.path);
        // A path that is too long is cut and still reported as success: cbPath 8 gives 7
        // characters and the terminator.
        if (n >= cbPath) n = cbPath - 1;
        std::memcpy(pPath, q.path, n);
        pPath[n] = 0;
    }
    return 0;
}

// An index out of range reads as null, just like a slot that was not set.
QVOSSYS_API void* OsTlsGetValueUm(uint32_t index) { return index < kTlsSlots ? t_tls[index] : nullptr; }

QVOSSYS_API QvResult OsTlsSetValueUm(uint32_t index, void* value)
{
    if (index >= kTlsSlots) return qv::QV_E_INVALIDPARM;
    t_tls[index] = value;
    return 0;
}

QVOSSYS_API void OsSimSetRegistryHook(OsRegQueryHook hook, void* context)
{
    std::lock_guard<std::mutex> g(g_regLock);
    g_regHook = hook;
    g_regContext = context;
}

QVOSSYS_API QvResult OsRegQueryDirect(const char* key, const char* valueName, uint32_t* pType, void* pData,
                                      uint32_t* pcbData)
{
    // The lock is held while the hook runs, so hook and context stay a matching pair. The mutex is
    // not recursive: a hook that calls this function or OsSimSetRegistryHook would block itself.
    std::lock_guard<std::mutex> g(g_regLock);
    if (!g_regHook) return qv::QV_E_NOTFOUND;
    return g_regHook(g_regContext, key, valueName, pType, pData, pcbData);
}

QVOSSYS_API void* OsMapPhysAddr(uint64_t, uint32_t) { return nullptr; }
