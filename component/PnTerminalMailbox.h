// The two mailboxes of a terminal image area, one operation for each side of the hand-over.
#pragma once
#include <cstdint>
#include "component/PnTerminalTypes.h"

enum class PnMailboxPost : uint32_t {
    kWritten,  // into the output mailbox
    kQueued,   // waits until the terminal took the last frame
    kDropped,  // a frame already waits
    kNoRoom,   // the output area cannot hold the frame
};

// Acyclic cycle: a frame for the terminal's port (0xFFFF for every port).
PnMailboxPost PnPostToMailbox(TerminalImageArea& a, uint16_t port, const uint8_t* frame, uint32_t length);
// IO task, timers: the queued frame once the terminal has taken the last one, and the acknowledgement
// of the terminal's messages.
void PnServiceOutputMailbox(TerminalImageArea& a);
// IO task, cyclic send: a new message of the terminal, copied into out (kPnMailboxMessageMax bytes),
// with its port word. Answers its length, 0 when there is none; a message of a length out of bounds
// is dropped and counted.
uint32_t PnTakeInputMailbox(TerminalImageArea& a, uint8_t* out, uint16_t* pPort);
