/*
 * Assembles one log message in memory: a header with little-endian fields, then data appended
 * piece by piece. Three pointers mark the start, the write position and the end of the data area,
 * which begins inline and can move to a heap block. Header fields are written to the inline array
 * even after that move, so MoveHeaderToFront must run after the last header change and before
 * header and data are used as one run of bytes.
 */
#include "framework/LogMessage.h"
#include <cstring>
#include <new>
#include "framework/ByteOrder.h"

CLogMessage::CLogMessage()
{
    Reset(0);
}

CLogMessage::~CLogMessage()
{
    delete[] m_pHeap;
}

void CLogMessage::Reset(uint32_t flags)
{
    delete[] m_pHeap;
    m_pHeap = nullptr;
    std::memset(m_abInline, 0, sizeof m_abInline);
    m_pData = m_abInline + kLogHeaderSize;
    m_pWrite = m_pData;
    m_pEnd = m_pData + kInlineSize;
    StoreLe32(m_abInline + kLogHdrFlags, flags);
}

bool CLogMessage::UseHeapBlock(uint32_t cbData)
{
    uint8_t* block = new (std::nothrow) uint8_t[kLogHeaderSize + size_t(cbData)];
    if (!block) return false;
    std::memset(block, 0, kLogHeaderSize + size_t(cbData));
    const uint32_t used = uint32_t(m_pWrite - m_pData);
    if (used) std::memcpy(block + kLogHeaderSize, m_pData, used < cbData ? used : cbData);
    // The old block goes only after the copy, since m_pData may still point into it.
    delete[] m_pHeap;
    m_pHeap = block;
    m_pData = block + kLogHeaderSize;
    m_pWrite = m_pData + (used < cbData ? used : cbData);
    m_pEnd = m_pData + cbData;
    SetDataLength(uint32_t(m_pWrite - m_pData));
    return true;
}

uint32_t CLogMessage::Room() const
{
    const auto free = m_pEnd - m_pWrite;
    // An empty inline area of 255 bytes offers 254; the last byte keeps the 0 from the clearing,
    // which GetTotalLength counts.
    return free > 0 ? uint32_t(free - 1) : 0;
}

bool CLogMessage::Append(const void* p, uint32_t cb)
{
    if (cb > Room()) return false;
    if (cb) std::memcpy(m_pWrite, p, cb);
    m_pWrite += cb;
    SetDataLength(uint32_t(m_pWrite - m_pData));
    return true;
}

void CLogMessage::SetDataLength(uint32_t cb)
{
    StoreLe32(m_abInline + kLogHdrDataLength, cb);
}

uint32_t CLogMessage::GetDataLength() const
{
    return LoadLe32(m_abInline + kLogHdrDataLength);
}

uint32_t CLogMessage::GetFlags() const
{
    return LoadLe32(m_abInline + kLogHdrFlags);
}

bool CLogMessage::SetSourceName(const char* name)
{
    std::memset(m_abInline + kLogHdrSourceName, 0, kLogSourceNameSize);
    if (!name) return false;
    // Looking one character past the field size tells a name that just fits from a longer one. A
    // name that fills the field has no closing NUL there.
    const size_t n = strnlen(name, kLogSourceNameSize + 1);
    if (n > kLogSourceNameSize) return false;
    std::memcpy(m_abInline + kLogHdrSourceName, name, n);
    return true;
}

void CLogMessage::SetTimestamp(uint64_t time)
{
    StoreLe64(m_abInline + kLogHdrTimestamp, time);
}

uint8_t* CLogMessage::MoveHeaderToFront()
{
    if (!m_pHeap) return m_abInline;
    std::memcpy(m_pHeap, m_abInline, kLogHeaderSize);
    return m_pHeap;
}

uint32_t CLogMessage::GetTotalLength() const
{
    return kLogHeaderSize + GetDataLength() + 1;
}
