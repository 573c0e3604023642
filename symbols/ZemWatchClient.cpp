/*
 * Collects the samples of one client's watches in a notification message and sends it through the
 * server. Update opens a time stamp, RunPass lets the watches write behind it, and EndPass counts
 * the stamp and sends when a send is due; Flush sends earlier when a sample no longer fits. They
 * share m_pBuffer, m_cbStampAt and m_cbPos: stamps before m_cbStampAt are complete, and the
 * current one reaches up to m_cbPos. Complete stamps can wait in the buffer over several Update
 * calls. Each send gives the buffer away, so m_pBuffer is null when no new one could be had.
 */
#include "symbols/ZemWatchClient.h"
#include <cstring>
#include <new>
#include "framework/ByteOrder.h"
#include "framework/HuxAddress.h"
#include "framework/LogPrintf.h"
#include "framework/LogWire.h"
#include "platform/ResultCodes.h"
#include "platform/TimeStampConverter.h"
#include "symbols/ZemWatchArray.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/PlcCallGuard.h"

namespace {

constexpr uint32_t kBufferSpare = 61;   // header, stream length and 21 spare bytes
// Stamp count (4), one stamp head (12), one sample head (8) and 1 spare byte, so a sample of the
// full watch size fits an empty stream: for 100 bytes, 4 + 12 + 8 + 100 = 124 of 125.
constexpr uint32_t kStreamSpare = 25;   // m_cbNoteBufSize over the watch size
constexpr uint32_t kAlignMaxDelay = 5000000;

uint32_t Gcd(uint32_t a, uint32_t b)
{
    while (b) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The next multiple of m at or above t: t = 10, m = 4 gives 13 - 1 = 12, and 12 stays 12. m must
// not be 0.
uint64_t RoundUp(uint64_t t, uint64_t m)
{
    return t + m - 1 - ((t + m - 1) % m);
}

} // namespace

CZemWatchClient::CZemWatchClient(const HuxAddr& address, CZemWatchServerR0* server, uint32_t watchSize,
                                 uint32_t redundancyAddr)
    : m_huxClientAddr(address), m_pServer(server), m_cbWatchSize(watchSize),
      m_cbNoteBufSize(uint64_t(watchSize) + kStreamSpare), m_currentRedundancyAddr(redundancyAddr)
{
    OsInitializeSpinLockEx(&m_lock, false);
    m_pWatches = new (std::nothrow) CZemWatchArray();
    NewBuffer();
}

CZemWatchClient::~CZemWatchClient()
{
    if (m_pWatches) {
        // Destroying an entry frees only its compare copy, so the symbol handles are given back
        // first.
        for (int32_t i = 0; i < m_pWatches->GetCount(); ++i) m_pWatches->At(i)->ReleaseSymbolHandle();
        delete m_pWatches;
    }
    if (m_pBuffer) m_pServer->FreeBuffer(m_pBuffer);
    OsDeleteSpinLockEx(&m_lock, false);
    SetTimeConverter(nullptr, 0);
}

bool CZemWatchClient::NewBuffer()
{
    // Added in 64 bits, since a watch size near 4 GB would wrap to a tiny buffer in 32.
    const uint64_t size = m_cbWatchSize + kBufferSpare;
    if (size > UINT32_MAX) return false;
    auto* b = static_cast<uint8_t*>(m_pServer->AllocBuffer(uint32_t(size)));
    if (!b) return false;
    std::memset(b, 0, size_t(size));
    auto* h = reinterpret_cast<HuxHeader*>(b);
    h->targetNetId = m_huxClientAddr.netId;
    h->targetPort = m_huxClientAddr.port;
    HuxAddr own{};
    m_pServer->GetOwnHuxAddress(&own);
    HuxNetIdSetSubIndex(own.netId, int32_t(m_currentRedundancyAddr));
    h->sourceNetId = own.netId;
    h->sourcePort = own.port;
    h->cmdId = ZemCmdDeviceNotification;
    h->stateFlags = HUX_STATE_ZEMCMD;
    h->cbData = uint32_t(m_cbNoteBufSize + 4);
    StoreLe32(b + kHuxHeaderSize, uint32_t(m_cbNoteBufSize));
    m_pBuffer = b;
    // Offset 4 lies behind the stamp count, which is 0 in the zeroed buffer.
    m_cbStampAt = m_cbPos = 4;
    return true;
}

void CZemWatchClient::SetTimeConverter(ITimeStampConverter* converter, uint32_t timeBase)
{
    if (!timeBase) converter = nullptr;
    // AddRef comes before Release, so setting the converter already held cannot drop its last
    // reference in between.
    if (converter) converter->AddRef();
    if (m_pConverter) m_pConverter->Release();
    m_pConverter = converter;
    m_nTimeBase = timeBase;
}

int32_t CZemWatchClient::GetWatchCount() const
{
    return m_pWatches ? m_pWatches->GetCount() : 0;
}

CZemWatchEntry* CZemWatchClient::WatchToSend()
{
    return m_nIndexToSend >= 0 ? m_pWatches->At(m_nIndexToSend) : nullptr;
}

uint32_t CZemWatchClient::FitSample(uint32_t length)
{
    if (!length) return qv::ZEMERR_NOTIFYSIZE;
    if (length <= m_cbWatchSize) return 0;
    // Sizes in 64 bits: length + 61 wraps in 32.
    const uint64_t size = uint64_t(length) + kBufferSpare;
    if (size > UINT32_MAX || m_cbPos > uint64_t(length) + kStreamSpare) return qv::ZEMERR_NOTIFYSIZE;
    auto* b = static_cast<uint8_t*>(m_pServer->AllocBuffer(uint32_t(size)));
    if (!b) return qv::ZEMERR_NOTIFYSIZE;
    std::memset(b, 0, size_t(size));
    if (m_pBuffer) {
        // The collected bytes keep their offsets, so m_cbStampAt and m_cbPos stay valid in the
        // larger buffer.
        std::memcpy(b, m_pBuffer, kZemNotifyStreamOffset + size_t(m_cbPos));
        m_pServer->FreeBuffer(m_pBuffer);
    }
    m_pBuffer = b;
    m_cbWatchSize = length;
    m_cbNoteBufSize = uint64_t(length) + kStreamSpare;
    reinterpret_cast<HuxHeader*>(b)->cbData = uint32_t(m_cbNoteBufSize + 4);
    StoreLe32(b + kHuxHeaderSize, uint32_t(m_cbNoteBufSize));
    return 0;
}

uint32_t CZemWatchClient::AddWatch(int32_t handle, uint32_t invokeId, uint32_t group, uint32_t offset,
                                   const uint8_t* attrib, uint32_t dynHandle)
{
    const int32_t n = m_pWatches->GetCount();
    if (n == INT32_MAX || !m_pWatches->Resize(n + 1)) return qv::ZEMERR_NOMEMORY;
    CZemWatchEntry* w = m_pWatches->At(n);
    if (uint32_t r = w->Init(handle, invokeId, group, offset, attrib, m_pServer, this, dynHandle)) {
        // RemoveAt does not release a symbol handle, so this has to come first.
        w->ReleaseSymbolHandle();
        m_pWatches->RemoveAt(n);
        return r;
    }
    if (CZemWatchEntry::IsCyclicMode(w->m_zemTransMode)) {
        const uint32_t m = w->GetMaxDelay();
        for (int32_t i = 0; i < n; ++i) {
            CZemWatchEntry* o = m_pWatches->At(i);
            // The first watch with the same maximum delay lends its times, so that both count from
            // the same start.
            if (o->GetMaxDelay() == m) {
                w->SetStartTime(o->GetStartTime());
                w->SetLastTime(o->GetLastTime());
                return 0;
            }
        }
        // Without such a watch the times move up to a multiple of the delay: 123456 with a delay
        // of 10000 becomes 130000.
        if (m_pServer->IsCycleAlignmentEnabled() && m >= 1 && m <= kAlignMaxDelay) {
            w->SetStartTime(RoundUp(w->GetStartTime(), m));
            w->SetLastTime(RoundUp(w->GetLastTime(), m));
        }
    }
    return 0;
}

bool CZemWatchClient::DeleteWatch(int32_t handle)
{
    for (int32_t i = 0; i < m_pWatches->GetCount(); ++i) {
        CZemWatchEntry* w = m_pWatches->At(i);
        if (w->GetHandle() != handle) continue;
        w->ReleaseSymbolHandle();
        RemoveWatchAt(i);
        return true;
    }
    return false;
}

void CZemWatchClient::RemoveWatchAt(int32_t index)
{
    m_pWatches->RemoveAt(index);
    // An index behind the removed watch follows its watch down: 5 becomes 4 when 2 goes.
    if (m_nIndexToSend == index) m_nIndexToSend = -1;
    else if (m_nIndexToSend > index) --m_nIndexToSend;
}

// Writes at m_cbStampAt, so a stamp that got no samples is overwritten by the next one.
void CZemWatchClient::StartStamp(uint64_t stamp)
{
    StoreLe64(Stream() + m_cbStampAt, stamp);
    StoreLe32(Stream() + m_cbStampAt + 8, 0);
    m_cbPos = m_cbStampAt + kZemNotifyStampHead;
}

bool CZemWatchClient::Send(uint32_t used, uint32_t invokeId)
{
    auto* h = reinterpret_cast<HuxHeader*>(m_pBuffer);
    h->invokeId = invokeId;
    // Counts the stream-length word too: 124 stream bytes give 128.
    h->cbData = used + 4;
    h->errorCode = 0;
    StoreLe32(m_pBuffer + kHuxHeaderSize, used);
    // Given up before the call, so nothing that runs during the send can reach the buffer through
    // this client.
    m_pBuffer = nullptr;
    m_pServer->SendHuxMessage(h);
    return NewBuffer();
}

bool CZemWatchClient::Flush(uint64_t stamp)
{
    uint32_t stamps = LoadLe32(Stream());
    uint32_t used = m_cbStampAt;
    // The current stamp goes out only if it has samples; otherwise the message ends where it
    // starts.
    if (LoadLe32(Stream() + m_cbStampAt + 8)) {
        ++stamps;
        used = m_cbPos;
    }
    if (!stamps) return true;
    StoreLe32(Stream(), stamps);
    // Early messages of a cycle get the ids 0, 1, 2 and so on; the closing one in EndPass takes
    // the next number.
    if (!Send(used, m_nSendCounter++)) return false;
    StartStamp(stamp);
    return true;
}

void CZemWatchClient::RunPass(uint64_t time, uint64_t stamp, uint32_t k, uint32_t L, Pass& pass)
{
    bool flushed = false;
    // A send can leave the client without a buffer or marked for removal, so both are checked
    // before each watch. The index stays put after a flush, to try the same watch again, and after
    // a removal, which moves the next watch to i.
    for (int32_t i = 0; i < m_pWatches->GetCount() && m_pBuffer && !m_bRemove;) {
        CZemWatchEntry* w = m_pWatches->At(i);
        const uint32_t n = w->GetLength();
        if (!n) {
            ++i;
            continue;
        }
        if (const uint32_t f = w->GetOversamplingFactor()) {
            // 4 and 6 give 4 / 2 * 6 = 12. A result above 32 bits is held at UINT32_MAX.
            const uint64_t lcm = uint64_t(pass.lcm) / Gcd(pass.lcm, f) * f;
            pass.lcm = lcm > UINT32_MAX ? UINT32_MAX : uint32_t(lcm);
        }
        // In a 125-byte stream with m_cbPos at 64, a 60-byte sample needs 64 + 8 + 60 = 132 and
        // forces a flush.
        if (uint64_t(m_cbPos) + kZemNotifySampleHead + n > m_cbNoteBufSize) {
            // One flush per watch: a sample that cannot fit an empty buffer is skipped.
            if (flushed) {
                flushed = false;
                ++i;
                continue;
            }
            flushed = true;
            if (!Flush(stamp)) return;
            continue;
        }
        flushed = false;
        uint32_t length = n;
        uint8_t* at = Stream() + m_cbPos;
        const uint32_t raises = PlcGuardRaiseCount();
        const uint32_t r = w->SampleOversampling(time, &length, at + kZemNotifySampleHead, k, L);
        if (PlcGuardRaiseCount() != raises) {
            // PLC code the sampling called raised an exception: nothing of this sample counts, the
            // watch stays, and the first such exception of the client is logged.
            if (!m_bExceptionLogged) {
                m_bExceptionLogged = 1;
                if (CLogSource* source = m_pServer->GetLogSource())
                    LogPrintf(source, kLogLevelError,
                              "CZemWatchClient::Update Exception while updating watch with notification handle 0x%X",
                              uint32_t(w->GetHandle()));
            }
            ++i;
            continue;
        }
        pass.last = r;
        if (r) pass.flags |= r & kZemSampleSend;
        if ((r & kZemSampleSend) && m_nIndexToSend < 0) m_nIndexToSend = i;
        if (r & kZemSampleWritten) {
            // Only n bytes were checked to fit, so a longer reported length is cut.
            if (length > n) length = n;
            StoreLe32(at, uint32_t(w->GetHandle()));
            StoreLe32(at + 4, length);
            uint8_t* count = Stream() + m_cbStampAt + 8;
            StoreLe32(count, LoadLe32(count) + 1);
            m_cbPos += kZemNotifySampleHead + length;
            pass.wrote = true;
        }
        // A nonzero result with length 0 is a failed read. If the written bit was set, the message
        // already holds an empty sample under this handle; the watch itself ends here.
        if (r && !length) {
            w->ReleaseSymbolHandle();
            RemoveWatchAt(i);
            pass.removed = true;
            continue;
        }
        ++i;
    }
}

void CZemWatchClient::EndPass(Pass& pass)
{
    if (!m_pBuffer || m_bRemove) return;
    if (LoadLe32(Stream() + m_cbStampAt + 8)) {
        StoreLe32(Stream(), LoadLe32(Stream()) + 1);
        m_cbStampAt = m_cbPos;
        // With 12 bytes or fewer left no further stamp could take a sample. Sending now also keeps
        // room for the head that StartStamp writes unchecked.
        if (m_cbNoteBufSize - m_cbPos <= kZemNotifyStampHead) pass.flags |= kZemSampleSend;
    }
    if ((pass.flags & kZemSampleSend) && LoadLe32(Stream())) {
        const uint32_t id = m_nSendCounter;
        m_nSendCounter = 0;
        Send(m_cbStampAt, id);
        pass.flags &= ~kZemSampleSend;
    }
}

uint32_t CZemWatchClient::Update(uint64_t time)
{
    // Without a buffer (none could be had after a send) the samples of this cycle are skipped.
    if (!m_pBuffer && !NewBuffer()) return 0;
    m_bInUpdate = true;
    uint64_t stamp = time;
    // Only the stamp in the message is converted; the watches are sampled with the unconverted
    // time.
    if (m_pConverter) m_pConverter->ConvertTime(m_nTimeBase, &stamp);
    m_nIndexToSend = -1;
    m_nSendCounter = 0;
    StartStamp(stamp);
    Pass pass;
    RunPass(time, stamp, 0, 1, pass);
    EndPass(pass);
    bool wrote = pass.wrote, removed = pass.removed;
    const uint32_t ticks = m_pServer->GetOversamplingTicks();
    const uint32_t L = pass.lcm;
    // The first pass was sub-cycle 0. With L = 4 and 10000 ticks the others follow at 2500, 5000
    // and 7500 ticks after it; ticks >= L keeps the step above 0.
    if (pass.last && L >= 2 && ticks >= L) {
        const uint32_t step = ticks / L;
        for (uint32_t k = 1; k < L && m_pBuffer && !m_bRemove; ++k) {
            time += step;
            stamp += step;
            StartStamp(stamp);
            Pass sub;
            // A send still pending is carried into the next sub-cycle.
            sub.flags = pass.flags;
            RunPass(time, stamp, k, L, sub);
            EndPass(sub);
            pass.flags = sub.flags;
            wrote = sub.wrote;
            removed |= sub.removed;
        }
    }
    m_bInUpdate = false;
    // pass.flags holds at most the send bit, which has the same value as kZemUpdateSendPending.
    return (wrote ? kZemUpdateWrote : 0) | pass.flags | (removed ? kZemUpdateRemoved : 0);
}

CZemWatchClientArray::~CZemWatchClientArray()
{
    for (int32_t i = 0; i < GetCount(); ++i) delete At(i);
    Destroy();
}

void CZemWatchClientArray::DeleteAt(int32_t i)
{
    CZemWatchClient* c = At(i);
    if (!c) return;
    // Taken out before the delete, so the list never holds a deleted client.
    RemoveRange(i, 1);
    delete c;
}
