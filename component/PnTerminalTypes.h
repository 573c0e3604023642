// The stack's tables for PROFINET terminals on an EtherCAT bus: one entry per terminal port, and the
// image areas whose two mailboxes carry frames between the stack and a terminal.
#pragma once
#include <atomic>
#include <cstdint>
#include "platform/HuxTypes.h"

constexpr uint32_t kPnTerminalPortCapacity = 4;
constexpr uint32_t kPnTerminalAreaCapacity = 2;
// The terminal port settings record: the port's MAC, then the address block.
constexpr uint32_t kPnTerminalSettingsSize = 40;
constexpr uint32_t kPnTerminalAddressBlockSize = 34;
// Address block of an IPv4 address: length byte, type byte, then the address.
constexpr uint8_t kPnTerminalAddressLengthIpv4 = 4;
constexpr uint8_t kPnTerminalAddressTypeIpv4 = 1;

struct TerminalPortEntry {
    HuxAddr Address;  // the terminal, target of the frame and settings writes
    uint8_t abMac[6];
    uint8_t abAddressBlock[kPnTerminalAddressBlockSize];
    uint16_t wAreaId;
    uint16_t wPortNumber;
    uint16_t wStackPort;  // the stack port its frames last came from
};

// Mailbox layout: four u16 words in host order, then the frame or message. Output (stack to terminal):
// send sequence, the receive sequence as acknowledgement, port number, frame length. Input (terminal
// to stack): sequence, the send sequence the terminal took, port number, message length.
constexpr uint32_t kPnMailboxSequence = 0;
constexpr uint32_t kPnMailboxAcknowledge = 2;
constexpr uint32_t kPnMailboxPort = 4;
constexpr uint32_t kPnMailboxLength = 6;
constexpr uint32_t kPnMailboxHeader = 8;
constexpr uint16_t kPnMailboxNoSequence = 0xFFFF;
// Room a frame needs in the output area beyond its own length.
constexpr uint32_t kPnMailboxFrameMargin = 10;
// A message from a terminal: at least a minimal frame, at most what a port sends.
constexpr uint32_t kPnMailboxMessageMin = 40;
constexpr uint32_t kPnMailboxMessageMax = 1536;

// The send sequence, acknowledged sequence and pending length hand a frame over between the acyclic
// cycle, which posts frames, and the IO task, which writes a queued one once the terminal took the last.
struct TerminalImageArea {
    uint16_t wAreaId = 0;  // the terminal's slot; 0xFFFF while the run-up has emptied the table
    uint32_t cbInputMessage = 0;
    uint32_t cbOutputMessage = 0;
    uint32_t cbInput = 0;
    uint32_t cbOutput = 0;
    uint8_t* pInput = nullptr;   // the terminal's mailbox towards the stack
    uint8_t* pOutput = nullptr;  // the stack's mailbox towards the terminal
    std::atomic<uint16_t> wSendSequence{kPnMailboxNoSequence};
    uint16_t wReceiveSequence = 0;
    std::atomic<uint16_t> wAcknowledged{0};
    std::atomic<uint16_t> cbPending{0};
    uint8_t* pQueue = nullptr;  // output-area size, host allocator; the mailbox layout from byte 4
    uint32_t nFramesDropped = 0;    // a frame behind the queued one
    uint32_t nMessagesDropped = 0;  // an input message of a length out of bounds
};
