// A test PLC host: plays the runtime's PLC component on the simulated router. It derives from the ZEM
// server component and keeps the symbol server's own indications, so symbol downloads, uploads and
// queries reach the server as they would on the runtime. Its PLC memory is one byte area behind one
// index group. Built as its own library: sim stays free of module code.
#pragma once
#include <cstdint>
#include <vector>
#include "framework/ZemServerComponent.h"

namespace sim {

class CSimMessageRouter;

constexpr uint16_t kSimPlcHostPort = 851;
constexpr uint32_t kSimPlcMemoryGroup = 0x4040;

class CSimPlcHost : public CZemServerComponent {
public:
    explicit CSimPlcHost(CSimMessageRouter& router, uint16_t port = kSimPlcHostPort, uint32_t plcMemory = 0x10000);
    ~CSimPlcHost() override;
    CSimPlcHost(const CSimPlcHost&) = delete;
    CSimPlcHost& operator=(const CSimPlcHost&) = delete;

    bool IsRegistered() const { return m_bRegistered; }
    HuxAddr Address() const;
    // Symbol blocks larger than this are refused as if memory ran out (0: no limit of its own).
    void SetSymbolMemoryLimit(uint64_t bytes) { m_cbSymbolLimit = bytes; }

    const char* GetLogSourceName() override { return "PlcHost"; }
    void* LookupDataPtr(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize) override;
    void* AllocSymbolMemory(uint64_t size) override;

    std::vector<uint8_t>& PlcMemory() { return m_plcMemory; }

private:
    CSimMessageRouter& m_router;
    bool m_bRegistered = false;
    uint64_t m_cbSymbolLimit = 0;
    std::vector<uint8_t> m_plcMemory;
};

} // namespace sim
