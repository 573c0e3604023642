// The device role's parameter file: an IFileStream whose operations are ZEM requests to the runtime's
// system service, the existence test and load at PreOp->SafeOp, and the save stepped from the cycle
// task after a save request.
#pragma once
#include <atomic>
#include <cstdint>
#include "platform/FileStream.h"

class CFileArchive;

// What the parameter file needs of its component.
class CPnParameterFileHost {
public:
    // Sends a ZEM read-write request to the system service; the ZEM code of the send (0 sent).
    virtual uint32_t SendFileRequest(uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength,
                                     uint32_t writeLength, const void* data) = 0;
    // Writes or reads the file's contents; 0 or the error that ended it (a refused file on load).
    virtual uint32_t SerializeParameters(CFileArchive& archive, bool store) = 0;
    // The host's own file access (the runtime's object server), referenced.
    virtual QvResult QueryHostFileStream(IFileStream** ppStream) = 0;
    virtual bool IsHardwareVariant() = 0;
    virtual uint32_t GetTickCountMs() = 0;
    // A save ended without a complete file: logged, and the save is retried later.
    virtual void ParameterSaveFailed(const char* step, uint32_t code) = 0;

protected:
    ~CPnParameterFileHost() = default;
};

class CPnParameterFile final : public IFileStream {
public:
    static constexpr uint32_t kInvokeOpen = 4097;
    static constexpr uint32_t kInvokeWrite = 4098;
    static constexpr uint32_t kInvokeClose = 4099;
    static constexpr uint32_t kInvokeRead = 4101;
    static constexpr uint32_t kInvokeExistOpen = 8192;
    static constexpr uint32_t kInvokeExistClose = 8193;
    static constexpr uint32_t kIndexGroupOpen = 120;
    static constexpr uint32_t kIndexGroupClose = 121;
    static constexpr uint32_t kIndexGroupRead = 122;
    static constexpr uint32_t kIndexGroupWrite = 123;
    static constexpr uint32_t kArchiveBufferSize = 0x4000;
    static constexpr uint32_t kFileVersion = 1010;
    // An answer that does not come within this time ends the request (a save, or a stale pending mark).
    static constexpr uint32_t kAnswerTimeoutMs = 10000;
    static constexpr uint32_t kExistWaitMs = 60000;

    enum SaveState : uint16_t { kIdle = 0, kRequested = 1, kOpenPending = 2, kOpened = 3, kWritesIssued = 4 };

    CPnParameterFile(CPnParameterFileHost& host, uint32_t objectId);
    ~CPnParameterFile() = default;
    CPnParameterFile(const CPnParameterFile&) = delete;
    CPnParameterFile& operator=(const CPnParameterFile&) = delete;

    static bool IsOwnInvokeId(uint32_t id);

    // --- IFileStream ---
    uint32_t AddRef() override { return ++m_cRef; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override { return --m_cRef; }  // deleted by its owner
    QvResult Open(const char* name, uint32_t accessCode, uint32_t* pHandle) override;
    QvResult Close(uint32_t handle) override;
    QvResult Write(uint32_t handle, const void* data, uint32_t length) override;
    QvResult Read(uint32_t handle, void* buffer, uint32_t* pLength) override;

    // Reads the file through the host's file access; 0 when it was read and applied.
    QvResult Load();
    // One step of a running save.
    void SaveStep();
    // Blocking: whether the file can be opened (with the first or the second open mode).
    QvResult CheckExists();
    void OnZemResponse(uint32_t invokeId, uint32_t result, uint32_t length, const void* data);
    uint16_t GetSaveState() const { return m_wSaveState; }
    void SetSaveState(uint16_t state) { m_wSaveState = state; }

    // The names follow the component's object id, which may be set after the file object was made.
    void SetObjectId(uint32_t objectId);
    const char* FileName() const { return m_szFileName; }
    const char* EventName() const { return m_szEventName; }
    uint32_t Handle() const { return m_dwHandle; }
    uint32_t SecondHandle() const { return m_dwSecondHandle; }
    uint32_t PendingInvokeId() const { return m_dwPendingInvokeId; }
    bool SecondOpenMode() const { return m_bSecondOpenMode; }

private:
    void MarkPending(uint32_t invokeId);
    bool WaitingTooLong() const;
    void EndSave(const char* step, uint32_t code);
    uint32_t SendExistRequest(uint32_t invokeId, uint32_t group, uint32_t offset, uint32_t readLength,
                              uint32_t writeLength, const void* data);

    CPnParameterFileHost& m_host;
    std::atomic<uint32_t> m_cRef{0};
    uint32_t m_dwObjectId;
    char m_szFileName[40] = {};
    char m_szEventName[48] = {};
    uint16_t m_wSaveState = kIdle;
    std::atomic<uint32_t> m_dwPendingInvokeId{0};
    uint32_t m_dwPendingSince = 0;
    uint32_t m_dwHandle = kFileInvalidHandle;
    uint32_t m_dwSecondHandle = 0;
    uint8_t* m_pReadBuffer = nullptr;
    uint32_t m_cbRead = 0;
    bool m_bSecondOpenMode = false;
    // Writes of the running save sent and not yet answered, and whether one of them failed.
    uint32_t m_nWritesOut = 0;
    bool m_bWriteFailed = false;
    class COsEvent* m_pExistEvent = nullptr;
};
