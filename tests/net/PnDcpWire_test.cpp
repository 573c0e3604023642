// DCP on the wire: requests built by scapy's PROFINET DCP codec go through the receive dispatch, and the
// answers are written to a capture that tshark (pcap-lint) and scapy dissect.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include "net/PnDcpDispatch.h"
#include "tests/net/DcpTestFixture.h"
#include "tests/support/PcapCheck.h"
#include "tests/support/ReferenceRunner.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_dcp_wire_test {

namespace {

using namespace dcptest;
using namespace pcapcheck;

class DcpWire : public DcpFixture {};

TEST_F(DcpWire, ScapyRequestsAndTheAnswersAsTsharkAndScapyReadThem)
{
    if (PcapLint().empty() || !std::filesystem::exists("/usr/bin/tshark")) KOLVARIS_TOOL_MISSING() << "tshark not available";
    CPnStation* s = Device();
    char station[18];
    std::snprintf(station, sizeof station, "%02x:%02x:%02x:%02x:%02x:%02x", s->m_abMac[0], s->m_abMac[1], s->m_abMac[2],
                  s->m_abMac[3], s->m_abMac[4], s->m_abMac[5]);
    const auto requests = testref::RunReference(std::string("net/dcp_peer.py requests ") + station);
    if (requests.empty()) KOLVARIS_TOOL_MISSING() << "scapy not available";
    ASSERT_EQ(requests.size(), 7u);

    // Only the answers: the malformed request among the scapy frames is there on purpose.
    std::vector<Bytes> capture;
    for (const std::string& hex : requests) {
        Bytes f = testref::FromHex(hex);
        EXPECT_EQ(PnDcpDispatchRequest(stack.get(), f.data(), uint32_t(f.size()), 0), PnDcpDispatchResult::Handled);
        Tick(s, 100000, 10000);
        s->ServiceDcpPending();
        ASSERT_FALSE(Sent().empty());
        capture.push_back(Sent().back());
        Sent().clear();
    }
    const std::string dir = ::testing::TempDir();
    // Parallel runs of the suite (other build directories) must not share the file.
    const std::string path = dir + "/dcp_answers_" + std::to_string(getpid()) + ".pcap";
    WritePcap(path, capture);
    EXPECT_EQ(std::system((PcapLint() + " " + path + " >/dev/null").c_str()), 0) << path;
    // Every answer dissects as PROFINET DCP without leftovers.
    const std::string pn = "tshark -r " + path + " -Y pn_dcp -T fields -e frame.number 2>/dev/null | wc -l";
    FILE* f = popen(pn.c_str(), "r");
    int dissected = 0;
    ASSERT_EQ(std::fscanf(f, "%d", &dissected), 1);
    pclose(f);
    EXPECT_EQ(dissected, 7);

    const auto answers = testref::RunReference("net/dcp_peer.py answers " + path);
    const std::vector<std::string> expected = {
        "svc=5 xid=1 vlan=0 fid=feff len=ok options(2/1 2/2 2/3 2/4 2/5 2/6 2/8 1/1 1/2) vendor(Orbalix Profinet I/O) "
        "name(station-a) id(0042,0101) instance(0,0) role(1) ip(1,192.168.0.10,255.255.255.0,192.168.0.1) "
        "oem(0279,0e01)",
        "svc=5 xid=2 vlan=0 fid=feff len=ok name(station-a) options(2/1 2/2 2/3 2/4 2/5 2/6 2/8 1/1 1/2) "
        "vendor(Orbalix Profinet I/O) id(0042,0101) instance(0,0) role(1) "
        "ip(1,192.168.0.10,255.255.255.0,192.168.0.1) oem(0279,0e01)",
        "svc=3 xid=3 vlan=0 fid=fefd len=ok id(0042,0101)",
        "svc=4 xid=4 vlan=0 fid=fefd len=ok result(2/2:0)",
        "svc=4 xid=5 vlan=0 fid=fefd len=ok result(1/2:0)",
        "svc=4 xid=6 vlan=0 fid=fefd len=ok result(1/2:3)",
        "svc=3 xid=7 vlan=0 fid=fefd len=ok ip(1,10.1.2.3,255.255.0.0,10.1.0.1)",
    };
    EXPECT_EQ(answers, expected);

    // The name multicast address as an independent MD5 gives it.
    s->UpdateDcpNameMulticast();
    const auto mc = testref::RunReference("net/dcp_peer.py multicast dcp-peer");
    ASSERT_EQ(mc.size(), 1u);
    const uint8_t* m = s->m_Dcp.NameMulticast();
    char own[18];
    std::snprintf(own, sizeof own, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    EXPECT_EQ(mc[0], own);
    std::filesystem::remove(path);
}

}  // namespace

}  // namespace pn_dcp_wire_test
