// A fixture with a stack on a test host; the stations and ports a test puts in the host's tables are its
// own heap objects, deleted at the end, and whatever the test leaves allocated fails it.
#pragma once
#include <gtest/gtest.h>
#include <memory>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "sim/MemoryView.h"
#include "tests/component/PnStackTestHost.h"

namespace pntest {

template <class Host = CTestStackHost, class Stack = CPnStackEx>
class CStackFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_liveBefore = sim::LiveAllocations();
        stack = std::make_unique<Stack>();
        stack->SetOwner(&host);
    }
    void TearDown() override
    {
        Release();
        EXPECT_EQ(sim::LiveAllocations(), m_liveBefore);
    }
    // The stack first; a fixture whose stations hold objects built on the stack deletes them before it.
    virtual void Release()
    {
        stack.reset();
        DeleteStations();
        DeletePorts();
    }
    void DeleteStations()
    {
        for (CPnStation* s : host.stations) delete s;
    }
    void DeletePorts()
    {
        for (CPnPort* p : host.ports) delete p;
    }

    Host host;
    std::unique_ptr<Stack> stack;
    uint64_t m_liveBefore = 0;
};

}  // namespace pntest
