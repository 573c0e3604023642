/*
 * Passes frames to a terminal and takes its messages through two shared memory mailboxes, using
 * sequence numbers as the handshake. A posted frame goes straight into the output mailbox if the
 * terminal has acknowledged the last one; otherwise a single frame waits in the queue until the
 * service call moves it over. Taking input also reads the terminal's acknowledgement, which is
 * what lets the next frame out, so input must be polled even when only sending. A non-zero pending
 * length gives the output mailbox to the service call, and zero gives it back to the poster.
 */
#include "component/PnTerminalMailbox.h"
#include <algorithm>
#include <cstring>
#include "framework/ByteOrder.h"

namespace {

// Counts in 15 bits, 0x7FFF being followed by 0, so it never yields kPnMailboxNoSequence (0xFFFF).
uint16_t NextSequence(uint16_t s) { return uint16_t((s + 1) & 0x7FFF); }

}  // namespace

PnMailboxPost PnPostToMailbox(TerminalImageArea& a, uint16_t port, const uint8_t* frame, uint32_t length)
{
    // The margin is compared first because the unsigned subtraction would wrap on a smaller area.
    // An area of 100 bytes takes frames up to 90.
    if (!a.pOutput || a.cbOutput < kPnMailboxFrameMargin || length > a.cbOutput - kPnMailboxFrameMargin ||
        length > 0xFFFF)
        return PnMailboxPost::kNoRoom;
    const uint16_t acknowledged = a.wAcknowledged.load(std::memory_order_acquire);
    uint16_t sequence = a.wSendSequence.load(std::memory_order_relaxed);
    // The first post adopts the terminal's acknowledged number, so both sides count as level and
    // the frame need not wait for an earlier one.
    if (sequence == kPnMailboxNoSequence) {
        sequence = acknowledged;
        a.wSendSequence.store(sequence, std::memory_order_relaxed);
    }
    // While a frame waits the IO task owns the mailbox and the sequence: a newer frame would overtake it.
    if (a.cbPending.load(std::memory_order_acquire) != 0) {
        ++a.nFramesDropped;
        return PnMailboxPost::kDropped;
    }
    if (sequence == acknowledged) {
        StoreLe16(a.pOutput + kPnMailboxPort, port);
        StoreLe16(a.pOutput + kPnMailboxLength, uint16_t(length));
        std::memcpy(a.pOutput + kPnMailboxHeader, frame, length);
        // The sequence last: the terminal takes the frame when it sees it change.
        sequence = NextSequence(sequence);
        StoreLe16(a.pOutput + kPnMailboxSequence, sequence);
        a.wSendSequence.store(sequence, std::memory_order_release);
        return PnMailboxPost::kWritten;
    }
    if (!a.pQueue) {
        ++a.nFramesDropped;
        return PnMailboxPost::kDropped;
    }
    StoreLe16(a.pQueue + kPnMailboxPort, port);
    StoreLe16(a.pQueue + kPnMailboxLength, uint16_t(length));
    std::memcpy(a.pQueue + kPnMailboxHeader, frame, length);
    // The release store publishes the queue bytes written above. The header is counted in, so even
    // an empty frame gives a non-zero 8.
    a.cbPending.store(uint16_t(length + kPnMailboxHeader), std::memory_order_release);
    return PnMailboxPost::kQueued;
}

void PnServiceOutputMailbox(TerminalImageArea& a)
{
    if (!a.pOutput || a.cbOutput < kPnMailboxHeader) return;
    const uint16_t pending = a.cbPending.load(std::memory_order_acquire);
    if (pending != 0 && a.pQueue && pending <= a.cbOutput) {
        const uint16_t sequence = a.wSendSequence.load(std::memory_order_relaxed);
        if (sequence == a.wAcknowledged.load(std::memory_order_relaxed)) {
            // The queue is laid out from the port word on: a 60-byte frame has 68 pending, and 64
            // bytes are copied, being port, length and frame.
            std::memcpy(a.pOutput + kPnMailboxPort, a.pQueue + kPnMailboxPort, pending - kPnMailboxPort);
            const uint16_t next = NextSequence(sequence);
            StoreLe16(a.pOutput + kPnMailboxSequence, next);
            a.wSendSequence.store(next, std::memory_order_relaxed);
            // Cleared last, since the poster may write the mailbox as soon as it sees 0.
            a.cbPending.store(0, std::memory_order_release);
        }
    }
    StoreLe16(a.pOutput + kPnMailboxAcknowledge, a.wReceiveSequence);
}

uint32_t PnTakeInputMailbox(TerminalImageArea& a, uint8_t* out, uint16_t* pPort)
{
    if (!a.pInput || a.cbInput < kPnMailboxHeader) return 0;
    const uint8_t* box = a.pInput;
    const uint16_t sequence = LoadLe16(box + kPnMailboxSequence);
    const uint16_t acknowledge = LoadLe16(box + kPnMailboxAcknowledge);
    uint32_t taken = 0;
    if (sequence != a.wReceiveSequence) {
        const uint32_t length = LoadLe16(box + kPnMailboxLength);
        const uint32_t limit = std::min(a.cbInput - kPnMailboxHeader, kPnMailboxMessageMax);
        if (length >= kPnMailboxMessageMin && length <= limit) {
            std::memcpy(out, box + kPnMailboxHeader, length);
            *pPort = LoadLe16(box + kPnMailboxPort);
            taken = length;
        } else {
            ++a.nMessagesDropped;
        }
    }
    // Taken over even for a dropped message, so that it is acknowledged and not counted again on
    // the next call.
    a.wReceiveSequence = sequence;
    a.wAcknowledged.store(acknowledge, std::memory_order_release);
    return taken;
}
