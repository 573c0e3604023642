// The runtime-state stream's fields, little-endian and packed, in one of its modes: sized, saved,
// loaded, compared, listed as JSON, or checked (read and validated without touching anything).
#pragma once
#include <cstdint>

class CJsonLibWriter;

enum StateMode : uint32_t {
    kStateSize = 0,
    kStateSave = 1,
    kStateLoad = 2,
    kStateCompare = 3,
    kStateDump = 4,
    kStateCheck = 5,
};

class CStateStream {
public:
    // size: the u32 of bytes free or unread (added to when sizing); cursor: the stream position.
    CStateStream(uint32_t mode, uint32_t* pSize, uint8_t* cursor, uint64_t base, CJsonLibWriter* pWriter)
        : m_mode(mode), m_pSize(pSize), m_at(cursor), m_base(base), m_pWriter(pWriter)
    {
    }

    uint32_t Mode() const { return m_mode; }
    // Modes that take their values from the stream.
    bool Reads() const { return m_mode == kStateLoad || m_mode == kStateCheck || m_mode == kStateCompare; }
    bool Loads() const { return m_mode == kStateLoad; }
    CJsonLibWriter* Writer() const { return m_mode == kStateDump ? m_pWriter : nullptr; }
    // A field of width 1, 4 or 8: v is the live value; reading modes put the stream's value in it
    // (compare: a difference fails with 0x98110706). False once the stream failed.
    bool Field(const char* name, uint64_t& v, uint32_t width);
    template <class T> bool Field(const char* name, T& live, uint32_t width = sizeof(T))
    {
        uint64_t v = uint64_t(live);
        if (!Field(name, v, width)) return false;
        if (Loads()) live = T(v);
        return true;
    }
    // Bytes of a known length: live (null: none) saved or compared; reading modes hand back where the
    // stream's bytes lie.
    bool Bytes(const char* name, const uint8_t* live, uint32_t length, const uint8_t** ppRead);
    bool Fail(uint32_t code)
    {
        if (!m_result) m_result = code;
        return false;
    }
    uint32_t Result() const { return m_result; }
    uint64_t Position() const { return m_base + m_pos; }
    uint64_t Consumed() const { return m_pos; }
    uint32_t Left() const { return *m_pSize; }

private:
    bool Take(uint32_t width);
    void StartDumpField(CJsonLibWriter& w, const char* name, uint32_t width) const;

    uint32_t m_mode;
    uint32_t* m_pSize;
    uint8_t* m_at;
    uint64_t m_base;
    uint64_t m_pos = 0;
    CJsonLibWriter* m_pWriter;
    uint32_t m_result = 0;
};

// One record of the dump: its stream offset and its fields' values (nothing outside a dump).
void StartStateRecord(CStateStream& s);
void EndStateRecord(CStateStream& s);
