/*
 * Plays the terminals' side of the process image and of their request services. Service walks the
 * linked object's slots once per driver period: a plain slot has its outputs recorded and its
 * scripted inputs copied in, a mailbox slot exchanges frames by sequence and acknowledge words.
 * SetInputs and SendUp only store data, which reaches the image in a later Service. Requests come
 * in by a separate path through HandleRequest, and both paths add to the same frame list. The
 * scripted and recorded state is shared under m_lock, which the private helpers called from
 * Service expect to be held already.
 */
#include "sim/SimTerminals.h"
#include <algorithm>
#include <cstring>
#include "framework/ByteOrder.h"
#include "framework/ZemTypes.h"
#include "sim/DataArea.h"
#include "sim/TaskDriver.h"

namespace sim {

namespace {

constexpr uint32_t kAreaOutputs = 0;  // stack to terminals
constexpr uint32_t kAreaInputs = 1;
constexpr uint32_t kWordSequence = 0;
constexpr uint32_t kWordAcknowledge = 2;
constexpr uint32_t kWordPort = 4;
constexpr uint32_t kWordLength = 6;
// Sequences of sent messages run from 0 to 0x7FFF and wrap to 0, so they never reach 0xFFFF.
constexpr uint16_t kSequenceMask = 0x7FFF;
constexpr uint32_t kTerminalPorts = 2;
// An untagged Ethernet header of 14 bytes and an ARP body of 28. The offsets below count from the
// start of the frame.
constexpr uint32_t kArpFrame = 42;
constexpr uint32_t kArpSenderMac = 22;
constexpr uint32_t kArpSenderIp = 28;
constexpr uint32_t kArpTargetIp = 38;
constexpr uint8_t kArpRequestHeader[] = {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 1};  // from the EtherType
constexpr uint8_t kArpReplyHeader[] = {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 2};
constexpr uint32_t kSettingsAddress = 6;  // length, type, address after the port's MAC
constexpr uint8_t kIpv4Block[] = {4, 1};

// The bytes of a slot's place in an area, or null when they do not lie inside it.
uint8_t* PlaceIn(CSimDataArea& image, uint32_t area, uint32_t offset, uint32_t cb)
{
    uint8_t* p = image.Area(area);
    // The sum is made in 64 bits because it could wrap in 32: offset 0xFFFFFFF0 with 0x20 bytes
    // would come to 0x10 and pass the check. A size of 0 also gives null, so callers need no test
    // of their own for empty slots.
    if (!p || cb == 0 || uint64_t(offset) + cb > image.AreaSize(area)) return nullptr;
    return p + offset;
}

}  // namespace

CSimTerminals::CSimTerminals(CSimDataArea& image, CSimLinkedObject& linked) : m_image(image), m_linked(linked) {}

CSimTerminals::~CSimTerminals()
{
    // The period hook captures this object, so it has to be gone before the members are destroyed.
    Detach();
}

void CSimTerminals::Attach(CSimTaskDriver& driver)
{
    // Only one hook handle is kept. Attaching again without removing the old hook would leave it
    // registered with no way to remove it.
    Detach();
    m_driver = &driver;
    m_hook = driver.AddPeriodHook([this](uint64_t) { Service(); });
}

void CSimTerminals::Detach()
{
    if (m_driver) m_driver->RemovePeriodHook(m_hook);
    m_driver = nullptr;
}

void CSimTerminals::ServeRequestsOf(CSimEtherCatSlaves& slaves)
{
    slaves.SetGroupHandler([this](const CSimEtherCatSlaves::Access& a, uint32_t* pResult, std::vector<uint8_t>* pAnswer) {
        return HandleRequest(a, pResult, pAnswer);
    });
}

void CSimTerminals::SetInputs(uint16_t slot, std::vector<uint8_t> data)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_slots[slot].inputs = std::move(data);
}

// Slot numbers count from 1, so slot 3 is entry 2 of the list and slot 0 is never placed.
bool CSimTerminals::Place(uint16_t slot, CSimLinkedObject::TerminalSlot& out) const
{
    const std::vector<CSimLinkedObject::TerminalSlot> slots = m_linked.TerminalSlots();
    if (slot == 0 || slot > slots.size() || !slots[slot - 1].placed) return false;
    out = slots[slot - 1];
    return true;
}

std::vector<uint8_t> CSimTerminals::Outputs(uint16_t slot) const
{
    CSimLinkedObject::TerminalSlot place;
    if (!Place(slot, place)) return {};
    const uint8_t* p = PlaceIn(m_image, kAreaOutputs, place.outputOffset, place.outputBits / 8);
    return p ? std::vector<uint8_t>(p, p + place.outputBits / 8) : std::vector<uint8_t>();
}

std::vector<std::vector<uint8_t>> CSimTerminals::OutputChanges(uint16_t slot) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_slots.find(slot);
    if (it == m_slots.end()) return {};
    return {it->second.outputs.begin(), it->second.outputs.end()};
}

// Adds the current outputs only when they differ from the last value kept: cycles that see A, A,
// B, A leave A, B, A. A value that comes and goes between two cycles is not seen.
void CSimTerminals::TakeOutputs(Slot& s, const CSimLinkedObject::TerminalSlot& place)
{
    const uint32_t cb = place.outputBits / 8;
    const uint8_t* p = PlaceIn(m_image, kAreaOutputs, place.outputOffset, cb);
    if (!p || (!s.outputs.empty() && std::equal(p, p + cb, s.outputs.back().begin(), s.outputs.back().end()))) return;
    if (s.outputs.size() == kSimOutputChangesKept) s.outputs.pop_front();
    s.outputs.emplace_back(p, p + cb);
}

void CSimTerminals::SetMailboxes(uint16_t slot)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_slots[slot].mailboxes = true;
}

void CSimTerminals::SendUp(uint16_t slot, uint16_t port, std::vector<uint8_t> frame)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_slots[slot].up.emplace_back(port, std::move(frame));
}

void CSimTerminals::SetPortSettings(uint16_t hux, uint32_t offset, std::vector<uint8_t> record)
{
    // The fixed size is what lets AnswerArp read the MAC and the address block, bytes 0 to 11,
    // without checking the length.
    record.resize(kSimTerminalSettingsSize);
    std::lock_guard<std::mutex> g(m_lock);
    m_settings[{hux, offset}] = std::move(record);
}

void CSimTerminals::Service()
{
    const std::vector<CSimLinkedObject::TerminalSlot> places = m_linked.TerminalSlots();
    std::lock_guard<std::mutex> g(m_lock);
    // The limit keeps i + 1 within 16 bits: the last index served is 0xFFFE, as slot 0xFFFF.
    for (size_t i = 0; i < places.size() && i < 0xFFFF; ++i) {
        const CSimLinkedObject::TerminalSlot& place = places[i];
        if (!place.placed) continue;
        const uint16_t slot = uint16_t(i + 1);
        Slot& s = m_slots[slot];
        if (s.mailboxes) {
            ServeMailboxes(slot, s, place);
            continue;
        }
        TakeOutputs(s, place);
        // Inputs shorter than the slot change only the first bytes and leave the rest of its place
        // as it was. Without scripted inputs the size is 0 and nothing is written.
        const uint32_t cb = std::min<uint32_t>(place.inputBits / 8, uint32_t(s.inputs.size()));
        if (uint8_t* p = PlaceIn(m_image, kAreaInputs, place.inputOffset, cb)) std::memcpy(p, s.inputs.data(), cb);
    }
}

void CSimTerminals::ServeMailboxes(uint16_t slot, Slot& s, const CSimLinkedObject::TerminalSlot& place)
{
    const uint32_t cbOut = place.outputBits / 8;
    const uint32_t cbIn = place.inputBits / 8;
    // Both places must hold at least the header, which also keeps the subtractions of
    // kSimMailboxHeader below from wrapping.
    uint8_t* out = cbOut >= kSimMailboxHeader ? PlaceIn(m_image, kAreaOutputs, place.outputOffset, cbOut) : nullptr;
    uint8_t* in = cbIn >= kSimMailboxHeader ? PlaceIn(m_image, kAreaInputs, place.inputOffset, cbIn) : nullptr;
    if (!out || !in) return;

    // The stack's frame: taken once, whatever its length says; one that does not fit is not kept.
    const uint16_t sequence = LoadLe16(out + kWordSequence);
    if (s.taken == 0xFFFF) s.taken = sequence;  // the image's first sequence is nobody's frame
    if (sequence != s.taken) {
        const uint32_t length = LoadLe16(out + kWordLength);
        // A 64-byte output place holds frames of up to 56 bytes.
        if (length <= cbOut - kSimMailboxHeader) {
            Frame f;
            f.mailbox = true;
            f.slot = slot;
            f.port = LoadLe16(out + kWordPort);
            f.bytes.assign(out + kSimMailboxHeader, out + kSimMailboxHeader + length);
            // This has to come before the move on the next line, which empties f.bytes. A reply is
            // queued in s.up and can go up in this same cycle if no message is waiting.
            AnswerArp(slot, s, f.bytes);
            m_frames.push_back(std::move(f));
        }
        // A frame that did not fit is marked as taken too, so it is acknowledged below and not
        // examined again every cycle.
        s.taken = sequence;
    }
    StoreLe16(in + kWordAcknowledge, s.taken);

    // The terminal's messages, one at a time: the next once the stack acknowledged the last.
    if (s.waiting && LoadLe16(out + kWordAcknowledge) == s.sent) {
        s.waiting = false;
        ++s.acknowledged;
    }
    // Putting up a message sets waiting and ends the loop, so it goes round again only after
    // dropping a message that is too large.
    while (!s.waiting && !s.up.empty()) {
        auto [port, frame] = std::move(s.up.front());
        s.up.pop_front();
        if (frame.size() > cbIn - kSimMailboxHeader) continue;  // no room: the bus drops it
        StoreLe16(in + kWordPort, port);
        StoreLe16(in + kWordLength, uint16_t(frame.size()));
        if (!frame.empty()) std::memcpy(in + kSimMailboxHeader, frame.data(), frame.size());
        s.sent = uint16_t((s.sent + 1) & kSequenceMask);
        // The sequence is stored after port, length and bytes because its change is what announces
        // the message.
        StoreLe16(in + kWordSequence, s.sent);
        s.waiting = true;
    }
}

// Looks for the first of the slot's ports whose settings record holds the requested IPv4 address;
// slot 3 is looked up as HUX port 1003, offsets 0 and 1. Only records given through
// SetPortSettings count. Anything but a plain ARP request is ignored.
void CSimTerminals::AnswerArp(uint16_t slot, Slot& s, const std::vector<uint8_t>& frame)
{
    if (frame.size() < kArpFrame ||
        !std::equal(std::begin(kArpRequestHeader), std::end(kArpRequestHeader), frame.begin() + 12))
        return;
    for (uint32_t port = 0; port < kTerminalPorts; ++port) {
        auto it = m_settings.find({uint16_t(kSimTerminalHuxBase + slot), port});
        if (it == m_settings.end()) continue;
        const std::vector<uint8_t>& r = it->second;
        const uint8_t* ip = r.data() + kSettingsAddress + 2;
        if (!std::equal(std::begin(kIpv4Block), std::end(kIpv4Block), r.begin() + kSettingsAddress) ||
            !std::equal(ip, ip + 4, frame.begin() + kArpTargetIp))
            continue;
        // The reply goes to the requester's MAC from the port's own, and in the ARP body the port
        // becomes the sender.
        std::vector<uint8_t> reply(frame.begin() + kArpSenderMac, frame.begin() + kArpSenderMac + 6);
        reply.insert(reply.end(), r.begin(), r.begin() + 6);
        reply.insert(reply.end(), std::begin(kArpReplyHeader), std::end(kArpReplyHeader));
        reply.insert(reply.end(), r.begin(), r.begin() + 6);
        reply.insert(reply.end(), ip, ip + 4);
        // The requester's MAC and IP lie next to each other, so one copy of 10 bytes fills the
        // target fields and completes the 42 bytes.
        reply.insert(reply.end(), frame.begin() + kArpSenderMac, frame.begin() + kArpSenderIp + 4);
        s.up.emplace_back(uint16_t(port), std::move(reply));
        return;
    }
}

// Returns true for requests served here and false for other groups or commands. Every command but
// a read on the frame group is taken as a frame.
bool CSimTerminals::HandleRequest(const CSimEtherCatSlaves::Access& a, uint32_t* pResult, std::vector<uint8_t>* pAnswer)
{
    std::lock_guard<std::mutex> g(m_lock);
    *pResult = 0;
    if (a.group == kSimTerminalFrameGroup && a.command != ZemCmdRead) {
        Frame f;
        f.hux = a.port;
        f.port = uint16_t(a.offset);
        f.bytes = a.data;
        m_frames.push_back(std::move(f));
        return true;
    }
    if (a.group != kSimTerminalSettingsGroup) return false;
    if (a.command == ZemCmdWrite) {
        // A written record is only logged; later reads still answer what SetPortSettings stored,
        // or 40 zero bytes if it stored nothing.
        m_settingsWritten.push_back({a.port, a.offset, a.data});
    } else if (a.command == ZemCmdRead) {
        auto it = m_settings.find({a.port, a.offset});
        *pAnswer = it != m_settings.end() ? it->second : std::vector<uint8_t>(kSimTerminalSettingsSize, 0);
    } else {
        return false;
    }
    return true;
}

std::vector<CSimTerminals::Frame> CSimTerminals::Frames() const
{
    std::lock_guard<std::mutex> g(m_lock);
    // Returned as a copy, so the caller can go through it while further cycles add frames.
    return m_frames;
}

std::vector<CSimTerminals::Settings> CSimTerminals::SettingsWritten() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_settingsWritten;
}

uint32_t CSimTerminals::Acknowledged(uint16_t slot) const
{
    std::lock_guard<std::mutex> g(m_lock);
    // A lookup with find leaves the map alone, where operator[] would create the slot.
    auto it = m_slots.find(slot);
    return it == m_slots.end() ? 0 : it->second.acknowledged;
}

}  // namespace sim
