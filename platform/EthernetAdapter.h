// IEthernetAdapter and IEthernetMulticastFilter: one Ethernet adapter port of the runtime, and the
// layout of the adapter status memory that IEthernetRtSend hands out.
#pragma once
#include "platform/EthernetReceiver.h"

// Largest frame an adapter sends or delivers (no FCS): 1514 bytes plus one VLAN tag.
constexpr uint32_t QV_ETH_MAX_FRAME = 1518;
// Shortest frame on the wire (no FCS); adapters pad shorter frames with zeros.
constexpr uint32_t QV_ETH_MIN_FRAME = 60;

class IEthernetAdapter : public IQvUnknown {
public:
    // Frames and link changes go to the receiver from then on (during PollReceive).
    virtual QvResult AttachReceiver(IEthernetReceiver* pReceiver, void* pContext) = 0;  // 3
    virtual QvResult DetachReceiver(IEthernetReceiver* pReceiver) = 0;                  // 4
    virtual QvResult GetMacAddress(uint8_t* pMac6) = 0;                                 // 5
    virtual QvResult RemoveMulticastAddress(const uint8_t* pMac6) = 0;                  // 6
    // 0 = link up; non-zero = no link (also a failure).
    virtual QvResult GetLinkState() = 0;  // 7
    // Link speed in Mbit/s; flag is the caller's (1 when it read PHY registers before).
    virtual QvResult GetLinkSpeed(uint32_t* pMbitPerSec, uint32_t flag) = 0;  // 8
    // Hands pending link changes and received frames to the receiver.
    virtual QvResult PollReceive(IEthernetReceiver* pReceiver) = 0;  // 9
    virtual QvResult AdapterReserved10() = 0;
    virtual QvResult AdapterReserved11() = 0;
    virtual QvResult AdapterReserved12() = 0;
    virtual QvResult AdapterReserved13() = 0;
    virtual QvResult AdapterReserved14() = 0;
    virtual QvResult AdapterReserved15() = 0;
    // A send buffer of cb bytes (1..QV_ETH_MAX_FRAME) owned by the caller until sent or freed.
    virtual QvResult AllocSendBuffer(uint32_t cb, uint64_t sendTimeNs, void** ppFrame) = 0;  // 16
    virtual QvResult FreeSendBuffer(void* pFrame) = 0;                                       // 17
    // Sends a copy of the caller's frame.
    virtual QvResult SendFrameCopy(const void* pFrame, uint32_t cb, uint32_t flags) = 0;  // 18
    // Sends a buffer of AllocSendBuffer; on success the buffer is the adapter's, on failure still the caller's.
    virtual QvResult SendBuffer(void* pFrame, uint32_t cb, uint32_t flags) = 0;  // 19
    // End of the IO cycle for adapters without timed send: flush what was queued.
    virtual QvResult FlushSendQueue(uint32_t flags) = 0;  // 20
    // Frames still waiting to go out (in/out; the caller presets 0).
    virtual QvResult GetSendQueueState(uint32_t* pPending) = 0;  // 21
    virtual QvResult AdapterReserved22() = 0;
    virtual QvResult AdapterReserved23() = 0;
    virtual QvResult AddMulticastAddress(const uint8_t* pMac6) = 0;  // 24
};

// Multicast filter table with enable flags. Slots 3-26 are not called by the module.
class IEthernetMulticastFilter : public IQvUnknown {
public:
    virtual QvResult FilterReserved3() = 0;
    virtual QvResult FilterReserved4() = 0;
    virtual QvResult FilterReserved5() = 0;
    virtual QvResult FilterReserved6() = 0;
    virtual QvResult FilterReserved7() = 0;
    virtual QvResult FilterReserved8() = 0;
    virtual QvResult FilterReserved9() = 0;
    virtual QvResult FilterReserved10() = 0;
    virtual QvResult FilterReserved11() = 0;
    virtual QvResult FilterReserved12() = 0;
    virtual QvResult FilterReserved13() = 0;
    virtual QvResult FilterReserved14() = 0;
    virtual QvResult FilterReserved15() = 0;
    virtual QvResult FilterReserved16() = 0;
    virtual QvResult FilterReserved17() = 0;
    virtual QvResult FilterReserved18() = 0;
    virtual QvResult FilterReserved19() = 0;
    virtual QvResult FilterReserved20() = 0;
    virtual QvResult FilterReserved21() = 0;
    virtual QvResult FilterReserved22() = 0;
    virtual QvResult FilterReserved23() = 0;
    virtual QvResult FilterReserved24() = 0;
    virtual QvResult FilterReserved25() = 0;
    virtual QvResult FilterReserved26() = 0;
    // Sets an entry; enable 0 keeps the entry but lets no frame through. A full table: 0x98110716.
    virtual QvResult SetMulticastFilter(const uint8_t* pMac6, uint32_t enable) = 0;  // 27
    virtual QvResult DeleteMulticastFilter(const uint8_t* pMac6) = 0;                // 28
};

// Adapter parameters (IComponentObject of the adapter, index 0).
namespace qv {
constexpr uint32_t ETHPARAM_MII_REGISTER = 0x03010200;   // + register number: u16 per port
constexpr uint32_t ETHPARAM_MULTICAST_ALL = 0x03010066;  // 1 byte: 1 = every multicast passes
constexpr uint32_t ETHPARAM_PARAM_69 = 0x03010069;       // 1 byte, kept
constexpr uint32_t ETHPARAM_PARAM_6A = 0x0301006A;       // 1 byte, kept
constexpr uint32_t ETHPARAM_CAPABILITIES = 0x03010060;   // u16
constexpr uint32_t ETHPARAM_SPEED_SETTING = 0x0301007B;  // u32 port mask, u32 speed code (read: 12 bytes)
constexpr uint32_t ETHPARAM_SPEED_100 = 0x0301007C;      // u32 port mask, u32 0xFFFFFFFF
constexpr uint32_t ETHPARAM_LINK_SPEED = 0x0301007E;     // u32 Mbit/s per port, 3 ports
constexpr uint32_t ETHPARAM_LINK_DUPLEX = 0x0301007F;    // u32 per port, 1 = half duplex
constexpr uint32_t ETHPARAM_ADAPTER_KIND = 0x0301805F;   // u16
constexpr uint32_t ETHPARAM_ADAPTER_BLOCK = 0x03018062;  // 16 bytes
constexpr uint32_t ETHPARAM_TIMING_BLOCK = 0x03018063;   // 44 bytes

// Adapter status memory: offsets in bytes from its start.
constexpr uint32_t ETHSTAT_TIME = 0;         // u64 adapter time, ns
constexpr uint32_t ETHSTAT_LINK_RECORD = 8;  // start of the link-status record
//   link-status record, offsets from its start: 8-bit hardware counters at 0-4 and 41, interface
//   counters (u32) at 0, 4, 16, 20; the link byte, the change counter and the forwarding mask:
constexpr uint32_t ETHLINK_LINK_BYTE = 44;     // bit 0: link up
constexpr uint32_t ETHLINK_CHANGE_COUNT = 46;  // u16, +1 at every link change
constexpr uint32_t ETHLINK_FORWARD_MASK = 48;  // u16
//   16-bit hardware counters of one adapter hardware (read in adapter port 0's record): port 0's, the
//   other ports', and one for all ports.
constexpr uint32_t ETHLINK_HW16_PORT0 = 50;
constexpr uint32_t ETHLINK_HW16_OTHERS = 52;
constexpr uint32_t ETHLINK_HW16_ALL = 54;
//   hardware record = the status memory itself:
constexpr uint32_t ETHSTAT_TIMER_FLAGS = 64;   // u32, bit 0 send-clock timer armed
constexpr uint32_t ETHSTAT_TIMER_NEXT = 72;    // u64 next timer expiry, ns
constexpr uint32_t ETHSTAT_TIMER_80 = 80;      // u64
constexpr uint32_t ETHSTAT_TIMER_PERIOD = 88;  // u64 timer period, ns
constexpr uint32_t ETHSTAT_SIZE = 96;
}  // namespace qv
