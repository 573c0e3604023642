/*
 * Answers record requests that arrive at the registered local addresses, from a script or from
 * what was written earlier. Start hooks Handle to each address; Handle parses the request, turns a
 * tunnel block into the record it names, logs it, picks a result under the mutex and sends the
 * reply through the router. A script entry takes precedence over stored data, and a write that
 * meets one isn't stored. The mutex guards script, stored records and request log, but not Start
 * and Stop.
 */
#include "sim/HostRecordResponder.h"
#include <algorithm>
#include <cstring>
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "framework/ZemTypes.h"
#include "platform/ResultCodes.h"
#include "sim/MessageRouter.h"

namespace sim {

namespace {

constexpr uint32_t kHostGroupBase = 0x8000;
// The gateway tunnel's read-write: a 20-byte block naming the record (a read: operation 0, API at 4,
// slot, subslot and index at 8; a write: operation 1, API at 2, slot, subslot, index and length at 6,
// its data behind the block).
constexpr uint32_t kGatewayTunnelGroup = 0xF823;
constexpr uint32_t kTunnelBlockSize = 20;
constexpr uint16_t kTunnelRead = 0;
constexpr uint16_t kTunnelWrite = 1;
// Requests kept for tests and the run's report; older ones are dropped.
constexpr size_t kMaxRequests = 1024;

}  // namespace

CSimHostRecordResponder::CSimHostRecordResponder(CSimMessageRouter& router, std::vector<HuxAddr> addresses)
    : m_router(router), m_addresses(std::move(addresses))
{
}

CSimHostRecordResponder::~CSimHostRecordResponder()
{
    // The callbacks given to the router hold this object, so they are taken back before its
    // members go.
    Stop();
}

bool CSimHostRecordResponder::Start()
{
    if (m_nStarted) return true;
    for (const HuxAddr& a : m_addresses) {
        // m_nStarted counts the registered addresses from the front of the list, so a failure at
        // the third one makes Stop take back just the first two.
        if (!m_router.RegisterLocalAddress(a, [this](HuxHeader* pMsg) { Handle(pMsg); })) {
            Stop();
            return false;
        }
        ++m_nStarted;
    }
    return m_nStarted > 0;
}

void CSimHostRecordResponder::Stop()
{
    for (size_t i = 0; i < m_nStarted; ++i) m_router.UnregisterLocalAddress(m_addresses[i]);
    m_nStarted = 0;
}

void CSimHostRecordResponder::AddScript(const HostRecordScript& entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back(entry);
}

std::vector<CSimHostRecordResponder::Request> CSimHostRecordResponder::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Call with m_mutex held and finish with the entry before letting go: a push_back in AddScript may
// move the vector's elements.
const HostRecordScript* CSimHostRecordResponder::Find(uint32_t group, uint32_t offset) const
{
    for (const auto& e : m_script) {
        if (e.index != (group & 0xFFFF)) continue;
        // An unset field matches any value. For API 0 the high word must be 0x8000; slot 1 with
        // subslot 2 arrives as offset 0x00010002.
        if (e.api && (group >> 16) != (kHostGroupBase | (*e.api & 0xFFFF))) continue;
        if (e.slot && *e.slot != (offset >> 16)) continue;
        if (e.subslot && *e.subslot != (offset & 0xFFFF)) continue;
        return &e;
    }
    return nullptr;
}

bool CSimHostRecordResponder::TunnelRecord(const uint8_t* block, uint32_t cb, uint32_t* pGroup, uint32_t* pOffset,
                                           bool* pWrite)
{
    if (!block || cb < kTunnelBlockSize) return false;
    const uint16_t operation = LoadLe16(block);
    if (operation != kTunnelRead && operation != kTunnelWrite) return false;
    // Points to the slot in either layout, so one set of distances serves both: API 4 bytes before
    // it, subslot 2 and index 4 after it and, for a write, the length 6 after it.
    const uint8_t* at = block + (operation == kTunnelRead ? 8 : 6);
    const uint32_t api = LoadLe32(at - 4);
    if (operation == kTunnelWrite && LoadLe16(at + 6) != cb - kTunnelBlockSize) return false;
    *pGroup = (kHostGroupBase | (api & 0xFFFF)) << 16 | LoadLe16(at + 4);
    *pOffset = uint32_t(LoadLe16(at)) << 16 | LoadLe16(at + 2);
    *pWrite = operation == kTunnelWrite;
    return true;
}

void CSimHostRecordResponder::Handle(const HuxHeader* pMsg)
{
    // Responses are dropped, since answering one could set off an endless exchange.
    if (pMsg->stateFlags & HUX_STATE_RESPONSE) return;
    const HuxAddr requester{pMsg->sourceNetId, pMsg->sourcePort};
    const HuxAddr self{pMsg->targetNetId, pMsg->targetPort};
    const uint16_t flags = uint16_t(pMsg->stateFlags | HUX_STATE_RESPONSE);
    const uint16_t cmd = pMsg->cmdId;
    CBoundedReader in(pMsg + 1, pMsg->cbData);
    uint32_t group = 0, offset = 0, length = 0, writeLength = 0;
    const bool known = (pMsg->stateFlags & HUX_STATE_ZEMCMD) &&
                       (cmd == ZemCmdRead || cmd == ZemCmdWrite || cmd == ZemCmdReadWrite);
    if (!known || !in.Le32(group) || !in.Le32(offset) || !in.Le32(length) ||
        (cmd == ZemCmdReadWrite && !in.Le32(writeLength))) {
        m_router.Send(requester, self, cmd, flags, pMsg->invokeId, nullptr, 0, qv::HUXERR_UNKNOWNCMD);
        return;
    }
    // The third word of a plain write is its data length; in a read-write it is the room for the
    // answer, and a fourth word gives the data length.
    uint32_t cbData = cmd == ZemCmdWrite ? length : cmd == ZemCmdReadWrite ? writeLength : 0;
    const uint8_t* data = cbData ? in.Take(cbData) : nullptr;
    bool write = cmd == ZemCmdWrite;
    if (cmd == ZemCmdReadWrite && group == kGatewayTunnelGroup) {
        // Served as the host record the block names.
        if (!TunnelRecord(data, cbData, &group, &offset, &write)) {
            m_router.Send(requester, self, cmd, flags, pMsg->invokeId, nullptr, 0, qv::HUXERR_UNKNOWNCMD);
            return;
        }
        if (write) data += kTunnelBlockSize, cbData -= kTunnelBlockSize;
    }
    uint32_t result = 0;
    std::vector<uint8_t> answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_requests.size() >= kMaxRequests) m_requests.erase(m_requests.begin());
        m_requests.push_back({cmd, pMsg->invokeId, group, offset, cmd == ZemCmdWrite ? 0 : length,
                              data ? std::vector<uint8_t>(data, data + cbData) : std::vector<uint8_t>()});
        if (cbData && !data) {
            result = qv::ZEMERR_INVALIDSIZE;
        } else if (const HostRecordScript* e = Find(group, offset)) {
            if (e->kind == HostRecordScript::Kind::Silent) return;
            if (e->kind == HostRecordScript::Kind::Error) result = e->error;
            else if (!write) answer = e->data;
        } else if (write) {
            // A write of no bytes still creates the record, so later reads succeed with an empty
            // answer.
            m_written[{group, offset}].assign(data, data + cbData);
        } else {
            auto it = m_written.find({group, offset});
            if (it == m_written.end()) result = qv::ZEMERR_INVALIDOFFSET;
            else answer = it->second;
        }
    }
    // Chosen by the command, not by the write flag: a tunnelled write came as a read-write and
    // gets the longer reply, with a data length of 0.
    if (cmd == ZemCmdWrite) {
        uint8_t body[kZemResultResSize];
        StoreLe32(body, result);
        m_router.Send(requester, self, cmd, flags, pMsg->invokeId, body, sizeof body);
        return;
    }
    if (result) answer.clear();
    // 10 stored bytes read with length 4 give 4 bytes, and the length field of the reply says 4.
    if (answer.size() > length) answer.resize(length);
    std::vector<uint8_t> body(kZemReadResHeadSize + answer.size());
    StoreLe32(body.data(), result);
    StoreLe32(body.data() + 4, uint32_t(answer.size()));
    if (!answer.empty()) std::memcpy(body.data() + kZemReadResHeadSize, answer.data(), answer.size());
    m_router.Send(requester, self, cmd, flags, pMsg->invokeId, body.data(), uint32_t(body.size()));
}

}  // namespace sim
