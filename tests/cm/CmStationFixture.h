// A device-role receive harness whose station 0 holds one CM object built from a device entry, with a
// consumer IOCR table of one slot an AR filled from it. Whatever a test leaves allocated fails it.
#pragma once
#include <gtest/gtest.h>
#include <new>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "sim/MemoryView.h"
#include "tests/component/PnReceiveHarness.h"

namespace cmtest {

class CCmStationTest : public ::testing::Test {
protected:
    // The harness with one station and one port, its link up; the port for a test's own settings.
    CPnPort* StartHarness()
    {
        m_live = sim::LiveAllocations();
        h.Setup(kPnRoleDevice, 1, 1, false);
        station = h.Station(0);
        CPnPort* port = h.host.ports[0];
        port->m_bLinkState = kPnLinkUp;
        return port;
    }
    // False when the CM object cannot be built.
    bool AttachCm(const rxtest::Bytes& entry)
    {
        uint16_t frameId = 0xC000;
        cm = new (std::nothrow) CPnCm(h.stack.get(), station, entry.data(), uint32_t(entry.size()), &frameId);
        if (!cm) return false;
        station->m_ppCm = new CPnCm* [1] { cm };
        station->m_nCm = 1;
        m_consumers = new IocrEntry*[cm->m_nArCount];
        station->m_ppConsumerIocrs = m_consumers;
        station->m_nConsumerIocrs = cm->m_nArCount;
        station->m_nConsumerIocrs = station->CollectConsumerIocrs();
        return true;
    }
    void TearDown() override
    {
        // The table is ours: the station must not free it.
        station->m_ppConsumerIocrs = nullptr;
        station->m_nConsumerIocrs = 0;
        h.Teardown();
        delete[] m_consumers;
        EXPECT_EQ(sim::LiveAllocations(), m_live);
    }

    rxtest::CReceiveHarness h;
    CPnStation* station = nullptr;
    CPnCm* cm = nullptr;

private:
    IocrEntry** m_consumers = nullptr;
    uint64_t m_live = 0;
};

}  // namespace cmtest
