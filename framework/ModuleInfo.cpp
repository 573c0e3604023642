/*
 * Holds the module's name, version and flags and the image details the OS reports, and serves them
 * through three interfaces with one shared reference count. Until SetModuleName has supplied a
 * name, GetStatus, GetModuleName and GetModuleImage return QV_E_NOTFOUND. A count of zero frees
 * nothing; the path buffer goes with the destructor.
 */
#include "framework/ModuleInfo.h"
#include <atomic>
#include <new>
#include "platform/InterfaceIds.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"

namespace {
constexpr uint32_t kPathLength = 260;
}

CModuleInfo::CModuleInfo() = default;

CModuleInfo::~CModuleInfo()
{
    if (m_pszPath) QvMemFree(m_pszPath, this, __LINE__);
}

void CModuleInfo::SetModuleName(const char* pName)
{
    m_pszName = pName;
    // A later call reuses the buffer. If the allocation fails, the lookup still runs with a path
    // size of 0.
    if (!m_pszPath) {
        m_pszPath = static_cast<char*>(QvMemAllocate(kPathLength, this, __LINE__));
        if (m_pszPath) m_pszPath[0] = 0;
    }
    if (OsGetModuleInfo(pName, &m_pImageBase, &m_cbImage, m_pszPath, m_pszPath ? kPathLength : 0) != 0) {
        // The name stays set, so GetModuleName still works while GetModuleImage gives
        // QV_E_INVALIDPARM.
        m_pImageBase = nullptr;
        m_cbImage = 0;
    }
}

void CModuleInfo::SetVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision)
{
    m_dwVersion[0] = major;
    m_dwVersion[1] = minor;
    m_dwVersion[2] = build;
    m_dwVersion[3] = revision;
}

uint32_t CModuleInfo::AddRef() { return std::atomic_ref<uint32_t>(m_cRef).fetch_add(1) + 1; }
uint32_t CModuleInfo::Release() { return std::atomic_ref<uint32_t>(m_cRef).fetch_sub(1) - 1; }

QvResult CModuleInfo::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    // Each interface is a separate base with its own address, so the cast must come before the
    // conversion to void*.
    if (iid == qv::IID_IObjectBase || iid == qv::IID_IModuleInfoProvider)
        *ppv = static_cast<IModuleInfoProvider*>(this);
    else if (iid == qv::IID_IModuleVersionInfo)
        *ppv = static_cast<IModuleVersionInfo*>(this);
    else if (iid == qv::IID_IModuleFlags)
        *ppv = static_cast<IModuleFlags*>(this);
    else
        return qv::QV_E_NOINTERFACE;
    AddRef();
    return 0;
}

QvResult CModuleInfo::GetStatus() { return m_pszName ? 0 : qv::QV_E_NOTFOUND; }

QvResult CModuleInfo::GetModuleName(const char** ppName)
{
    if (!m_pszName) return qv::QV_E_NOTFOUND;
    if (ppName) *ppName = m_pszName;
    return 0;
}

QvResult CModuleInfo::GetModuleImage(uintptr_t, void** ppBase, uint32_t* pSize)
{
    if (QvResult r = GetModuleName(nullptr)) return r;
    if (!m_pImageBase || !m_cbImage) return qv::QV_E_INVALIDPARM;
    if (ppBase) *ppBase = m_pImageBase;
    if (pSize) *pSize = m_cbImage;
    return 0;
}

QvResult CModuleInfo::CopyModuleName(char* pBuffer, uint32_t cbBuffer)
{
    if (!pBuffer || cbBuffer == 0) return qv::QV_E_INVALIDPARM;
    const char* name = m_pszName ? m_pszName : "";
    uint32_t i = 0;
    for (; i < cbBuffer && name[i]; ++i) pBuffer[i] = name[i];
    if (i < cbBuffer) pBuffer[i] = 0;
    // A name that filled the buffer loses its last copied character: "Kolvaris" in 4 bytes becomes
    // "Kol".
    pBuffer[cbBuffer - 1] = 0;
    return 0;
}

// The object lives inside the factory; the loader's destroy request only drops its reference.
void CModuleInfo::Destroy() { Release(); }

QvResult CModuleInfo::GetVersion(uint32_t* pWords4)
{
    if (!pWords4) return qv::E_POINTER;
    for (int i = 0; i < 4; ++i) pWords4[i] = m_dwVersion[i];
    return 0;
}

QvResult CModuleInfo::TestFlags(uint32_t bits, uint32_t* pResult)
{
    // All requested bits must be set: flags 1 with bits 3 gives 0, and bits 0 gives 1.
    if (pResult) *pResult = (m_dwFlags & bits) == bits ? 1 : 0;
    return 0;
}
