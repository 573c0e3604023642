// A scripted PROFINET IO controller for tests: it builds the frames a controller sends to a device
// (Connect, Control, Release, the answer to ApplicationReady, output RT frames, RTA acknowledgements) and
// takes the device's frames apart, over raw Ethernet frames of the simulated wire. It keeps no time of
// its own; the test steps the runtime and hands it what arrived.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include "sim/ConfigBuilder.h"

namespace pnscript {

using Bytes = std::vector<uint8_t>;
using Uuid = std::array<uint8_t, 16>;  // in the order it is written (big-endian fields)
using Mac = std::array<uint8_t, 6>;
using Ipv4 = std::array<uint8_t, 4>;

constexpr uint16_t kPnioUdpPort = 0x8894;
constexpr uint16_t kEtherPnio = 0x8892;
constexpr uint16_t kInputFrameId = 0xC010;
constexpr uint16_t kLocalAlarmRef = 3;

Uuid ParseUuid(const char* text);
std::string UuidText(const Uuid& u);

// A submodule of the device with its places in the two frames (-1: none).
struct SubmoduleModel {
    uint32_t api = 0;
    uint16_t slot = 0;
    uint16_t subslot = 1;
    uint32_t moduleIdent = 0;
    uint32_t submoduleIdent = 0;
    uint32_t inLen = 0;
    uint32_t outLen = 0;
    int inData = -1;
    int inIocs = -1;
    int outData = -1;
    int outIocs = -1;
};

// The device as its station configuration describes it (first device entry).
struct DeviceModel {
    Mac mac{};
    Ipv4 ip{};
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
    uint16_t instance = 1;
    std::string name;
    std::vector<SubmoduleModel> subs;
    uint16_t inLength = 40;  // C_SDU lengths, at least 40
    uint16_t outLength = 40;

    static DeviceModel FromStation(const sim::StationDesc& station);
    Uuid ObjectUuid() const;  // DEA00000-6C97-11D1-8271-instance-device-vendor
};

struct Timing {
    uint16_t sendClock = 32;
    uint16_t reduction = 128;
    uint16_t watchdog = 10;
    uint32_t CounterStep() const { return uint32_t(sendClock) * reduction; }
    uint32_t CycleUs() const { return CounterStep() * 125 / 4; }  // 31.25 us per send-clock unit
};

struct Block {
    uint16_t type = 0;
    uint8_t versionHigh = 0;
    uint8_t versionLow = 0;
    Bytes body;   // after the version bytes
    Bytes whole;  // the whole block
};
// Walks a sequence of blocks; false when a length runs past the end or bytes are left over.
bool ParseBlocks(const uint8_t* p, size_t cb, std::vector<Block>& out);

// One connectionless RPC PDU in an Ethernet/IPv4/UDP frame.
struct RpcPdu {
    Mac srcMac{};
    Ipv4 srcIp{};
    Ipv4 dstIp{};
    uint16_t srcPort = 0;
    uint16_t dstPort = 0;
    uint8_t ptype = 0;
    uint8_t flags1 = 0;
    bool little = true;
    Uuid object{};
    Uuid iface{};
    Uuid activity{};
    uint32_t boot = 0;
    uint32_t seq = 0;
    uint16_t opnum = 0;
    uint16_t fragNum = 0;
    Bytes body;
    // The PNIO part of a request or response body: NDR words in the PDU's order, then the blocks.
    uint32_t Ndr(size_t i) const;
    Bytes Args() const;  // the block data after the 20 NDR bytes, ArgsLength long
};
// False when the frame is no UDP datagram or its lengths or checksums do not hold.
bool ParseRpcFrame(const Bytes& frame, RpcPdu& out, std::string& why);

// An RT or RTA frame: everything after the FrameID.
struct RtFrame {
    Mac dst{};
    Mac src{};
    uint16_t frameId = 0;
    Bytes pdu;
};
bool ParseRtFrame(const Bytes& frame, RtFrame& out);

class CControllerScript {
public:
    CControllerScript(const DeviceModel& device, const Mac& ownMac, const Ipv4& ownIp, const Timing& timing);

    const DeviceModel& Device() const { return m_dev; }
    const Timing& Times() const { return m_timing; }
    const Uuid& Ar() const { return m_ar; }
    uint16_t Session() const { return m_session; }
    const Uuid& Activity() const { return m_activity; }
    uint32_t LastSeq() const { return m_seq - 1; }
    static Uuid InitiatorObject();

    // Requests (whole frames); each takes the next sequence number of the activity.
    // wrong: a submodule whose expected ident is given off by 0x100.
    Bytes Connect(const SubmoduleModel* wrong = nullptr);
    // alarmSeq: the AlarmSequenceNumber of the plug alarm a plug PrmEnd answers.
    Bytes Control(uint16_t blockType, uint16_t command, uint16_t opnum, uint16_t alarmSeq = 0);
    Bytes PrmEnd() { return Control(0x0110, 0x0001, 4); }
    Bytes Release() { return Control(0x0114, 0x0004, 1); }
    // A record write (IODWriteReq header and data, operation 3) of the AR.
    Bytes Write(uint16_t slot, uint16_t subslot, uint16_t index, const Bytes& data);
    // A record read (IODReadReq, operation 2) of the AR asking for length bytes.
    Bytes Read(uint16_t slot, uint16_t subslot, uint16_t index, uint32_t length);
    // The answer to the device's ApplicationReady request (an IODControlRes 0x8112 with Done).
    Bytes AnswerControl(const RpcPdu& request, const Block& control);
    // A new AR (another ARUUID, the next session key) for the next Connect, on a new activity that does
    // not know the device's boot time yet, as controllers start each AR.
    void NextAr()
    {
        ++m_ar[15];
        ++m_session;
        ++m_activity[15];
        m_seq = 0;
        m_serverBoot = 0;
        m_rtaSeq = 0xFFFF;
        m_rtaLastSent = m_rtaLastRx = 0xFFFE;
    }
    // The server boot time a response named; later requests carry it.
    void LearnBoot(uint32_t boot) { m_serverBoot = boot; }

    // IOCRMulticastMACAdd of the input CR in the next Connects (the output CR's stays the DCP Identify
    // group, as many controllers leave it).
    void SetInputMulticast(const Mac& mac) { m_inputMulticast = mac; }

    // Output RT frame with the next cycle counter; IOPS and IOCS good.
    void SetOutputFrameId(uint16_t id) { m_outputFrameId = id; }
    uint16_t OutputFrameId() const { return m_outputFrameId; }
    Bytes Output();
    uint32_t OutputsSent() const { return m_outputs; }

    // RTA: transport acknowledgement of a DATA PDU and the alarm acknowledgement of its notification.
    Bytes RtaAck(uint16_t frameId, uint16_t dstRef, uint16_t ackSeq);
    Bytes AlarmAck(uint16_t frameId, uint16_t dstRef, const Bytes& notification);

private:
    Bytes Request(uint16_t opnum, const Bytes& blocks, uint32_t argsMax);
    // An IODWriteReq (0x0008) or IODReadReq (0x0009) header with the data behind it.
    Bytes RecordRequest(uint16_t blockType, uint16_t slot, uint16_t subslot, uint16_t index, const Bytes& data,
                        uint32_t length);
    Bytes Frame(const Ipv4& dstIp, uint16_t dstPort, const Bytes& rpc);

    DeviceModel m_dev;
    Mac m_mac;
    Ipv4 m_ip;
    Timing m_timing;
    Uuid m_ar{};
    Uuid m_activity{};
    uint16_t m_session = 1;
    uint32_t m_seq = 0;
    uint32_t m_serverBoot = 0;
    uint16_t m_ipId = 1;
    uint16_t m_outputFrameId = 0;
    uint16_t m_outputCounter = 0;
    uint32_t m_outputs = 0;
    static constexpr Mac kDcpIdentifyGroup = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
    Mac m_inputMulticast = kDcpIdentifyGroup;
    uint16_t m_rtaSeq = 0xFFFF;  // the next DATA's SendSeqNum
    uint16_t m_rtaLastSent = 0xFFFE;
    uint16_t m_rtaLastRx = 0xFFFE;
};

// pcap-lint on a capture: "" when clean (or when the tool is missing: *skipped set), else its report.
std::string LintCapture(const std::string& path, bool* skipped);

}  // namespace pnscript
