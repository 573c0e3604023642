// Module information object: file name, image, version and flags, as the loader asks for them.
#pragma once
#include "platform/ModuleInterfaces.h"

class CModuleInfo final : public IModuleInfoProvider, public IModuleVersionInfo, public IModuleFlags {
public:
    CModuleInfo();
    ~CModuleInfo();

    // Sets the file name (not copied) and reads the image base, size and path.
    void SetModuleName(const char* pName);
    void SetVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision);
    const uint32_t* Version() const { return m_dwVersion; }
    const char* Name() const { return m_pszName; }
    uint32_t Flags() const { return m_dwFlags; }
    const char* Path() const { return m_pszPath; }

    // IModuleInfoProvider (the shared IQvUnknown slots serve all three interfaces)
    uint32_t AddRef() override;
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override;
    QvResult GetStatus() override;
    QvResult GetModuleName(const char** ppName) override;
    QvResult GetModuleImage(uintptr_t a, void** ppBase, uint32_t* pSize) override;
    QvResult CopyModuleName(char* pBuffer, uint32_t cbBuffer) override;
    void Destroy() override;
    // IModuleVersionInfo
    QvResult GetVersion(uint32_t* pWords4) override;
    // IModuleFlags
    QvResult TestFlags(uint32_t bits, uint32_t* pResult) override;

private:
    uint32_t m_cRef = 0;
    const char* m_pszName = nullptr;
    void* m_pImageBase = nullptr;
    uint32_t m_cbImage = 0;
    char* m_pszPath = nullptr;          // 260 bytes, allocated on first use
    uint32_t m_dwVersion[4] = {};
    uint32_t m_dwFlags = 0;
};
