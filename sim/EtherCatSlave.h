// EtherCAT slaves behind the component as its ZEM requests reach them through the slaves' mailboxes:
// every message for the slaves' net id comes here, the target port names the slave (base port + slot),
// and index group 0xF302 reads and writes the slave's CoE objects (index offset CoE index << 16 |
// subindex, bit 0x100 complete access). Objects, errors and silence are scripted; every access is
// recorded in order.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>
#include "platform/HuxTypes.h"

namespace sim {

class CSimMessageRouter;

constexpr uint32_t kSimCoeIndexGroup = 0xF302;
constexpr uint32_t kSimCoeCompleteAccess = 0x100;
// The slaves' net id is the component's with these bytes 4 and 5 (hardware mode: the linked object's).
constexpr uint8_t kSimEtherCatNetIdByte4 = 2;
constexpr uint8_t kSimEtherCatNetIdByte5 = 1;
constexpr uint16_t kSimEtherCatBasePort = 1001;  // 1000 in hardware mode

class CSimEtherCatSlaves {
public:
    // One request as it arrived at a slave.
    struct Access {
        uint16_t command = 0;  // ZemCmdRead, ZemCmdWrite, ZemCmdReadWrite
        uint16_t port = 0;
        uint32_t invokeId = 0;
        uint32_t group = 0;
        uint32_t offset = 0;
        uint32_t length = 0;        // read length (read, read-write); write length (write)
        std::vector<uint8_t> data;  // write data
    };
    // A request of another index group (the terminal's raw frames, port settings): answers the ZEM
    // result and fills the read answer. False: not taken (the slave answers 0x702).
    using GroupHandler = std::function<bool(const Access& a, uint32_t* pResult, std::vector<uint8_t>* pAnswer)>;

    // Own net id of the component; the slaves' is derived from it unless SetNetId gives another.
    CSimEtherCatSlaves(CSimMessageRouter& router, const HuxNetId& componentNetId);
    ~CSimEtherCatSlaves();
    CSimEtherCatSlaves(const CSimEtherCatSlaves&) = delete;
    CSimEtherCatSlaves& operator=(const CSimEtherCatSlaves&) = delete;

    void SetNetId(const HuxNetId& netId) { m_netId = netId; }
    const HuxNetId& NetId() const { return m_netId; }
    // Registers a port and a route for the slaves' net id.
    bool Start();
    void Stop();

    // A slave's object entry; subindex 0 of an index answers the highest subindex set unless set itself.
    void SetObject(uint16_t port, uint16_t index, uint8_t subindex, std::vector<uint8_t> bytes);
    // Every access of this index (any subindex) answers this ZEM result (an SDO abort).
    void SetObjectError(uint16_t port, uint16_t index, uint32_t result);
    // The slave takes requests and never answers.
    void SetSilent(uint16_t port, bool silent);
    void SetGroupHandler(GroupHandler handler) { m_groupHandler = std::move(handler); }

    // The bytes of an entry as they are now (written ones included); empty when unset.
    std::vector<uint8_t> Object(uint16_t port, uint16_t index, uint8_t subindex) const;
    std::vector<Access> Accesses() const;
    void ClearAccesses();

private:
    struct Slave {
        std::map<uint32_t, std::vector<uint8_t>> objects;  // index << 8 | subindex
        std::map<uint16_t, uint32_t> errors;
        bool silent = false;
    };
    void Handle(const HuxHeader* pMsg);
    uint32_t Read(Slave& s, uint32_t offset, uint32_t length, std::vector<uint8_t>& out) const;
    uint32_t Write(Slave& s, uint32_t offset, const std::vector<uint8_t>& data);
    static std::vector<uint8_t> Entry(const Slave& s, uint16_t index, uint8_t subindex, bool* pFound);

    CSimMessageRouter& m_router;
    HuxNetId m_netId{};
    uint16_t m_wPort = 0;
    bool m_bStarted = false;
    mutable std::mutex m_mutex;
    std::map<uint16_t, Slave> m_slaves;
    std::vector<Access> m_accesses;
    GroupHandler m_groupHandler;
};

}  // namespace sim
