/*
 * Writes Ethernet frames to a capture file with nanosecond time stamps, turning times counted from
 * 1601 into Unix time. Open, RecordNs, Flush and Close share the file under m_lock. The first
 * write error is kept, stops further recording and stays readable after Close, until the next
 * successful Open.
 */
#include "sim/PcapTap.h"
#include <pcap/pcap.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {
constexpr uint64_t kEpochDeltaNs = 11644473600000000000ull;  // 1601 to 1970
constexpr int kSnapLen = 65535;
}  // namespace

CSimPcapTap::~CSimPcapTap()
{
    Close();
}

bool CSimPcapTap::Open(const std::string& path)
{
    Close();
    pcap_t* p = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, kSnapLen, PCAP_TSTAMP_PRECISION_NANO);
    if (!p) {
        m_error = "pcap_open_dead failed";
        return false;
    }
    pcap_dumper_t* d = pcap_dump_open(p, path.c_str());
    if (!d) {
        // Copied before pcap_close, because the text lives in the handle.
        m_error = pcap_geterr(p);
        pcap_close(p);
        return false;
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_pcap = p;
    m_dumper = d;
    m_frames = 0;
    m_error.clear();
    m_writeError.clear();
    return true;
}

void CSimPcapTap::Record(const uint8_t* frame, size_t cb, uint64_t time100ns)
{
    // Too large a time is held at the maximum instead of wrapping to an early one. For example,
    // 116444736000000001 becomes 11644473600000000100 ns, which is 100 ns after the start of 1970.
    RecordNs(frame, cb, time100ns > ~0ull / 100 ? ~0ull : time100ns * 100);
}

void CSimPcapTap::RecordNs(const uint8_t* frame, size_t cb, uint64_t timeNs)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_dumper || !frame || !m_writeError.empty()) return;
    const uint64_t unixNs = timeNs > kEpochDeltaNs ? timeNs - kEpochDeltaNs : 0;
    pcap_pkthdr hdr{};
    hdr.ts.tv_sec = time_t(unixNs / 1000000000ull);
    hdr.ts.tv_usec = suseconds_t(unixNs % 1000000000ull);  // ns in a nanosecond file
    hdr.len = uint32_t(cb);
    // A 70000-byte frame is stored as 65535 bytes, while len still says 70000.
    hdr.caplen = uint32_t(cb < size_t(kSnapLen) ? cb : size_t(kSnapLen));
    pcap_dump(static_cast<u_char*>(m_dumper), &hdr, frame);
    // pcap_dump returns nothing, so failure is read from the stream's error flag.
    CheckWritten(std::ferror(pcap_dump_file(static_cast<pcap_dumper_t*>(m_dumper))) != 0);
    if (m_writeError.empty()) ++m_frames;
}

void CSimPcapTap::CheckWritten(bool failed)
{
    if (failed && m_writeError.empty()) m_writeError = std::strerror(errno ? errno : EIO);
}

std::string CSimPcapTap::WriteError() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_writeError;
}

void CSimPcapTap::Flush()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_dumper) CheckWritten(pcap_dump_flush(static_cast<pcap_dumper_t*>(m_dumper)) != 0);
}

void CSimPcapTap::Close()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_dumper) {
        // What pcap_dump_close does, but it does not say whether the last buffer reached the file.
        auto* d = static_cast<pcap_dumper_t*>(m_dumper);
        CheckWritten(pcap_dump_flush(d) != 0);
        CheckWritten(std::fclose(pcap_dump_file(d)) != 0);
    }
    if (m_pcap) pcap_close(static_cast<pcap_t*>(m_pcap));
    m_dumper = nullptr;
    m_pcap = nullptr;
}

}  // namespace sim
