/*
 * Serves the files of one directory through numeric handles; a store does the work and a thin
 * interface class maps its error numbers to QvResult codes. Open checks the name, turns the mode
 * word into open flags plus a stdio mode and files the stream under a new handle; Close, Read and
 * Write look that handle up first. One mutex covers the handle table and the stream calls made
 * through it, so transfers on different handles run one after another.
 */
#include "sim/FileStore.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

namespace sim {

CSimFileStore::CSimFileStore(std::string directory) : m_dir(std::move(directory))
{
    ::mkdir(m_dir.c_str(), 0755);
}

CSimFileStore::~CSimFileStore()
{
    for (auto& [handle, file] : m_files) std::fclose(file.stream);
}

bool CSimFileStore::IsAcceptableName(const std::string& name)
{
    if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
    // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 names, don't turn negative and
    // fail the control-character test.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

uint32_t CSimFileStore::Open(const std::string& name, uint32_t modeWord, uint32_t* pHandle)
{
    *pHandle = kFileInvalidHandle;
    if (!IsAcceptableName(name)) return qv::ZEMERR_INVALIDDATA;
    const bool plus = modeWord & kFileModePlus;
    int flags = 0;
    const char* mode = nullptr;
    // Append wins over write, and write over read, when several bits are set. Only the read branch
    // lacks O_CREAT, so it needs an existing file.
    if (modeWord & kFileModeAppend) {
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        mode = plus ? "a+b" : "ab";
    } else if (modeWord & kFileModeWrite) {
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        mode = plus ? "w+b" : "wb";
    } else if (modeWord & kFileModeRead) {
        flags = plus ? O_RDWR : O_RDONLY;
        mode = plus ? "r+b" : "rb";
    } else {
        return qv::ZEMERR_INVALIDDATA;
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_files.size() >= kMaxOpenFiles) return qv::ZEMERR_BUSY;
    // No links: a name inside the directory must not lead out of it.
    const int fd = ::open(PathOf(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    struct stat st {};
    // A directory can be opened read-only, so the type is checked, and on the descriptor itself,
    // which leaves no gap between check and use.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    FILE* stream = ::fdopen(fd, mode);
    if (!stream) {
        ::close(fd);
        return 0;
    }
    // Skips 0, the invalid marker and handles still open, which matters once the 32-bit counter
    // has wrapped.
    while (m_dwNextHandle == 0 || m_dwNextHandle == kFileInvalidHandle || m_files.count(m_dwNextHandle))
        ++m_dwNextHandle;
    const uint32_t handle = m_dwNextHandle++;
    File& file = m_files[handle];
    file.stream = stream;
    // Without the plus bit a handle goes one way: a write or append bit makes it write-only, even
    // with the read bit set.
    file.canRead = plus || (modeWord & (kFileModeWrite | kFileModeAppend)) == 0;
    file.canWrite = plus || (modeWord & (kFileModeWrite | kFileModeAppend)) != 0;
    *pHandle = handle;
    return 0;
}

uint32_t CSimFileStore::Close(uint32_t handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find(handle);
    if (it == m_files.end()) return qv::ZEMERR_NOTFOUND;
    // The stream is gone after fclose even when that fails, so the entry is erased either way.
    const bool ok = std::fclose(it->second.stream) == 0;
    m_files.erase(it);
    return ok ? 0 : qv::ZEMERR_INTERNAL;
}

uint32_t CSimFileStore::Read(uint32_t handle, void* buffer, uint32_t length, uint32_t* pRead)
{
    *pRead = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find(handle);
    if (it == m_files.end()) return qv::ZEMERR_NOTFOUND;
    if (!it->second.canRead) return qv::ZEMERR_INVALIDACCESS;
    if (!length) return 0;
    // A read after a write on a "+" stream needs a positioning call in between.
    std::fseek(it->second.stream, 0, SEEK_CUR);
    const size_t n = std::fread(buffer, 1, length, it->second.stream);
    // A short count alone is end of file, not an error: with 10 bytes left, a read of 16 returns 0
    // and sets *pRead to 10.
    if (n < length && std::ferror(it->second.stream)) {
        std::clearerr(it->second.stream);
        return qv::ZEMERR_INTERNAL;
    }
    *pRead = uint32_t(n);
    return 0;
}

uint32_t CSimFileStore::Write(uint32_t handle, const void* data, uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find(handle);
    if (it == m_files.end()) return qv::ZEMERR_NOTFOUND;
    if (!it->second.canWrite) return qv::ZEMERR_INVALIDACCESS;
    if (!length) return 0;
    std::fseek(it->second.stream, 0, SEEK_CUR);
    // Flushing each write brings its failure to this call rather than to a later one; the error
    // flag is cleared so that it doesn't linger on the stream.
    if (std::fwrite(data, 1, length, it->second.stream) != length || std::fflush(it->second.stream) != 0) {
        std::clearerr(it->second.stream);
        return qv::ZEMERR_INTERNAL;
    }
    return 0;
}

size_t CSimFileStore::OpenCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files.size();
}

// --- IFileStream ---

QvResult CSimFileStream::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (!(iid == qv::IID_IFileStream) && !(iid == qv::IID_IObjectBase)) return qv::QV_E_NOINTERFACE;
    *ppv = static_cast<IFileStream*>(this);
    AddRef();
    return 0;
}

QvResult CSimFileStream::Open(const char* name, uint32_t accessCode, uint32_t* pHandle)
{
    if (!name || !pHandle) return qv::E_POINTER;
    if (accessCode >= kFileAccessCodeCount) return qv::QV_E_INVALIDDATA;
    uint32_t handle = kFileInvalidHandle;
    const uint32_t r = m_store.Open(name, kFileAccessModes[accessCode], &handle);
    if (r) return qv::ZemToResult(r);
    // The store reports a failed open as success without a handle; here it becomes a not-found
    // result, and *pHandle stays untouched.
    if (handle == kFileInvalidHandle) return qv::QV_E_NOTFOUND;
    *pHandle = handle;
    return 0;
}

QvResult CSimFileStream::Close(uint32_t handle)
{
    const uint32_t r = m_store.Close(handle);
    return r ? qv::ZemToResult(r) : 0;
}

QvResult CSimFileStream::Write(uint32_t handle, const void* data, uint32_t length)
{
    if (length && !data) return qv::E_POINTER;
    const uint32_t r = m_store.Write(handle, data, length);
    return r ? qv::ZemToResult(r) : 0;
}

QvResult CSimFileStream::Read(uint32_t handle, void* buffer, uint32_t* pLength)
{
    // *pLength is the buffer size on entry and the byte count on return, 0 after a failed store
    // read.
    if (!pLength || (*pLength && !buffer)) return qv::E_POINTER;
    uint32_t got = 0;
    const uint32_t r = m_store.Read(handle, buffer, *pLength, &got);
    *pLength = got;
    return r ? qv::ZemToResult(r) : 0;
}

}  // namespace sim
