// The runtime's system service on HUX port 10000: registry values (index group 200), files (120 open,
// 121 close, 122 read, 123 write) and the IP helper (701). Requests arrive as ZEM requests through the
// simulated router and are answered inside the send, as ZEM responses to the request's source.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "platform/HuxTypes.h"
#include "sim/FileStore.h"
#include "sim/Registry.h"

namespace sim {

class CSimMessageRouter;

// Index groups of the system service.
constexpr uint32_t kSysIgFileOpen = 120;
constexpr uint32_t kSysIgFileClose = 121;
constexpr uint32_t kSysIgFileRead = 122;
constexpr uint32_t kSysIgFileWrite = 123;
constexpr uint32_t kSysIgRegistry = 200;
constexpr uint32_t kSysIgIpHelper = 701;

// Size of an IP helper record: old suite, new suite (u32 prefix word, address, mask, gateway; addresses
// in network order), then the MAC.
constexpr uint32_t kIpHelperRecordSize = 38;

struct IpHelperRequest {
    HuxAddr requester{};
    uint32_t invokeId = 0;
    uint32_t indexOffset = 0;
    std::array<uint8_t, 16> oldSuite{};
    std::array<uint8_t, 16> newSuite{};
    std::array<uint8_t, 6> mac{};
    std::string Describe() const;
};

class CSimSystemService {
public:
    // Largest file read answered at once; a longer request gets what fits (a short read).
    static constexpr uint32_t kMaxReadChunk = 1u << 20;

    // The registry lives in <stateDirectory>/registry.txt, the files in <stateDirectory>/files.
    CSimSystemService(CSimMessageRouter& router, const std::string& stateDirectory,
                      uint16_t port = HUX_PORT_SYSTEMSERVICE);
    ~CSimSystemService();
    CSimSystemService(const CSimSystemService&) = delete;
    CSimSystemService& operator=(const CSimSystemService&) = delete;

    bool Start();
    void Stop();

    CSimRegistry& Registry() { return *m_pRegistry; }
    CSimFileStore& Files() { return *m_pFiles; }

    std::vector<IpHelperRequest> IpHelperRequests() const;
    // Result the IP helper answers (0 unless a test wants another).
    void SetIpHelperResult(uint32_t result) { m_dwIpHelperResult = result; }
    // IP helper lines go here (null: not printed). stdout by default.
    void SetEcho(FILE* stream) { m_pEcho = stream; }
    std::function<void(const IpHelperRequest&)> onIpHelper;

private:
    void Handle(const HuxHeader* pMsg);
    void Answer(const HuxHeader* pRequest, const void* data, uint32_t length, uint32_t error = 0);
    void AnswerResult(const HuxHeader* pRequest, uint32_t result);
    void AnswerData(const HuxHeader* pRequest, uint32_t result, const void* data, uint32_t length);

    uint32_t RegistryRead(const uint8_t* data, uint32_t length, uint32_t readLength, std::vector<uint8_t>* out);
    uint32_t RegistryWrite(const uint8_t* data, uint32_t length);
    uint32_t FileOpen(uint32_t mode, const uint8_t* data, uint32_t length, uint32_t readLength,
                      std::vector<uint8_t>* out);
    uint32_t FileRead(uint32_t handle, uint32_t readLength, std::vector<uint8_t>* out);
    uint32_t IpHelper(const HuxHeader* pRequest, uint32_t indexOffset, const uint8_t* data, uint32_t length);

    CSimMessageRouter& m_router;
    uint16_t m_wPort;
    bool m_bStarted = false;
    std::unique_ptr<CSimRegistry> m_pRegistry;
    std::unique_ptr<CSimFileStore> m_pFiles;
    uint32_t m_dwIpHelperResult = 0;
    FILE* m_pEcho = stdout;
    mutable std::mutex m_mutex;
    std::vector<IpHelperRequest> m_ipRequests;
};

}  // namespace sim
