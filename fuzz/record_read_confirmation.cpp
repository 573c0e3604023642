// Fuzzes the station's confirmations of a parked record read. Input: a mode byte (see
// RecordFuzzWorld.h), a selector (low 2 bits: a user record, 0xF880 with the module's own part, or a
// gateway submodule's record; bit 2: the answer also comes as the tunnel's read-write confirmation; bit 3:
// an EtherCAT object read instead, the answer coming as its entry count and then as its object), a
// u16 length asked for (times 16), a u32 ZEM result, then the answer's data. The read parks on an RSI
// responder; its held response must never grow past the responder's buffer.
#include "component/PnStationTransports.h"
#include "fuzz/RecordFuzzWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static recfuzz::CWorld world;
    // The station owns its responder list and frees it at exit.
    static CPnRsiResponder& endpoint = *new CPnRsiResponder(&world.station, 4097);
    static CPnRsiResponder** list = new CPnRsiResponder* [1] { &endpoint };
    if (size < 9) return 0;
    world.Prepare(uint8_t(data[0] | 0x01));
    world.station.m_ppRsiResponders = list;
    world.station.m_nRsiResponders = 1;
    endpoint.m_pCm = world.cm;
    std::memcpy(endpoint.m_abArUuid, recfuzz::kArUuid, 16);
    uint32_t room = 0;
    uint8_t* header = world.cm->PendingResponseHeader(&endpoint, kCmTransportRsi, &room);
    if (!header) return 0;
    static const struct {
        uint16_t index, slot;
    } kTargets[] = {{0x0100, 1}, {0xF880, 0}, {0xAFF0, 3}, {0x0101, 2}};
    const bool coe = data[1] & 8;
    const auto& t = coe ? kTargets[0] : kTargets[data[1] & 3];
    std::memset(header, 0, 64);
    StoreBe16(header, 0x0009);
    StoreBe16(header + 2, 60);
    header[4] = 1;
    std::memcpy(header + 8, recfuzz::kArUuid, 16);
    StoreBe16(header + 28, t.slot);
    StoreBe16(header + 30, 1);
    StoreBe16(header + 34, coe ? 0x3005 : t.index);
    const uint32_t asked = uint32_t(LoadLe16(data + 2)) * 16;
    StoreBe32(header + 36, asked);
    uint32_t cb = 0, sendNow = 1;
    world.cm->ReadRecord(header, &endpoint, &cb, &sendNow, 2, kCmTransportRsi, nullptr, room);
    if (cb > room) __builtin_trap();
    const uint32_t result = LoadLe32(data + 4);
    const uint8_t* answer = data + 8;
    const uint32_t length = uint32_t(size - 8);
    const HuxAddr host{};
    if (coe) {
        world.station.ZemReadCon(host, 0x123F0000u | 4097, result, length, answer);
        world.station.ZemReadCon(host, 0x123E0000u | 4097, 0, length, answer);
    }
    world.station.ZemReadCon(host, 0x12380000u | 4097, result, length, answer);
    if (data[1] & 4) world.station.ZemReadWriteCon(host, 0x12390000u | 4097, result, length, answer);
    // A second, late answer changes nothing either.
    world.station.ZemReadCon(host, 0x12380000u | 4097, 0, length, answer);
    // The request's own length may exceed the room; an answer's may not.
    const uint32_t held = LoadBe32(header + 36);
    if (held != asked && held > room) __builtin_trap();
    return 0;
}
