/*
 * Runs one sequence of field calls in every mode of the stream. Field and Bytes first ask Take for
 * room, then write, read, compare or list the value at the cursor, and last move the cursor and
 * position on and take the width off the caller's byte count. Sizing differs: it adds to that
 * count and leaves the cursor alone. The first failure sticks and makes later calls do nothing, so
 * a caller can issue a run of fields and look at the result once.
 */
#include "symbolsvc/StateStream.h"
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbolsvc/JsonLibWriter.h"

namespace {

uint64_t LoadWidth(const uint8_t* p, uint32_t width)
{
    return width == 8 ? LoadLe64(p) : width == 4 ? LoadLe32(p) : width == 2 ? LoadLe16(p) : p[0];
}

void StoreWidth(uint8_t* p, uint64_t v, uint32_t width)
{
    for (uint32_t i = 0; i < width; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Values as the listing shows them: 8 bytes as signed 64-bit, others as signed 32-bit.
void WriteSigned(CJsonLibWriter& w, uint64_t v, uint32_t width)
{
    if (width == 8)
        w.Int64(int64_t(v));
    else if (width == 2)
        w.Int(int16_t(v));
    else if (width == 1)
        w.Int(int8_t(v));
    else
        w.Int(int32_t(v));
}

}  // namespace

// {"name", "size", "offset", then the key of the value.
void CStateStream::StartDumpField(CJsonLibWriter& w, const char* name, uint32_t width) const
{
    w.StartObject();
    JsonKeyString(w, "name", name);
    JsonKeyUint(w, "size", width);
    JsonKeyInt64(w, "offset", int64_t(Position()));
    w.Key("Value");
}

// Sizing fails instead of letting the 32-bit total wrap. The other modes are only tested for room
// here; the bytes are taken off the count after they were handled.
bool CStateStream::Take(uint32_t width)
{
    if (m_result) return false;
    if (m_mode == kStateSize) {
        if (uint64_t(*m_pSize) + width > UINT32_MAX) return Fail(qv::QV_E_INVALIDSIZE);
        *m_pSize += width;
        return true;
    }
    if (*m_pSize < width) return Fail(qv::QV_E_INVALIDSIZE);
    return true;
}

bool CStateStream::Field(const char* name, uint64_t& v, uint32_t width)
{
    if (!Take(width)) return false;
    if (m_mode == kStateSize) return true;
    // Cuts the live value to the field's width: an int32 of -1 arrives sign-extended and must
    // equal the 0xFFFFFFFF read back for width 4. Width 8 is left out because a shift by 64 is
    // undefined.
    if (width < 8) v &= (uint64_t(1) << (8 * width)) - 1;
    if (CJsonLibWriter* w = Writer()) {
        StartDumpField(*w, name, width);
        WriteSigned(*w, v, width);
        w->EndObject();
    } else if (m_mode == kStateSave) {
        StoreWidth(m_at, v, width);
    } else {
        const uint64_t read = LoadWidth(m_at, width);
        if (m_mode == kStateCompare && read != v) return Fail(qv::QV_E_INVALIDDATA);
        v = read;
    }
    m_at += width;
    m_pos += width;
    *m_pSize -= width;
    return true;
}

bool CStateStream::Bytes(const char* name, const uint8_t* live, uint32_t length, const uint8_t** ppRead)
{
    // An empty run leaves no trace in the stream or the dump, and still reports an earlier
    // failure.
    if (!length) return !m_result;
    if (!Take(length)) return false;
    if (m_mode == kStateSize) return true;
    if (CJsonLibWriter* w = Writer()) {
        StartDumpField(*w, name, length);
        if (live && (length == 1 || length == 2 || length == 4 || length == 8))
            WriteSigned(*w, LoadWidth(live, length), length);
        else
            w->String("?");
        w->EndObject();
    } else if (m_mode == kStateSave) {
        std::memcpy(m_at, live, length);
    } else {
        if (m_mode == kStateCompare && (!live || std::memcmp(m_at, live, length))) return Fail(qv::QV_E_INVALIDDATA);
        // Points into the stream's own buffer, so the caller must copy the bytes while that buffer
        // lives.
        if (ppRead) *ppRead = m_at;
    }
    m_at += length;
    m_pos += length;
    *m_pSize -= length;
    return true;
}

void StartStateRecord(CStateStream& s)
{
    if (CJsonLibWriter* w = s.Writer()) {
        w->StartObject();
        JsonKeyInt64(*w, "Offset", int64_t(s.Position()));
        JsonKeyStartArray(*w, "Values");
    }
}

void EndStateRecord(CStateStream& s)
{
    if (CJsonLibWriter* w = s.Writer()) {
        w->EndArray();
        w->EndObject();
    }
}
