#include "tools/host/StatusWords.h"

namespace host {

namespace {

constexpr uint8_t kDcpNamedAndAddressed = 6;

// A device's own station (low half): bit 0x1 set by the CM while its AR exchanges data; 0x2 while a DCP
// Signal runs; 0x4 while every consumer CR of its running ARs receives ProviderState run (the
// controller's application runs); 0x8 unless every provider CR of its running ARs sends "no problem",
// so also while it has no running AR.
void DeviceWords(uint32_t low, std::string& out)
{
    const bool exchange = low & 0x1;
    out += exchange ? "data exchange" : "no data exchange";
    if (low & 0x4)
        out += ", provider run";
    else if (exchange)
        out += ", provider stop";
    if (low & 0x2) out += ", Signal";
    if (low & 0x8) out += ", problem indicator";
}

// The name assignment's result codes of a controller's device station, and the IO task's watchdog and
// data-hold codes.
const char* AssignmentCode(uint32_t code)
{
    static const char* const kCodes[] = {
        "named and addressed",
        "name assignment under way",
        "no device answered the Identify",
        "more than one device answered",
        nullptr,
        "IP address conflict",
        "DCP Set refused or unanswered",
        "watchdog expired",
        "data hold expired",
        "no cyclic traffic on the port yet",
        "no link",
        "not one device answered the alias Identify",
        "the alias device has another VendorID or DeviceID",
        "named and addressed, AR starting up",
        "named and addressed, redundant data exchange",
        "named and addressed, input CR not good",
        "named and addressed, output CR not good",
    };
    return code < sizeof kCodes / sizeof kCodes[0] ? kCodes[code] : nullptr;
}

void CodeWords(uint32_t code, std::string& out)
{
    const char* text = AssignmentCode(code);
    out += text ? text : "code " + std::to_string(code);
}

// The data-status bits a controller's device station carries once it is named: 0x2 while a frame of
// the device says its data are valid, 0x8 while one lacks "no problem" (also before the first frame).
void DataStatusWords(uint32_t low, std::string& out)
{
    out += (low & 0x2) ? "data valid" : "no valid data";
    if (low & 0x8) out += ", problem indicator";
}

// The device status in the high half (image mode).
void DeviceStatusWords(uint32_t high, std::string& out)
{
    static const struct {
        uint32_t bit;
        const char* text;
    } kBits[] = {
        {0x0001, "AR connecting"},
        {0x0002, "data exchange"},
        {0x0004, "waiting for ApplicationReady"},
        {0x0008, "redundant data exchange"},
        {0x0010, "new events"},
        {0x0100, "input data invalid"},
        {0x0200, "input provider stop"},
        {0x0400, "input problem indicator"},
        {0x1000, "output data invalid"},
        {0x2000, "output provider stop"},
        {0x4000, "output problem indicator"},
    };
    for (const auto& b : kBits)
        if (high & b.bit) out += std::string(", ") + b.text;
}

}  // namespace

std::string StationStatusWords(const StationStatusView& v)
{
    const uint32_t low = v.status & 0xFFFF;
    const uint32_t high = v.status >> 16;
    std::string out;
    if (v.role == sim::Role::Device) {
        DeviceWords(low, out);
    } else if (v.station == 0) {
        out = std::to_string(low) + " present, " + std::to_string(high) + " faulty";
    } else if (v.imageMode) {
        CodeWords(low, out);
        DeviceStatusWords(high, out);
    } else if (v.dcpState == kDcpNamedAndAddressed) {
        // Named and addressed: the code is 0 and the bits of the device's frames stand over it.
        out = "named and addressed, ";
        DataStatusWords(low, out);
    } else if (low == 0x8 || low == 0) {
        // Before the assignment begins (also again after an AR's end) the bits of the frames stand there
        // too (none yet): code 0 says "named and addressed" only in DCP state 6.
        DataStatusWords(low, out);
    } else {
        CodeWords(low, out);
    }
    return out;
}

}  // namespace host
