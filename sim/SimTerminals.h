// The terminals on the simulated EtherCAT bus as the module meets them: the linked object's terminal
// slots, each slot's data in the process-image object (outputs in area 0 at the slot's output offset,
// inputs in area 1 at its input offset), the two mailboxes of a PROFINET terminal in its slot's place,
// and the terminals' HUX services beside the EtherCAT slaves: raw frames (0xF603) and the ports'
// settings (0xF604, 40-byte records, index offset terminal word << 16 | port). Once a bus cycle (a
// period hook of the task driver) the scripted inputs are written and the mailboxes served.
//
// Mailboxes (16-bit words, little-endian): the stack's output mailbox holds its sequence, its
// acknowledge of the terminal's messages, the port and the length, the frame from byte 8; the
// terminal's input mailbox the same the other way. A frame is new when its sequence differs from the
// one taken last; a message goes up once the stack acknowledged the last one. A PROFINET terminal
// answers an ARP request for a port's IPv4 address (its settings record's) from that port.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>
#include "sim/EtherCatSlave.h"
#include "sim/LinkedObject.h"

namespace sim {

class CSimDataArea;
class CSimTaskDriver;

constexpr uint16_t kSimTerminalHuxBase = 1000;  // a terminal's HUX port in hardware mode: 1000 + its slot
constexpr uint32_t kSimTerminalFrameGroup = 0xF603;
constexpr uint32_t kSimTerminalSettingsGroup = 0xF604;
constexpr uint32_t kSimTerminalSettingsSize = 40;
constexpr uint32_t kSimMailboxHeader = 8;
constexpr size_t kSimOutputChangesKept = 256;

class CSimTerminals {
public:
    // A frame the stack handed to a terminal: by mailbox (slot) or by ZEM (the target port).
    struct Frame {
        bool mailbox = false;
        uint16_t slot = 0;  // mailbox: the terminal's slot
        uint16_t hux = 0;   // ZEM: the HUX port it was sent to
        uint16_t port = 0;  // the terminal port word (0xFFFF every port)
        std::vector<uint8_t> bytes;
    };
    // A settings record written to a terminal port.
    struct Settings {
        uint16_t hux = 0;
        uint32_t offset = 0;
        std::vector<uint8_t> record;
    };

    CSimTerminals(CSimDataArea& image, CSimLinkedObject& linked);
    ~CSimTerminals();
    CSimTerminals(const CSimTerminals&) = delete;
    CSimTerminals& operator=(const CSimTerminals&) = delete;

    // Serves every period of the driver (before the IO task's input side).
    void Attach(CSimTaskDriver& driver);
    void Detach();
    // Answers 0xF603 and 0xF604 for the slaves' net id.
    void ServeRequestsOf(CSimEtherCatSlaves& slaves);

    // A slot's input data (written into area 1 each cycle, cut to the slot's input size).
    void SetInputs(uint16_t slot, std::vector<uint8_t> data);
    // The slot's output data as the image holds them now (its output size).
    std::vector<uint8_t> Outputs(uint16_t slot) const;
    // Every value the slot's outputs took in the image, in order, as the bus cycles saw them (at most
    // kSimOutputChangesKept, the latest kept).
    std::vector<std::vector<uint8_t>> OutputChanges(uint16_t slot) const;
    // The slot is a PROFINET terminal: its place in the image holds the two mailboxes.
    void SetMailboxes(uint16_t slot);
    // A frame the terminal hands up through its input mailbox; it waits for the stack's acknowledge.
    void SendUp(uint16_t slot, uint16_t port, std::vector<uint8_t> frame);
    // What a settings read of this HUX port and index offset answers (40 bytes).
    void SetPortSettings(uint16_t hux, uint32_t offset, std::vector<uint8_t> record);

    // One bus cycle: the inputs written, the mailboxes served.
    void Service();

    std::vector<Frame> Frames() const;
    std::vector<Settings> SettingsWritten() const;
    // Messages handed up and acknowledged by the stack.
    uint32_t Acknowledged(uint16_t slot) const;

private:
    struct Slot {
        std::vector<uint8_t> inputs;
        bool mailboxes = false;
        uint16_t taken = 0xFFFF;   // sequence of the stack's frame taken last
        uint16_t sent = 0;         // sequence of the last message put up
        bool waiting = false;      // a message is up and not yet acknowledged
        uint32_t acknowledged = 0;
        std::deque<std::pair<uint16_t, std::vector<uint8_t>>> up;
        std::deque<std::vector<uint8_t>> outputs;  // the values the outputs took
    };
    bool Place(uint16_t slot, CSimLinkedObject::TerminalSlot& out) const;
    void ServeMailboxes(uint16_t slot, Slot& s, const CSimLinkedObject::TerminalSlot& place);
    void TakeOutputs(Slot& s, const CSimLinkedObject::TerminalSlot& place);
    void AnswerArp(uint16_t slot, Slot& s, const std::vector<uint8_t>& frame);
    bool HandleRequest(const CSimEtherCatSlaves::Access& a, uint32_t* pResult, std::vector<uint8_t>* pAnswer);

    CSimDataArea& m_image;
    CSimLinkedObject& m_linked;
    CSimTaskDriver* m_driver = nullptr;
    int m_hook = 0;
    mutable std::mutex m_lock;
    std::map<uint16_t, Slot> m_slots;
    std::map<std::pair<uint16_t, uint32_t>, std::vector<uint8_t>> m_settings;
    std::vector<Frame> m_frames;
    std::vector<Settings> m_settingsWritten;
};

}  // namespace sim
