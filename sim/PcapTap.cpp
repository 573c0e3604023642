#include "sim/PcapTap.h"
#include <pcap/pcap.h>

namespace sim {

namespace {
constexpr uint64_t kEpochDelta100ns = 116444736000000000ull;  // 1601 to 1970
constexpr int kSnapLen = 65535;
}  // namespace

CSimPcapTap::~CSimPcapTap()
{
    Close();
}

bool CSimPcapTap::Open(const std::string& path)
{
    Close();
    pcap_t* p = pcap_open_dead(DLT_EN10MB, kSnapLen);
    if (!p) {
        m_error = "pcap_open_dead failed";
        return false;
    }
    pcap_dumper_t* d = pcap_dump_open(p, path.c_str());
    if (!d) {
        m_error = pcap_geterr(p);
        pcap_close(p);
        return false;
    }
    m_pcap = p;
    m_dumper = d;
    m_frames = 0;
    m_error.clear();
    return true;
}

void CSimPcapTap::Record(const uint8_t* frame, size_t cb, uint64_t time100ns)
{
    if (!m_dumper || !frame) return;
    uint64_t unix100ns = time100ns > kEpochDelta100ns ? time100ns - kEpochDelta100ns : 0;
    pcap_pkthdr hdr{};
    hdr.ts.tv_sec = time_t(unix100ns / 10000000ull);
    hdr.ts.tv_usec = suseconds_t((unix100ns % 10000000ull) / 10);
    hdr.len = uint32_t(cb);
    hdr.caplen = uint32_t(cb < size_t(kSnapLen) ? cb : size_t(kSnapLen));
    pcap_dump(static_cast<u_char*>(m_dumper), &hdr, frame);
    ++m_frames;
}

void CSimPcapTap::Flush()
{
    if (m_dumper) pcap_dump_flush(static_cast<pcap_dumper_t*>(m_dumper));
}

void CSimPcapTap::Close()
{
    if (m_dumper) pcap_dump_close(static_cast<pcap_dumper_t*>(m_dumper));
    if (m_pcap) pcap_close(static_cast<pcap_t*>(m_pcap));
    m_dumper = nullptr;
    m_pcap = nullptr;
}

}  // namespace sim
