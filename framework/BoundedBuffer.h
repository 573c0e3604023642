// Bounded reader and writer over a buffer with its length. A read or write past the end
// fails, sets the sticky error flag and leaves the output untouched; callers turn that
// into the protocol's own answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "framework/ByteOrder.h"

class CBoundedReader {
public:
    CBoundedReader(const void* data, size_t length) : m_p(static_cast<const uint8_t*>(data)), m_cb(data ? length : 0) {}

    size_t Offset() const { return m_pos; }
    size_t Remaining() const { return m_cb - m_pos; }
    size_t Size() const { return m_cb; }
    bool Failed() const { return m_bFailed; }
    const uint8_t* Current() const { return m_p + m_pos; }

    bool Need(size_t n)
    {
        if (m_bFailed || n > Remaining()) {
            m_bFailed = true;
            return false;
        }
        return true;
    }
    bool Skip(size_t n)
    {
        if (!Need(n)) return false;
        m_pos += n;
        return true;
    }
    bool Seek(size_t offset)
    {
        if (m_bFailed || offset > m_cb) {
            m_bFailed = true;
            return false;
        }
        m_pos = offset;
        return true;
    }
    bool Bytes(void* out, size_t n)
    {
        if (!Need(n)) return false;
        std::memcpy(out, m_p + m_pos, n);
        m_pos += n;
        return true;
    }
    // Returns a pointer to n bytes in place (null when they are not there).
    const uint8_t* Take(size_t n)
    {
        if (!Need(n)) return nullptr;
        const uint8_t* p = m_p + m_pos;
        m_pos += n;
        return p;
    }
    // A sub-reader over the next n bytes; the parent moves past them.
    CBoundedReader Sub(size_t n)
    {
        const uint8_t* p = Take(n);
        CBoundedReader r(p, p ? n : 0);
        if (!p) r.m_bFailed = true;
        return r;
    }

    bool U8(uint8_t& v) { return Bytes(&v, 1); }
    bool Be16(uint16_t& v) { return Fixed(v, LoadBe16); }
    bool Be32(uint32_t& v) { return Fixed(v, LoadBe32); }
    bool Be64(uint64_t& v) { return Fixed(v, LoadBe64); }
    bool Le16(uint16_t& v) { return Fixed(v, LoadLe16); }
    bool Le32(uint32_t& v) { return Fixed(v, LoadLe32); }
    bool Le64(uint64_t& v) { return Fixed(v, LoadLe64); }

private:
    template <class T> bool Fixed(T& v, T (*load)(const void*))
    {
        if (!Need(sizeof(T))) return false;
        v = load(m_p + m_pos);
        m_pos += sizeof(T);
        return true;
    }

    const uint8_t* m_p;
    size_t m_cb;
    size_t m_pos = 0;
    bool m_bFailed = false;
};

class CBoundedWriter {
public:
    CBoundedWriter(void* data, size_t capacity) : m_p(static_cast<uint8_t*>(data)), m_cb(data ? capacity : 0) {}

    size_t Offset() const { return m_pos; }
    size_t Remaining() const { return m_cb - m_pos; }
    bool Failed() const { return m_bFailed; }
    uint8_t* Current() { return m_p + m_pos; }
    uint8_t* At(size_t offset) { return offset <= m_cb ? m_p + offset : nullptr; }

    bool Need(size_t n)
    {
        if (m_bFailed || n > Remaining()) {
            m_bFailed = true;
            return false;
        }
        return true;
    }
    bool Bytes(const void* in, size_t n)
    {
        if (!Need(n)) return false;
        if (n) std::memcpy(m_p + m_pos, in, n);
        m_pos += n;
        return true;
    }
    bool Fill(uint8_t value, size_t n)
    {
        if (!Need(n)) return false;
        std::memset(m_p + m_pos, value, n);
        m_pos += n;
        return true;
    }
    // Takes back what was written since offset (an earlier Offset()); the error flag stays.
    void Rewind(size_t offset)
    {
        if (offset <= m_pos) m_pos = offset;
    }
    // Reserves n bytes to be filled later; null when they do not fit.
    uint8_t* Reserve(size_t n)
    {
        if (!Need(n)) return nullptr;
        uint8_t* p = m_p + m_pos;
        m_pos += n;
        return p;
    }

    bool U8(uint8_t v) { return Bytes(&v, 1); }
    bool Be16(uint16_t v) { return Fixed(v, StoreBe16); }
    bool Be32(uint32_t v) { return Fixed(v, StoreBe32); }
    bool Be64(uint64_t v) { return Fixed(v, StoreBe64); }
    bool Le16(uint16_t v) { return Fixed(v, StoreLe16); }
    bool Le32(uint32_t v) { return Fixed(v, StoreLe32); }
    bool Le64(uint64_t v) { return Fixed(v, StoreLe64); }

private:
    template <class T> bool Fixed(T v, void (*store)(void*, T))
    {
        if (!Need(sizeof(T))) return false;
        store(m_p + m_pos, v);
        m_pos += sizeof(T);
        return true;
    }

    uint8_t* m_p;
    size_t m_cb;
    size_t m_pos = 0;
    bool m_bFailed = false;
};
