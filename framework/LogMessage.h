// A log message while it is built: the 48-byte header, then the format text and the packed arguments,
// kept inline (255 bytes) or, for long formats, in a heap block that holds header and data together.
#pragma once
#include <cstdint>
#include "framework/LogWire.h"

class CLogMessage {
public:
    static constexpr uint32_t kInlineSize = 255;

    CLogMessage();
    ~CLogMessage();
    CLogMessage(const CLogMessage&) = delete;
    CLogMessage& operator=(const CLogMessage&) = delete;

    // Clears header and inline area, drops a heap block and sets the log flags.
    void Reset(uint32_t flags);
    // Moves the data area to a heap block of cbData bytes (behind room for the header).
    bool UseHeapBlock(uint32_t cbData);
    // Bytes that may still be appended; one byte always stays free for the closing 0.
    uint32_t Room() const;
    // Appends cb bytes; false (nothing written) when they do not fit.
    bool Append(const void* p, uint32_t cb);

    uint32_t GetDataLength() const;
    uint32_t GetFlags() const;
    const uint8_t* Data() const { return m_pData; }
    const uint8_t* Header() const { return m_abInline; }
    bool IsInline() const { return m_pHeap == nullptr; }

    // Copies a name of at most 16 characters; a longer (or null) name leaves the field empty: false.
    bool SetSourceName(const char* name);
    void SetTimestamp(uint64_t time);
    // The message start with the header directly in front of the data.
    uint8_t* MoveHeaderToFront();
    // Header, data and the closing 0: the bytes sent to the logger.
    uint32_t GetTotalLength() const;

private:
    void SetDataLength(uint32_t cb);

    uint8_t m_abInline[kLogHeaderSize + kInlineSize];  // header, then the inline data area
    uint8_t* m_pHeap = nullptr;                        // header room, then the data area
    uint8_t* m_pData;                                  // start of the data area in use
    uint8_t* m_pWrite;
    uint8_t* m_pEnd;
};
