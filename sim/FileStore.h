// Files of the simulated runtime: one directory, files opened by name with the system service's open
// mode word and used by handle. Names are confined to the directory: a name with a path separator, a
// drive colon or "..", an empty name or one with control characters is refused.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include "platform/FileStream.h"

namespace sim {

class CSimFileStore {
public:
    static constexpr uint32_t kMaxOpenFiles = 64;

    // Creates the directory when it does not exist.
    explicit CSimFileStore(std::string directory);
    ~CSimFileStore();
    CSimFileStore(const CSimFileStore&) = delete;
    CSimFileStore& operator=(const CSimFileStore&) = delete;

    static bool IsAcceptableName(const std::string& name);

    // Results are ZEM error numbers. Open: 0 with a handle, or kFileInvalidHandle with 0 when the file
    // cannot be opened in that mode; 0x706 for a refused name or a mode without access bits; 0x708 when
    // too many files are open.
    uint32_t Open(const std::string& name, uint32_t modeWord, uint32_t* pHandle);
    // 0x70C for an unknown handle.
    uint32_t Close(uint32_t handle);
    // 0x70C unknown handle, 0x704 not opened for this direction, 0x700 an I/O error.
    uint32_t Read(uint32_t handle, void* buffer, uint32_t length, uint32_t* pRead);
    uint32_t Write(uint32_t handle, const void* data, uint32_t length);

    size_t OpenCount() const;
    const std::string& Directory() const { return m_dir; }
    std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }

private:
    struct File {
        FILE* stream = nullptr;
        bool canRead = false;
        bool canWrite = false;
    };

    std::string m_dir;
    mutable std::mutex m_mutex;
    std::map<uint32_t, File> m_files;
    uint32_t m_dwNextHandle = 1;
};

// The host's IFileStream over a file store: the same files the system service serves.
class CSimFileStream final : public IFileStream {
public:
    explicit CSimFileStream(CSimFileStore& store) : m_store(store) {}

    uint32_t AddRef() override { return ++m_cRef; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override { return --m_cRef; }  // owned by the sim, never deleted here
    QvResult Open(const char* name, uint32_t accessCode, uint32_t* pHandle) override;
    QvResult Close(uint32_t handle) override;
    QvResult Write(uint32_t handle, const void* data, uint32_t length) override;
    QvResult Read(uint32_t handle, void* buffer, uint32_t* pLength) override;

    uint32_t RefCount() const { return m_cRef.load(); }

private:
    CSimFileStore& m_store;
    std::atomic<uint32_t> m_cRef{0};
};

}  // namespace sim
