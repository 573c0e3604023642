// A stack with its rings, stations and ports for the receive path, without gtest: the unit tests, the
// fuzz harness and the benchmark build their frames against it. Frames that the stack sends are kept
// per port; frames are built with the helpers below in wire order.
#pragma once
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStackStationState.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"
#include "platform/LinkedObject.h"
#include "tests/component/PnStackTestHost.h"

namespace rxtest {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

inline const Mac kPeerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
inline const Mac kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline const Mac kDcpIdentifyMulticast = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
inline Mac StationMac(uint32_t i)
{
    return {0x02, 0x00, 0x00, 0x00, 0x01, uint8_t(i)};
}
inline std::array<uint8_t, 4> StationIp(uint32_t i)
{
    return {192, 168, 10, uint8_t(10 + i)};
}
inline const std::array<uint8_t, 4> kPeerIp = {192, 168, 10, 200};

class CRecordingPortHost final : public CPnPortHost {
public:
    std::vector<Bytes> sent;
    // With adapter set, the adapter's multicast list changes are recorded: true added, false removed.
    bool adapter = false;
    std::vector<std::pair<bool, Mac>> multicast;
    bool HasAdapter() override { return adapter; }
    QvResult AdapterAddMulticast(const uint8_t* mac) override { return Multicast(true, mac); }
    QvResult AdapterRemoveMulticast(const uint8_t* mac) override { return Multicast(false, mac); }
    QvResult Multicast(bool add, const uint8_t* mac)
    {
        Mac m;
        std::memcpy(m.data(), mac, 6);
        multicast.emplace_back(add, m);
        return 0;
    }
    bool keep = true;  // false: frames are only counted
    uint64_t count = 0;
    QvResult SendFrame(const void* frame, uint32_t length, uint32_t) override
    {
        ++count;
        if (!keep) return 0;
        const auto* p = static_cast<const uint8_t*>(frame);
        sent.emplace_back(p, p + length);
        return 0;
    }
    // With buffers set the adapter lends send buffers, and what goes out of one (the provider frames) is
    // kept with the other frames.
    bool buffers = false;
    QvResult GetSendBuffer(uint32_t length, void** pp) override
    {
        if (!buffers || length > sizeof m_buffer) return 1;
        *pp = m_buffer;
        return 0;
    }
    QvResult SendFrameDirect(void* frame, uint32_t length, uint32_t flags) override
    {
        return buffers ? SendFrame(frame, length, flags) : 1;
    }
    QvResult FreeSendBuffer(void*) override { return buffers ? 0 : 1; }

private:
    uint8_t m_buffer[1536] = {};
};

// A port that records what the dispatch hands to its PTCP receive.
class CRxPort : public CPnPort {
public:
    explicit CRxPort(uint16_t index) : CPnPort(index) {}
    std::vector<uint16_t> ptcp;
    QvResult ReceivePtcp(const uint8_t*, uint32_t, uint16_t frameId, uint32_t) override
    {
        ptcp.push_back(frameId);
        return 0;
    }
};

class CReceiveHost : public pntest::CTestStackHost {
public:
    bool failAllocations = false;  // the message allocator answers null
    void* AllocMessage(uint32_t size) override
    {
        return failAllocations ? nullptr : pntest::CTestStackHost::AllocMessage(size);
    }
    uint32_t portAvailable = 1;
    uint32_t IsPortAvailable(uint32_t) override { return portAvailable; }
    // The table generation the host reports (0: none) and the station entries the stack asked for.
    uint32_t generation = 0;
    uint32_t GetStationTableGeneration() override { return generation; }
    uint32_t entryCalls = 0;
    CPnStation* GetStationEntry(uint32_t index) override
    {
        ++entryCalls;
        return pntest::CTestStackHost::GetStationEntry(index);
    }
    uint32_t parameterSaves = 0;
    QvResult parameterSaveAnswer = 1;
    QvResult RequestParameterSave() override
    {
        ++parameterSaves;
        return parameterSaveAnswer;
    }
    // The runtime's linked object, when a test gives one.
    IPnLinkedObject* linked = nullptr;
    bool HasLinkedObject() override { return linked != nullptr; }
    QvResult LinkedObjectRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length, uint32_t flag) override
    {
        return linked ? linked->LinkedRequest(code, arg, buffer, length, flag) : 1;
    }
    // Its terminal slots and dictionary, as the component passes them on.
    QvResult LinkedOp13(uint32_t* pCount) override { return linked ? linked->GetSlotCount(pCount) : 1; }
    QvResult LinkedOp11(uint32_t slot, uint32_t* pModule, uint32_t* pSubmodule) override
    {
        return linked ? linked->GetSlotIdents(slot, pModule, pSubmodule) : 1;
    }
    QvResult LinkedOp9(uint32_t slot, uint32_t* pIn, uint32_t* pOut, uint32_t flag) override
    {
        return linked ? linked->GetSlotSizes(slot, pIn, pOut, flag) : 1;
    }
    QvResult LinkedOp8(uint32_t slot, uint32_t in, uint32_t out) override
    {
        return linked ? linked->SetSlotLengths(slot, in, out, 0) : 1;
    }
    QvResult LinkedOp6(uint32_t slot, uint32_t* pIn, uint32_t* pOut) override
    {
        return linked ? linked->GetSlotOffsets(slot, pIn, pOut, 0) : 1;
    }
    QvResult LinkedOp5(uint32_t arg, void* buffer, uint32_t length) override
    {
        return linked ? linked->LinkedOp5(arg, 0, buffer, length) : 1;
    }
    QvResult WriteLinkedObjectEntry(uint32_t module, uint32_t index, uint32_t subindex, const void* data,
                                    uint32_t length, uint32_t access) override
    {
        return linked ? linked->WriteEntry(module, index, subindex, data, length, access) : 1;
    }
};

// One AR with one consumer IOCR of a station, built by hand (the CM is not needed for the receive path).
struct CyclicLink {
    ArEntry ar{};
    IocrEntry iocr{};
    AlarmCrEntry alarmLow{};
    AlarmCrEntry alarmHigh{};
};

class CReceiveHarness {
public:
    CReceiveHost host;
    pntest::CLogServer log;
    std::unique_ptr<CPnStackEx> stack;
    std::vector<std::unique_ptr<CRecordingPortHost>> portHosts;
    std::vector<std::unique_ptr<CyclicLink>> links;

    // A stack of the role with n stations (each configured, with its MAC and IP) and the ports.
    void Setup(uint32_t role, uint32_t stations, uint32_t ports, bool limiter = true)
    {
        host.role = role;
        host.server = &log;
        stack = std::make_unique<CPnStackEx>();
        stack->SetOwner(&host);
        PnStackInitParams params{};
        stack->Init(&params, 0);
        stack->m_nCycleTimeUs = 1000;
        for (uint32_t i = 0; i < ports; ++i) {
            auto* port = new CRxPort(uint16_t(i));
            port->m_pStack = stack.get();
            portHosts.push_back(std::make_unique<CRecordingPortHost>());
            port->SetOwner(portHosts.back().get());
            host.ports.push_back(port);
        }
        host.stations.assign(stations, nullptr);
        host.stationCount = stations;
        for (uint32_t i = 0; i < stations; ++i) {
            auto* s = new CPnStation();
            s->m_nStationIndex = uint16_t(i);
            s->m_pStack = stack.get();
            s->m_bConfigured = 1;
            const Mac mac = StationMac(i);
            std::memcpy(s->m_abMac, mac.data(), 6);
            const auto ip = StationIp(i);
            std::memcpy(s->m_IpSuite + 4, ip.data(), 4);
            std::snprintf(s->m_Texts.szNameOfStation, sizeof s->m_Texts.szNameOfStation, "station-%u", i);
            host.stations[i] = s;
        }
        stack->PrepareStationStates();
        if (limiter) stack->SetReceiveLimits(1, 0);
    }
    ~CReceiveHarness() { Teardown(); }
    void Teardown()
    {
        for (CPnStation* s : host.stations) {
            if (!s) continue;
            s->m_ppConsumerIocrs = nullptr;  // the links own the IOCRs; the table is ours
            s->m_nConsumerIocrs = 0;
            delete s;
        }
        host.stations.clear();
        for (CPnPort* p : host.ports) delete p;
        host.ports.clear();
        stack.reset();
        for (IocrEntry** t : m_tables) delete[] t;
        m_tables.clear();
        links.clear();
    }
    CPnStation* Station(uint32_t i) { return host.stations[i]; }
    CRxPort* Port(uint32_t i) { return static_cast<CRxPort*>(host.ports[i]); }
    std::vector<Bytes>& Sent(uint32_t port) { return portHosts[port]->sent; }
    CRecordingPortHost& PortHost(uint32_t port) { return *portHosts[port]; }

    // A consumer IOCR on station s with the FrameID, C_SDU length and the AR's peer MAC, running.
    CyclicLink* AddConsumer(uint32_t s, uint16_t frameId, uint16_t dataLength, const Mac& peer = kPeerMac,
                            uint16_t state = 2)
    {
        links.push_back(std::make_unique<CyclicLink>());
        CyclicLink* l = links.back().get();
        l->ar.m_pStation = Station(s);
        std::memcpy(l->ar.m_abPeerMac, peer.data(), 6);
        std::snprintf(l->ar.m_szStationName, sizeof l->ar.m_szStationName, "peer-%u", unsigned(links.size()));
        l->ar.m_nARStatus = 1;
        l->ar.m_pAlarmCrLow = &l->alarmLow;
        l->ar.m_pAlarmCrHigh = &l->alarmHigh;
        l->alarmLow.m_pAr = l->alarmHigh.m_pAr = &l->ar;
        l->iocr.m_pAr = &l->ar;
        l->iocr.m_wFrameId = uint16_t(frameId >> 8 | frameId << 8);
        l->iocr.m_wDataLength.Set(dataLength);
        l->iocr.m_nState = state;
        CPnStation* st = Station(s);
        auto** table = new IocrEntry*[st->m_nConsumerIocrs + 1];
        for (uint16_t k = 0; k < st->m_nConsumerIocrs; ++k) table[k] = st->m_ppConsumerIocrs[k];
        table[st->m_nConsumerIocrs] = &l->iocr;
        st->m_ppConsumerIocrs = table;
        ++st->m_nConsumerIocrs;
        m_tables.push_back(table);
        stack->PrepareStationStates();
        return l;
    }

    // Output data objects of a consumer IOCR of station s (one AddConsumer gave): object k's data at
    // offsets[k] in the C_SDU, lengths[k] bytes, its IOPS behind them, and its own output location in
    // the station state's image table, images[k] (lengths[k] + 1 bytes: the IOPS too), behind the
    // entries the table holds. The caller keeps subs, objects and images (n entries each) and takes the
    // data objects off the IOCR before they go.
    void MapDataObjects(CyclicLink* l, uint32_t s, uint32_t n, const uint16_t* offsets, const uint32_t* lengths,
                        SubmoduleEntry* subs, SubmoduleEntry** objects, uint8_t* const* images)
    {
        PnStackStationState* state = stack->GetStationState(Station(s));
        const uint32_t had = state->pSubmodules ? state->nSubmodules : 0;
        auto* table =
            static_cast<PnSubmoduleImage*>(QvMemAllocate((had + n) * sizeof(PnSubmoduleImage), nullptr, __LINE__));
        if (had) std::memcpy(table, state->pSubmodules, had * sizeof(PnSubmoduleImage));
        QvMemFree(state->pSubmodules, nullptr, __LINE__);
        state->pSubmodules = table;
        state->nSubmodules = had + n;
        for (uint32_t k = 0; k < n; ++k) {
            SubmoduleEntry& sub = subs[k];
            sub.m_wOutputOffset = offsets[k];
            sub.m_dwOutputLength = lengths[k];
            sub.m_wSubslot = uint16_t(had + k + 1);
            objects[k] = &sub;
            PnSubmoduleImage& entry = table[had + k];
            entry = PnSubmoduleImage{};
            entry.pEntry = &sub;
            entry.wSubslot = uint16_t(had + k + 1);
            entry.Output = PnImageSpan{images[k], lengths[k] + 1, 0};
        }
        l->iocr.m_ppDataObjects.Set(objects);
        l->iocr.m_nDataObjectCount.Set(uint16_t(n));
    }

private:
    std::vector<IocrEntry**> m_tables;
};

// --- frame builders (wire order) ---
inline void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
inline Bytes EthFrame(const Mac& dst, const Mac& src, uint16_t type, size_t length)
{
    Bytes b(length, 0);
    std::memcpy(b.data(), dst.data(), 6);
    std::memcpy(b.data() + 6, src.data(), 6);
    Put16(b, 12, type);
    return b;
}
inline uint16_t InetSum(const uint8_t* p, size_t cb, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < cb; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (cb & 1) sum += uint32_t(p[cb - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}
// IPv4 frame with the payload behind a 20-byte header, header checksum filled.
inline Bytes Ipv4Frame(const Mac& dst, const Mac& src, const std::array<uint8_t, 4>& srcIp,
                       const std::array<uint8_t, 4>& dstIp, uint8_t protocol, const Bytes& payload)
{
    Bytes b = EthFrame(dst, src, 0x0800, 14 + 20 + payload.size());
    uint8_t* ip = b.data() + 14;
    ip[0] = 0x45;
    Put16(b, 16, uint16_t(20 + payload.size()));
    Put16(b, 18, 0x1234);
    ip[8] = 64;
    ip[9] = protocol;
    std::memcpy(ip + 12, srcIp.data(), 4);
    std::memcpy(ip + 16, dstIp.data(), 4);
    if (!payload.empty()) std::memcpy(ip + 20, payload.data(), payload.size());
    Put16(b, 24, InetSum(ip, 20));
    return b;
}
inline Bytes EchoRequest(const Mac& dst, const std::array<uint8_t, 4>& dstIp, uint16_t ident, uint16_t seq,
                         const Bytes& data)
{
    Bytes icmp(8 + data.size(), 0);
    icmp[0] = 8;
    Put16(icmp, 4, ident);
    Put16(icmp, 6, seq);
    if (!data.empty()) std::memcpy(icmp.data() + 8, data.data(), data.size());
    Put16(icmp, 2, InetSum(icmp.data(), icmp.size()));
    return Ipv4Frame(dst, kPeerMac, kPeerIp, dstIp, 1, icmp);
}
inline Bytes UdpFrame(const Mac& dst, const std::array<uint8_t, 4>& dstIp, uint16_t srcPort, uint16_t dstPort,
                      const Bytes& data, bool checksum = true)
{
    Bytes udp(8 + data.size(), 0);
    Put16(udp, 0, srcPort);
    Put16(udp, 2, dstPort);
    Put16(udp, 4, uint16_t(udp.size()));
    if (!data.empty()) std::memcpy(udp.data() + 8, data.data(), data.size());
    if (checksum) {
        uint32_t sum = 0;
        const uint8_t* s = kPeerIp.data();
        sum += uint32_t(s[0]) << 8 | s[1];
        sum += uint32_t(s[2]) << 8 | s[3];
        sum += uint32_t(dstIp[0]) << 8 | dstIp[1];
        sum += uint32_t(dstIp[2]) << 8 | dstIp[3];
        sum += 17 + uint32_t(udp.size());
        uint16_t c = InetSum(udp.data(), udp.size(), sum);
        Put16(udp, 6, c ? c : 0xFFFF);
    }
    return Ipv4Frame(dst, kPeerMac, kPeerIp, dstIp, 17, udp);
}
inline Bytes ArpFrame(const Mac& dst, uint16_t operation, const Mac& senderMac, const std::array<uint8_t, 4>& senderIp,
                      const std::array<uint8_t, 4>& targetIp)
{
    Bytes b = EthFrame(dst, senderMac, 0x0806, 42);
    Put16(b, 14, 1);
    Put16(b, 16, 0x0800);
    b[18] = 6;
    b[19] = 4;
    Put16(b, 20, operation);
    std::memcpy(b.data() + 22, senderMac.data(), 6);
    std::memcpy(b.data() + 28, senderIp.data(), 4);
    std::memcpy(b.data() + 38, targetIp.data(), 4);
    return b;
}
inline Bytes RtFrame(const Mac& dst, const Mac& src, uint16_t frameId, size_t length)
{
    Bytes b = EthFrame(dst, src, 0x8892, length);
    Put16(b, 14, frameId);
    return b;
}
// Cyclic frame: C_SDU of cbData bytes (filled with fill), cycle counter, DataStatus, TransferStatus.
inline Bytes CyclicFrame(const Mac& dst, const Mac& src, uint16_t frameId, uint16_t cbData, uint16_t cycle,
                         uint8_t dataStatus, uint8_t transferStatus = 0, uint8_t fill = 0x5A)
{
    Bytes b = RtFrame(dst, src, frameId, 20 + cbData);
    std::memset(b.data() + 16, fill, cbData);
    Put16(b, 16 + cbData, cycle);
    b[18 + cbData] = dataStatus;
    b[19 + cbData] = transferStatus;
    return b;
}
inline Bytes DcpFrame(const Mac& dst, const Mac& src, uint16_t frameId, uint8_t serviceId, uint8_t serviceType,
                      size_t length = 60)
{
    Bytes b = RtFrame(dst, src, frameId, length);
    b[16] = serviceId;
    b[17] = serviceType;
    Put16(b, 24, uint16_t(length - 26));
    return b;
}
inline Bytes LldpFrame(const Mac& src, size_t length = 60)
{
    static const Mac lldpMulticast = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    return EthFrame(lldpMulticast, src, 0x88CC, length);
}

inline uint32_t Classify(CPnStack& stack, const Bytes& f, uint32_t port = 0, uint32_t stamp = 0)
{
    return stack.ClassifyFrame(port, f.data(), uint32_t(f.size()), stamp, 0);
}

}  // namespace rxtest
