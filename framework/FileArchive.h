// Buffered binary archive over a host file stream: refills its buffer from the stream when loading and
// writes it out when full, when flushed and when destroyed (storing, unless kModeNoWriteOut).
#pragma once
#include "framework/BinaryArchive.h"
#include "platform/FileStream.h"

class CFileArchive final : public CBinaryArchive {
public:
    // A buffer that cannot be allocated leaves the archive with error 0x70A.
    CFileArchive(IFileStream* stream, uint32_t fileHandle, uint32_t mode, uint32_t bufferSize);
    ~CFileArchive() override;

    // Writes start..cursor out and moves the cursor back to the start.
    void Flush() override;
    // Moves the unread rest to the start and reads behind it; 0x70C when nothing came.
    void Fill() override;
    void OnReadUnderflow() override { Fill(); }
    void OnWriteOverflow() override { Flush(); }

    // True when the buffer holds n bytes; else, loading only, grows it keeping the unread rest.
    bool Reserve(uint32_t n);
    // Loading, room for n bytes, and n unread bytes there (one Fill when fewer).
    bool Require(uint32_t n);
    // The next n bytes in place, the cursor moved past them; null when they are not there.
    const uint8_t* ReadInPlace(uint32_t n);
    // Copies the next n bytes without moving the cursor; false when they are not there.
    bool Peek(void* destination, uint32_t n);
    void ResetCursor() { m_pCursor = ResetPosition(); }

private:
    IFileStream* m_pStream;
    uint32_t m_dwFileHandle;
    uint8_t* m_pBuffer = nullptr;
};
