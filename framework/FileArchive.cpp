// File archive: the buffer, its refill from and write-out to the host's file stream.
#include "framework/FileArchive.h"
#include <algorithm>
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"

namespace {
// A read that fails with ZEM code 0 still counts as a read.
constexpr QvResult kStreamFailureWithoutCode = qv::kZemFacility;

// The buffers come from the OS heap directly, so an allocation failure can be tested.
uint8_t* AllocBuffer(uint32_t cb)
{
    return cb ? static_cast<uint8_t*>(QvMemAllocate(cb, reinterpret_cast<const void*>(&AllocBuffer), __LINE__))
              : nullptr;
}
void FreeBuffer(uint8_t* p)
{
    if (p) QvMemFree(p, reinterpret_cast<const void*>(&AllocBuffer), __LINE__);
}
}  // namespace

CFileArchive::CFileArchive(IFileStream* stream, uint32_t fileHandle, uint32_t mode, uint32_t bufferSize)
    : CBinaryArchive(mode), m_pStream(stream), m_dwFileHandle(fileHandle)
{
    m_pBuffer = AllocBuffer(bufferSize);
    // The size is taken over only with a real buffer. A bufferSize of 0 ends like a failed
    // allocation, because AllocBuffer returns null for it, and leaves ZEMERR_NOMEMORY.
    if (m_pBuffer) m_cbBuffer = bufferSize;
    m_pStart = m_pBuffer;
    m_pEnd = m_pStart + m_cbBuffer;
    m_pCursor = ResetPosition();
    if (!m_pBuffer) m_dwError = qv::ZEMERR_NOMEMORY;
    if (m_pStream) m_pStream->AddRef();
}

CFileArchive::~CFileArchive()
{
    // Pending bytes go out only while no error stands. After a Flush the cursor equals m_pStart,
    // so nothing is written twice. This must come before the buffer is freed and the stream
    // released.
    if (IsStoring() && !(m_dwMode & kModeNoWriteOut) && !m_dwError && m_pCursor != m_pStart && m_pStream)
        m_dwError = qv::ResultToZem(m_pStream->Write(m_dwFileHandle, m_pStart, GetUsed()));
    FreeBuffer(m_pBuffer);
    if (m_pStream) m_pStream->Release();
}

void CFileArchive::Flush()
{
    if (m_dwError) return;
    if (m_pCursor != m_pStart) {
        m_dwError =
            m_pStream ? qv::ResultToZem(m_pStream->Write(m_dwFileHandle, m_pStart, GetUsed())) : qv::ZEMERR_INTERNAL;
    }
    // The cursor goes back even when the write failed, and a recorded error makes later calls
    // return at the top.
    m_pCursor = m_pStart;
}

void CFileArchive::Fill()
{
    if (!m_pBuffer) {
        if (!m_dwError) m_dwError = qv::ZEMERR_NOMEMORY;
        return;
    }
    // With a 16-byte buffer and 4 bytes unread, those 4 move to offset 0 and up to 12 more are
    // read behind them. The two ranges can overlap, hence memmove.
    const uint32_t rest = Unread();
    std::memmove(m_pStart, m_pCursor, rest);
    m_pCursor = m_pStart;
    m_pEnd = m_pStart + rest;
    uint32_t count = m_cbBuffer - rest;
    if (!count || !m_pStream) {
        if (!m_dwError) m_dwError = qv::ZEMERR_NOTFOUND;
        return;
    }
    const QvResult r = m_pStream->Read(m_dwFileHandle, m_pEnd, &count);
    if (QvFailed(r) && r != kStreamFailureWithoutCode) {
        m_dwError = qv::ResultToZem(r);
        return;
    }
    count = std::min(count, m_cbBuffer - rest);  // a stream that claims more than it was given room for
    // Receiving at least one byte clears an earlier error; receiving none counts as the end of the
    // data.
    m_dwError = count ? 0 : qv::ZEMERR_NOTFOUND;
    m_pEnd += count;
}

bool CFileArchive::Reserve(uint32_t n)
{
    if (n <= m_cbBuffer) return true;
    if (!IsLoading()) return false;
    uint8_t* buffer = AllocBuffer(n);
    if (!buffer) return false;
    const uint32_t rest = Unread();
    // The unread rest goes to the end of the new buffer, so that m_pEnd still marks the end of
    // valid data. Growing from 16 to 64 bytes with 4 unread puts them at offsets 60 to 63; the
    // next Fill moves them to the front.
    std::memcpy(buffer + n - rest, m_pCursor, rest);
    FreeBuffer(m_pBuffer);
    m_pBuffer = m_pStart = buffer;
    m_cbBuffer = n;
    m_pEnd = m_pStart + n;
    m_pCursor = m_pEnd - rest;
    return true;
}

bool CFileArchive::Require(uint32_t n)
{
    if (!IsLoading() || !Reserve(n)) return false;
    // Bytes already buffered satisfy the request even while an error stands; only the refill is
    // held back.
    if (Unread() < n && !m_dwError) Fill();
    return Unread() >= n;
}

const uint8_t* CFileArchive::ReadInPlace(uint32_t n)
{
    if (!Require(n)) return nullptr;
    const uint8_t* p = m_pCursor;
    m_pCursor += n;
    return p;
}

bool CFileArchive::Peek(void* destination, uint32_t n)
{
    // Unlike Require, this does not grow the buffer, so n is limited to its present size.
    if (n > m_cbBuffer) return false;
    if (Unread() < n && !m_dwError) Fill();
    if (Unread() < n) return false;
    std::memcpy(destination, m_pCursor, n);
    return true;
}
