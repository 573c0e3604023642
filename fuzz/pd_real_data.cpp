// Fuzzes CPnCm::EvaluatePdRealData: a PDRealData record as a device answers it, taken into the port
// submodule of subslot 0x8001 (its names and up to four peers). Input: the record data.
#include "component/PnStationPortSubmodule.h"
#include "fuzz/RecordFuzzWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static recfuzz::CWorld world;
    static CPnPortSubmodule* port = nullptr;
    if (!port) {
        // The station owns its list and deletes it with the world.
        port = new CPnPortSubmodule(&world.station, &world.stack, 0);
        port->m_pSubmodule = &world.cm->m_pSubmodules[1];
        world.station.m_ppPortSubmodules = new CPnPortSubmodule* [1] { port };
        world.station.m_nPortSubmodules = 1;
    }
    world.cm->EvaluatePdRealData(0xF841, data, uint32_t(size));
    return 0;
}
