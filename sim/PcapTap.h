// A capture file of Ethernet frames, written with libpcap's dump API, stamped in nanoseconds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace sim {

class CSimPcapTap {
public:
    CSimPcapTap() = default;
    ~CSimPcapTap();
    CSimPcapTap(const CSimPcapTap&) = delete;
    CSimPcapTap& operator=(const CSimPcapTap&) = delete;

    // Creates (or truncates) the file; false with Error() set when that fails.
    bool Open(const std::string& path);
    // One frame with its time (100-ns units since 1601, as the sim clock's wall time).
    void Record(const uint8_t* frame, size_t cb, uint64_t time100ns);
    // One frame with its time in ns since 1601.
    void RecordNs(const uint8_t* frame, size_t cb, uint64_t timeNs);
    void Flush();
    // Flushes and closes the file; a failure to write it is kept in WriteError().
    void Close();
    bool IsOpen() const { return m_dumper != nullptr; }
    uint64_t Frames() const { return m_frames; }
    const std::string& Error() const { return m_error; }
    // Why the file was not written whole (a full disk), or empty; frames after it are dropped.
    std::string WriteError() const;

private:
    // After a write or flush of the dumper's stream: remembers the first failure. Under m_lock.
    void CheckWritten(bool failed);

    mutable std::mutex m_lock;  // several wires may share the file
    void* m_pcap = nullptr;    // pcap_t
    void* m_dumper = nullptr;  // pcap_dumper_t
    uint64_t m_frames = 0;
    std::string m_error;
    std::string m_writeError;
};

}  // namespace sim
