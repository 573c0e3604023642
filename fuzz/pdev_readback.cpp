// Fuzzes CPnCm::StorePdevReadBack: a device's answer to the PDev read-back (the read answer's header,
// then PDPortDataReal or PDInterfaceMrpDataReal) stored into a PDev port table of two entries. The answer
// sits in a buffer of exactly its size. Input: a byte choosing the index and subslot, then the record.
#include <vector>
#include "fuzz/RecordFuzzWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static recfuzz::CWorld world;
    if (size < 1 || size > 4096) return 0;
    const uint8_t mode = data[0];
    ++data, --size;
    std::vector<uint8_t> answer(kCmRecordHeaderSize + size);
    StoreBe16(&answer[0], 0x8009);
    StoreBe16(&answer[2], 60);
    answer[4] = 1;
    StoreBe16(&answer[30], uint16_t(0x8000 + (mode >> 1 & 3)));
    StoreBe16(&answer[34], (mode & 1) ? 0x8050 : 0x802A);
    // The announced length may be more or less than what came.
    StoreBe32(&answer[36], uint32_t(size) + (mode >> 3 & 7) - 3);
    std::copy(data, data + size, answer.begin() + kCmRecordHeaderSize);

    // A manager on subslots 0x8001/0x8002, a client on 0x8003/0x8000; the world's own table is kept.
    PdevPortEntry table[2] = {};
    table[0].awValues[1] = 2, table[0].awValues[3] = 0x8001, table[0].awValues[4] = 0x8002;
    table[1].awValues[1] = 1, table[1].awValues[3] = 0x8003, table[1].awValues[4] = 0x8000;
    CPnCm* cm = world.cm;
    PdevPortEntry* const own = cm->m_pPdevPorts;
    const uint16_t ownCount = cm->m_nPdevPortCount;
    cm->m_pPdevPorts = table;
    cm->m_nPdevPortCount = 2;
    cm->StorePdevReadBack(answer.data(), uint32_t(answer.size()));
    cm->m_pPdevPorts = own;
    cm->m_nPdevPortCount = ownCount;
    return 0;
}
