// Typed binary stream over a memory buffer: values go in and out in their little-endian form, without
// tags or padding. Errors are sticky: after the first one nothing is read or written and extracted
// variables keep their values; the caller checks GetError at the end.
#pragma once
#include <cstdint>
#include <cstring>

class CBinaryArchive {
public:
    static constexpr uint32_t kModeStoring = 0x1;
    static constexpr uint32_t kModeLoading = 0x2;
    static constexpr uint32_t kModeNoWriteOut = 0x4;  // a storing archive writes nothing on destruction

    explicit CBinaryArchive(uint32_t mode) : m_dwMode(mode) {}
    virtual ~CBinaryArchive() = default;
    CBinaryArchive(const CBinaryArchive&) = delete;
    CBinaryArchive& operator=(const CBinaryArchive&) = delete;

    CBinaryArchive& Put32(uint32_t v);
    CBinaryArchive& Put64(uint64_t v);
    CBinaryArchive& Put8(uint8_t v);
    CBinaryArchive& PutDouble(double v);
    CBinaryArchive& PutFloat(float v);
    CBinaryArchive& Put16(uint16_t v);
    CBinaryArchive& PutI32(int32_t v) { return Put32(uint32_t(v)); }

    CBinaryArchive& Get32(uint32_t& v);
    CBinaryArchive& Get64(uint64_t& v);
    CBinaryArchive& Get8(uint8_t& v);
    CBinaryArchive& GetDouble(double& v);
    CBinaryArchive& GetFloat(float& v);
    CBinaryArchive& Get16(uint16_t& v);
    CBinaryArchive& GetI32(int32_t& v);

    uint8_t* GetBuffer() const { return m_pStart; }
    // Copies n bytes out (a null destination skips them), refilling through the underflow hook.
    void Read(void* destination, uint32_t n);
    // Copies n bytes in, writing out through the overflow hook when the buffer is full.
    void Write(const void* source, uint32_t n);

    virtual void Flush() = 0;
    virtual void Fill() = 0;
    virtual void OnReadUnderflow() = 0;
    virtual void OnWriteOverflow() = 0;

    bool IsStoring() const { return m_dwMode & kModeStoring; }
    bool IsLoading() const { return m_dwMode & kModeLoading; }
    uint32_t GetError() const { return m_dwError; }
    bool IsAtStart() const { return m_pCursor == ResetPosition(); }
    uint32_t GetUsed() const { return uint32_t(m_pCursor - m_pStart); }

protected:
    uint8_t* ResetPosition() const { return IsLoading() ? m_pEnd : m_pStart; }
    uint32_t Unread() const { return uint32_t(m_pEnd - m_pCursor); }

    uint32_t m_dwMode;
    uint32_t m_cbBuffer = 0;
    uint8_t* m_pCursor = nullptr;
    uint8_t* m_pEnd = nullptr;
    uint8_t* m_pStart = nullptr;
    uint32_t m_dwError = 0;
};
