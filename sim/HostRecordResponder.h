// The host's record handler as the simulated runtime plays it: it answers the ZEM reads, writes and
// read-writes a component sends to its own net id at the stack's init-word port for user records,
// the host part of the asset-management record and PROFIenergy. What each record answers is scripted
// (index, optionally API, slot and subslot -> bytes, a ZEM error, or silence); a record that is not
// scripted keeps what was last written to it and answers that to reads (else "index offset not
// served"). Index group: 0x8000 | API (or | transport handle) in the high word, the index in the low
// word; index offset: slot << 16 | subslot. It also plays the gateway tunnel's peer: a read-write of
// index group 0xF823 reads or writes the record its block names, as a host record.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>
#include "platform/HuxTypes.h"

namespace sim {

class CSimMessageRouter;

struct HostRecordScript {
    enum class Kind { Data, Error, Silent };
    uint16_t index = 0;
    std::optional<uint32_t> api;  // matched against the group's high word (0x8000 | API)
    std::optional<uint16_t> slot;
    std::optional<uint16_t> subslot;
    Kind kind = Kind::Data;
    std::vector<uint8_t> data;  // Data: the answer of reads and read-writes (cut to the length asked)
    uint32_t error = 0;         // Error: the ZEM result of every request
};

class CSimHostRecordResponder {
public:
    // Serves every one of the addresses (the component's net id as its companion route names it, and
    // as its own port reports it).
    CSimHostRecordResponder(CSimMessageRouter& router, std::vector<HuxAddr> addresses);
    ~CSimHostRecordResponder();
    CSimHostRecordResponder(const CSimHostRecordResponder&) = delete;
    CSimHostRecordResponder& operator=(const CSimHostRecordResponder&) = delete;

    bool Start();
    void Stop();
    // The first matching entry answers; later entries of the same record are not reached.
    void AddScript(const HostRecordScript& entry);

    struct Request {
        uint16_t command;  // ZEM read, write or read-write
        uint32_t invokeId, group, offset, length;
        std::vector<uint8_t> data;  // write and read-write data
    };
    std::vector<Request> Requests() const;

private:
    void Handle(const HuxHeader* pMsg);
    // A gateway-tunnel block (index group 0xF823) as the host record it names; false when malformed.
    static bool TunnelRecord(const uint8_t* block, uint32_t cb, uint32_t* pGroup, uint32_t* pOffset, bool* pWrite);
    const HostRecordScript* Find(uint32_t group, uint32_t offset) const;

    CSimMessageRouter& m_router;
    std::vector<HuxAddr> m_addresses;
    size_t m_nStarted = 0;
    mutable std::mutex m_mutex;
    std::vector<HostRecordScript> m_script;
    std::map<std::tuple<uint32_t, uint32_t>, std::vector<uint8_t>> m_written;  // (group, offset) -> data
    std::vector<Request> m_requests;
};

}  // namespace sim
