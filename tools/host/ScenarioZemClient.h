// A ZEM client on a local port of the simulated router: sends read, write and read-write requests
// to a component and collects the answers. Header-only so that tests can use it as well.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>
#include "framework/ByteOrder.h"
#include "framework/ZemTypes.h"
#include "sim/MessageRouter.h"

namespace host {

// A device notification (command 8) as received: its header fields and the stream behind the length word.
struct ZemNotification {
    HuxAddr source{};
    uint32_t invokeId = 0;
    uint32_t streamLength = 0;  // the length word
    std::vector<uint8_t> stream;
};

struct ZemAnswer {
    bool received = false;
    uint32_t huxError = 0;  // error field of the HUX header
    uint32_t result = 0;    // ZEM result
    std::vector<uint8_t> data;
    uint32_t count = 0;  // answers that arrived for the request
};

class CZemClient {
public:
    explicit CZemClient(sim::CSimMessageRouter& router, uint16_t port = 0x7E00) : m_router(router), m_port(port)
    {
        m_router.RegisterLocalPort(
            m_port, [this](HuxHeader* msg) { OnMessage(msg); }, "zem-client");
    }
    ~CZemClient() { m_router.UnregisterLocalPort(m_port); }
    CZemClient(const CZemClient&) = delete;
    CZemClient& operator=(const CZemClient&) = delete;

    ZemAnswer Read(const HuxAddr& target, uint32_t group, uint32_t offset, uint32_t length)
    {
        uint8_t req[12];
        StoreLe32(req, group);
        StoreLe32(req + 4, offset);
        StoreLe32(req + 8, length);
        return Exchange(target, ZemCmdRead, req, sizeof req);
    }

    ZemAnswer Write(const HuxAddr& target, uint32_t group, uint32_t offset, const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> req(12 + data.size());
        StoreLe32(req.data(), group);
        StoreLe32(req.data() + 4, offset);
        StoreLe32(req.data() + 8, uint32_t(data.size()));
        if (!data.empty()) std::memcpy(req.data() + 12, data.data(), data.size());
        return Exchange(target, ZemCmdWrite, req.data(), uint32_t(req.size()));
    }

    ZemAnswer ReadWrite(const HuxAddr& target, uint32_t group, uint32_t offset, uint32_t readLength,
                        const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> req(16 + data.size());
        StoreLe32(req.data(), group);
        StoreLe32(req.data() + 4, offset);
        StoreLe32(req.data() + 8, readLength);
        StoreLe32(req.data() + 12, uint32_t(data.size()));
        if (!data.empty()) std::memcpy(req.data() + 16, data.data(), data.size());
        return Exchange(target, ZemCmdReadWrite, req.data(), uint32_t(req.size()));
    }

    // Command 6: the answer's data holds the notification handle (4 bytes).
    ZemAnswer AddNotification(const HuxAddr& target, uint32_t group, uint32_t offset, const uint8_t (&attrib)[32])
    {
        uint8_t req[40];
        StoreLe32(req, group);
        StoreLe32(req + 4, offset);
        std::memcpy(req + 8, attrib, 32);
        return Exchange(target, ZemCmdAddDeviceNotification, req, sizeof req);
    }
    ZemAnswer DeleteNotification(const HuxAddr& target, uint32_t handle)
    {
        uint8_t req[4];
        StoreLe32(req, handle);
        return Exchange(target, ZemCmdDeleteDeviceNotification, req, sizeof req);
    }
    // Command-8 messages received so far, oldest first.
    std::vector<ZemNotification>& Notifications() { return m_notifications; }
    void SetNotificationHandler(std::function<void(const ZemNotification&)> handler) { m_onNote = std::move(handler); }

    HuxAddr Address() const { return m_router.LocalAddr(m_port); }

    // Whether a request (by invoke id) has its answer.
    bool Answered(uint32_t invokeId) const
    {
        auto it = m_answers.find(invokeId);
        return it != m_answers.end() && it->second.received;
    }
    // The invoke id of the last request made.
    uint32_t LastInvokeId() const { return m_nInvokeId; }
    // Called for the first answer to a request that came after the request had returned (an answer the
    // component gives once its work ends).
    void SetLateAnswerHandler(std::function<void(uint32_t, const ZemAnswer&)> handler) { m_late = std::move(handler); }

private:
    ZemAnswer Exchange(const HuxAddr& target, uint16_t command, const void* data, uint32_t length)
    {
        uint32_t invokeId = ++m_nInvokeId;
        m_answers.erase(invokeId);
        m_bInExchange = true;
        m_router.Send(target, Address(), command, HUX_STATE_ZEMCMD, invokeId, data, length);
        m_bInExchange = false;
        auto it = m_answers.find(invokeId);
        return it == m_answers.end() ? ZemAnswer{} : it->second;
    }

    void OnMessage(HuxHeader* msg)
    {
        if (msg->cmdId == ZemCmdDeviceNotification && !(msg->stateFlags & HUX_STATE_RESPONSE)) {
            ZemNotification n;
            n.source = {msg->sourceNetId, msg->sourcePort};
            n.invokeId = msg->invokeId;
            const auto* p = reinterpret_cast<const uint8_t*>(msg + 1);
            if (msg->cbData >= 4) {
                n.streamLength = LoadLe32(p);
                const uint32_t len = n.streamLength < msg->cbData - 4 ? n.streamLength : msg->cbData - 4;
                n.stream.assign(p + 4, p + 4 + len);
            }
            m_notifications.push_back(n);
            if (m_onNote) m_onNote(n);
            return;
        }
        if (!(msg->stateFlags & HUX_STATE_RESPONSE)) return;
        ZemAnswer& a = m_answers[msg->invokeId];
        ++a.count;
        if (a.received) return;  // the first answer counts
        a.received = true;
        a.huxError = msg->errorCode;
        const auto* p = reinterpret_cast<const uint8_t*>(msg + 1);
        uint32_t cb = msg->cbData;
        if (cb >= 4) a.result = LoadLe32(p);
        if (msg->cmdId == ZemCmdAddDeviceNotification && cb >= 8) a.data.assign(p + 4, p + 8);
        if ((msg->cmdId == ZemCmdRead || msg->cmdId == ZemCmdReadWrite) && cb >= 8) {
            uint32_t len = LoadLe32(p + 4);
            if (len > cb - 8) len = cb - 8;
            a.data.assign(p + 8, p + 8 + len);
        }
        if (!m_bInExchange && m_late) m_late(msg->invokeId, a);
    }

    sim::CSimMessageRouter& m_router;
    uint16_t m_port;
    uint32_t m_nInvokeId = 0;
    std::map<uint32_t, ZemAnswer> m_answers;
    bool m_bInExchange = false;
    std::function<void(uint32_t, const ZemAnswer&)> m_late;
    std::vector<ZemNotification> m_notifications;
    std::function<void(const ZemNotification&)> m_onNote;
};

}  // namespace host
