// The hardware areas of SafeOp -> Op (LED, MII, hardware id, timer, device image), the ports' pointers
// into the device image area and their IR frame tables. Every location is taken only where the mapped
// area holds it.
#include "component/PnParameterStackValues.h"
#include "component/QvPnComponent.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "net/PnIrPhaseWords.h"
#include "platform/InterfaceIds.h"

namespace {
constexpr uint32_t kLedControlWord = 8;
constexpr uint16_t kLedPortBits = 0x1F8;
constexpr uint32_t kMiiRecordOffset = 4;
constexpr uint32_t kMiiRecordSize = 8;
constexpr uint32_t kHardwareIdWord = 16;
constexpr uint32_t kTimerAreaSize = 16;
constexpr uint32_t kTimerAreaWord = 8;
constexpr uint64_t kTimerAreaRunning = 0x40;
constexpr uint16_t kAdapterKindFullLayout = 24;
// Device image area: the stack's words, then per port i its words and its 256-byte block.
constexpr uint32_t kStackImageWords[4] = {160, 164, 168, 176};
constexpr uint32_t kPortImageBase = 2048;
constexpr uint32_t kPortImageStride = 128;
constexpr uint32_t kPortRxDelayBase = 208;  // u32, 8 bytes a port
constexpr uint32_t kPortRxDelayStride = 8;
constexpr uint32_t kPortStatusWord = 352;  // u16 a port: the run word
// Words of port 0 and one shared by the other ports.
constexpr uint32_t kHostRxDelayPort0 = 132;
constexpr uint32_t kHostRxDelayOthers = 128;
constexpr uint32_t kTimingWordPort0 = 68;
constexpr uint32_t kTimingWordOthers = 64;
constexpr uint32_t kRtc3FlagsWord = 144;  // one for all ports, a bit each
constexpr uint32_t kPortBlockBase = 7168;
constexpr uint32_t kPortBlockStride = 256;
constexpr uint32_t kBlockEnable = 128;      // u32 = 1 once the table is programmed
constexpr uint32_t kBlockStartTime = 160;   // u64
constexpr uint32_t kBlockFrameCount = 176;  // u16
constexpr uint32_t kBlockStartFlag = 180;   // u32
constexpr uint32_t kBlockWord = 184;        // u32
// The IR frame table fills the block up to its first field: 16 entries of 8 bytes.
constexpr uint32_t kIrTableEntries = kBlockEnable / 8;
constexpr uint32_t kIrEntrySize = 16;

bool Fits(uint32_t cbArea, uint64_t offset, uint32_t width)
{
    return offset + width <= cbArea;
}

// A typed location of the area, null where the area ends before it.
template <typename T>
T* At(uint8_t* area, uint32_t cbArea, uint64_t offset)
{
    return Fits(cbArea, offset, sizeof(T)) ? reinterpret_cast<T*>(area + offset) : nullptr;
}
}  // namespace

uint8_t* CQvPnComponent::MapAreaObject(CHostRef<IDataArea>& ref, uint32_t* pSize, uint32_t fixedSize)
{
    *pSize = 0;
    uint32_t cb = fixedSize;
    if (!fixedSize && QvFailed(ref.p->GetAreaSize(0, &cb))) return nullptr;
    void* p = nullptr;
    if (QvFailed(ref.p->MapArea(cb, 0, 0, &p)) || !p) return nullptr;
    *pSize = cb;
    return static_cast<uint8_t*>(p);
}

void CQvPnComponent::UnmapAreaObject(CHostRef<IDataArea>& ref, uint8_t*& pArea, uint32_t& cbArea)
{
    if (pArea && ref.p) ref.p->UnmapArea(pArea);
    pArea = nullptr;
    cbArea = 0;
}

QvResult CQvPnComponent::MapHardwareAreas()
{
    if (m_LedArea.dwObjectId) {
        QvResult r = FetchHostRef(m_LedArea, qv::IID_IDataArea);
        if (QvFailed(r)) return r;
        m_pLedArea = MapAreaObject(m_LedArea, &m_cbLedArea);
    }
    if (m_MiiArea.dwObjectId) {
        QvResult r = FetchHostRef(m_MiiArea, qv::IID_IDataArea);
        if (QvFailed(r)) return r;
        m_pMiiArea = MapAreaObject(m_MiiArea, &m_cbMiiArea);
        // The record's place comes from the area: it must lie inside it.
        if (m_pMiiArea && Fits(m_cbMiiArea, kMiiRecordOffset, 4)) {
            const uint32_t offset = LoadLe32(m_pMiiArea + kMiiRecordOffset);
            if (Fits(m_cbMiiArea, offset, kMiiRecordSize)) m_pMiiRecord = m_pMiiArea + offset;
        }
    }
    if (m_HardwareIdArea.dwObjectId) {
        QvResult r = FetchHostRef(m_HardwareIdArea, qv::IID_IDataArea);
        if (QvFailed(r)) return r;
        m_pHardwareIdArea = MapAreaObject(m_HardwareIdArea, &m_cbHardwareIdArea);
        if (m_pHardwareIdArea && Fits(m_cbHardwareIdArea, kHardwareIdWord, 4))
            m_Stack.m_dwHardwareId = LoadLe32(m_pHardwareIdArea + kHardwareIdWord);
        m_Stack.m_nLedTimeUs = 0;
        if (m_pLedArea && !m_LinkedObject.dwObjectId) {
            if (Fits(m_cbLedArea, kLedControlWord, 2))
                StoreLe16(m_pLedArea + kLedControlWord, LoadLe16(m_pLedArea + kLedControlWord) | kLedPortBits);
            SetPortLedsOff();
        }
    }
    if (m_TimerArea.dwObjectId) {
        QvResult r = FetchHostRef(m_TimerArea, qv::IID_IDataArea);
        if (QvFailed(r)) return r;
        m_pTimerArea = MapAreaObject(m_TimerArea, &m_cbTimerArea, kTimerAreaSize);
    }
    if (m_DeviceImageArea.dwObjectId) {
        QvResult r = FetchHostRef(m_DeviceImageArea, qv::IID_IDataArea);
        if (QvFailed(r)) return r;
        m_pDeviceImageArea = MapAreaObject(m_DeviceImageArea, &m_cbDeviceImageArea);
        if (m_pDeviceImageArea) BindDeviceImagePorts();
    }
    return 0;
}

void CQvPnComponent::UnmapHardwareAreas(bool stopTimer)
{
    UnmapAreaObject(m_LedArea, m_pLedArea, m_cbLedArea);
    UnmapAreaObject(m_MiiArea, m_pMiiArea, m_cbMiiArea);
    m_pMiiRecord = nullptr;
    UnmapAreaObject(m_HardwareIdArea, m_pHardwareIdArea, m_cbHardwareIdArea);
    ClearDeviceImagePointers();
    UnmapAreaObject(m_DeviceImageArea, m_pDeviceImageArea, m_cbDeviceImageArea);
    if (stopTimer && m_pTimerArea && Fits(m_cbTimerArea, kTimerAreaWord, 8))
        StoreLe64(m_pTimerArea + kTimerAreaWord, LoadLe64(m_pTimerArea + kTimerAreaWord) & ~kTimerAreaRunning);
    UnmapAreaObject(m_TimerArea, m_pTimerArea, m_cbTimerArea);
}

void CQvPnComponent::ClearDeviceImagePointers()
{
    for (auto& word : m_apDeviceImageWords) word = nullptr;
    for (auto& word : m_Stack.m_apImageStatusWords) word = nullptr;
    for (CPnAdapterPort* port : m_apAdapterPorts)
        if (port) port->Port().ClearDeviceImagePointers();
}

void CQvPnComponent::BindDeviceImagePorts()
{
    uint8_t* area = m_pDeviceImageArea;
    const uint32_t cb = m_cbDeviceImageArea;
    const bool full = (m_Stack.m_dwModeFlags & kPnModeFullImageLayout) || m_wAdapterKind == kAdapterKindFullLayout;
    if (full) {
        for (uint32_t w = 0; w < 4; ++w)
            m_apDeviceImageWords[w] =
                Fits(cb, kStackImageWords[w], 2) ? reinterpret_cast<uint16_t*>(area + kStackImageWords[w]) : nullptr;
        for (uint32_t w = 0; w < 4; ++w) m_Stack.m_apImageStatusWords[w] = m_apDeviceImageWords[w];
    }
    for (uint32_t i = 0; i < kMaxAdapterPorts; ++i) {
        CPnAdapterPort* port = m_apAdapterPorts[i];
        if (!port) continue;
        CPnPortEx& p = port->Port();
        const uint64_t image = kPortImageBase + uint64_t(kPortImageStride) * i;
        p.m_pDeviceImage = Fits(cb, image, kPortImageStride) ? area + image : nullptr;
        if (!full) continue;
        const bool port0 = i == 0;
        p.m_pImageRxDelay = At<uint32_t>(area, cb, kPortRxDelayBase + uint64_t(kPortRxDelayStride) * i);
        p.m_pImageRunWord = At<uint16_t>(area, cb, kPortStatusWord + 2ull * i);
        p.m_pHostRxDelay = At<uint32_t>(area, cb, port0 ? kHostRxDelayPort0 : kHostRxDelayOthers);
        p.m_pImageTimingWord = At<uint32_t>(area, cb, port0 ? kTimingWordPort0 : kTimingWordOthers);
        p.m_pImageRtc3Flags = At<uint32_t>(area, cb, kRtc3FlagsWord);
        const uint64_t block = kPortBlockBase + uint64_t(kPortBlockStride) * i;
        p.m_pImagePhaseTable = Fits(cb, block, kBlockEnable) ? reinterpret_cast<uint32_t*>(area + block) : nullptr;
        p.m_pImageTableEnable = At<uint32_t>(area, cb, block + kBlockEnable);
        p.m_pImageStartTime = At<uint64_t>(area, cb, block + kBlockStartTime);
        p.m_pImagePhaseCount = At<uint16_t>(area, cb, block + kBlockFrameCount);
        p.m_pImageStartFlag = At<uint32_t>(area, cb, block + kBlockStartFlag);
        p.m_pImageBlockWord = At<uint32_t>(area, cb, block + kBlockWord);
        // The port's IR data as the parameter file gave it (PDIRData of the last run).
        pnfile::IrBlock ir;
        pnfile::CapturePortIr(p, ir);
        uint8_t irBytes[pnfile::kMaxIrBlockSize];
        ProgramIrFrameTable(area, cb, i, irBytes, pnfile::EncodeIr(ir, irBytes, sizeof irBytes),
                            m_Stack.m_wSendClockFactor);
    }
}

// IR block: 16 bytes A, u16 c, c entries X and c entries Y of 16 bytes, two 16-byte blocks, u16 d,
// d u16 entries P and d u16 entries Q (little endian). Answers the number of table entries written.
uint32_t CQvPnComponent::ProgramIrFrameTable(uint8_t* area, uint32_t cbArea, uint32_t port, const uint8_t* ir,
                                             uint32_t cbIr, uint16_t sendClockFactor)
{
    const uint64_t block = kPortBlockBase + uint64_t(kPortBlockStride) * port;
    uint32_t written = 0;
    CBoundedReader r(ir, cbIr);
    const uint8_t* a = r.Take(kIrEntrySize);
    uint16_t c = 0, d = 0;
    r.Le16(c);
    const uint8_t* x = r.Take(size_t(c) * kIrEntrySize);
    const uint8_t* y = r.Take(size_t(c) * kIrEntrySize);
    r.Skip(2 * kIrEntrySize);
    r.Le16(d);
    const uint8_t* pp = r.Take(size_t(d) * 2);
    const uint8_t* qq = r.Take(size_t(d) * 2);
    if (!r.Failed() && d) {
        const uint32_t phase = irphase::CycleWord(sendClockFactor, LoadLe32(a + 12));
        // The table ends where the block's fields begin, and with the area.
        const uint32_t n = d < kIrTableEntries ? d : kIrTableEntries;
        for (uint32_t j = 0; j < n; ++j) {
            const uint64_t entry = block + 8ull * j;
            if (!Fits(cbArea, entry, 8)) break;
            const uint32_t kq = (LoadLe16(qq + 2 * j) >> 8) & 0xF;
            const uint32_t kp = (LoadLe16(pp + 2 * j) >> 8) & 0xF;
            const uint32_t m = irphase::FrameWord(kq < c, kq < c ? LoadLe32(y + kIrEntrySize * kq + 8) : 0, kp < c,
                                                  kp < c ? LoadLe32(x + kIrEntrySize * kp + 8) : 0);
            StoreLe32(area + entry, m);
            if (sendClockFactor) StoreLe32(area + entry + 4, phase);
            ++written;
        }
        if (written && Fits(cbArea, block + kBlockFrameCount, 2))
            StoreLe16(area + block + kBlockFrameCount, uint16_t(written));
    }
    if (Fits(cbArea, block + kBlockEnable, 4)) StoreLe32(area + block + kBlockEnable, 1);
    const uint64_t status = kPortStatusWord + 2ull * port;
    if (Fits(cbArea, status, 2)) StoreLe16(area + status, 0xFFFF);
    return written;
}
