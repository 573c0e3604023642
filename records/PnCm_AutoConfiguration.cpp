// AutoConfiguration: the module's fixed capability values and its real submodules with their data
// lengths. Not served when a terminal name service configures the device instead.
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint16_t kBlockAutoConfiguration = 0x0700;
constexpr uint16_t kBlockAutoConfigurationValues = 0x0701;
constexpr uint16_t kBlockAutoConfigurationSubmodules = 0x0702;
constexpr uint16_t kStationNoAutoConfiguration = 0x200;  // configured second option word
constexpr uint16_t kDeviceIdWithAutoConfigurationFlag = 0x245E;

}  // namespace

uint32_t CPnCm::ReadAutoConfiguration(uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    *pcbData = 0;
    // The record is refused as an invalid index, as if it did not exist, so a reader sees an error
    // and not an empty list.
    if (!m_pStack || !m_pStation || m_pStack->HasTerminalNameService() ||
        (m_pStation->m_wConfiguredFlags2 & kStationNoAutoConfiguration))
        return PnioReadStatus(kPnioRwAccessInvalidIndex, 0);

    CBoundedWriter w(pData, cbData);
    w.Reserve(6);
    w.Be16(0);
    // The values and submodule blocks lie inside the outer one. Their header places are kept as
    // pointers into pData and filled at the end.
    uint8_t* values = w.Reserve(6);
    w.Be16(0);
    w.Be16(0x0020);
    w.Be32(m_pStation->m_wDeviceId == kDeviceIdWithAutoConfigurationFlag ? 4 : 0);
    w.Be32(0x80);
    w.Be32(0x80);
    w.Be32(0);
    w.Be32(0x80);
    w.Be16(0);
    uint8_t* list = w.Reserve(6);
    w.Be16(0);
    // Steps back over the 6 header bytes and 2 padding bytes to the start of the submodule block.
    const size_t listStart = w.Offset() - 8;
    // Each submodule adds 20 bytes. A null table gives an empty list.
    for (uint32_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i) {
        const SubmoduleEntry& s = m_pSubmodules[i];
        w.Be32(s.m_dwApi);
        w.Be16(s.m_wSlot);
        w.Be16(s.m_wSubslot);
        w.Be32(s.m_dwModuleIdent);
        w.Be32(s.m_dwSubmoduleIdent);
        w.Be16(uint16_t(s.m_dwInputLength));
        w.Be16(uint16_t(s.m_dwOutputLength));
    }
    // Checked before any header is written, since a reserved place may be missing after an
    // overflow.
    if (w.Failed() || w.Offset() > 0xFFFF) return PnioReadError(kPnioRwResourceUnavailable);
    PnPutBlockHeader(pData, kBlockAutoConfiguration, uint16_t(w.Offset()));
    // 6 header bytes, three 16-bit fields, five 32-bit values, adding up to 32; a new field must
    // change this number.
    PnPutBlockHeader(values, kBlockAutoConfigurationValues, 32);
    // The length starts at 8 for an empty list; three submodules make 68.
    PnPutBlockHeader(list, kBlockAutoConfigurationSubmodules, uint16_t(w.Offset() - listStart));
    *pcbData = uint32_t(w.Offset());
    return 0;
}
