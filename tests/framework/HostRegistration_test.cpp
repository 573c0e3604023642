// The host-interface registration holder against the simulated real-time system.
#include <gtest/gtest.h>
#include "framework/HostRegistration.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"
#include "sim/MemoryView.h"
#include "sim/ObjectServer.h"
#include "sim/RealTimeSystem.h"

// Its own namespace: the folder's sources may be compiled together.
namespace host_registration_test {

namespace {

// Checks that CHostRegistration registers its block with a real-time system, takes it back, and
// copes when the system refuses to let go. The fixture publishes the simulated system under one
// object id, so a holder finds it through the object server. The tests compare the holder's own
// state with the simulation's call log, block map and reference count, and set failUnregister to
// provoke the refusal.
constexpr uint32_t kRtsId = 0x02000000;

class HostRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { server.RegisterObject(kRtsId, static_cast<IRealTimeSystem*>(&rts)); }
    void TearDown() override { server.UnregisterObject(kRtsId); }
    sim::CSimObjectServer server;
    sim::CSimRealTimeSystem rts;
};

TEST_F(HostRegistrationTest, ConnectWhileRegisteredUnregistersFirst)
{
    // Given a server, the constructor registers at once, without a Connect call.
    CHostRegistration reg(kRtsId, &server);
    ASSERT_TRUE(reg.IsRegistered());
    // Drops the constructor's own RegisterBlock entry, so the list compared below holds just what
    // Connect did.
    rts.calls.clear();
    EXPECT_EQ(reg.Connect(&server), 0u);
    EXPECT_EQ(rts.calls, (std::vector<std::string>{"UnregisterBlock", "RegisterBlock"}));
    EXPECT_EQ(rts.blocks.size(), 1u);
}

TEST_F(HostRegistrationTest, FailedDisconnectKeepsTheRegistrationForARetry)
{
    CHostRegistration reg(kRtsId, &server);
    rts.failUnregister = qv::QV_E_INVALIDSTATE;
    EXPECT_EQ(reg.Disconnect(), qv::QV_E_INVALIDSTATE);
    EXPECT_TRUE(reg.IsRegistered());
    rts.failUnregister = 0;
    EXPECT_EQ(reg.Disconnect(), 0u);
    EXPECT_FALSE(reg.IsRegistered());
    EXPECT_TRUE(rts.blocks.empty());
}

TEST_F(HostRegistrationTest, ForwardsOnlyWhileRegistered)
{
    CHostRegistration reg;
    EXPECT_FALSE(reg.HasObjectId());
    EXPECT_EQ(reg.Forward16(), 0u);
    EXPECT_EQ(reg.Forward17(), 0u);
    EXPECT_EQ(reg.SetObjectIdAndConnect(kRtsId, &server), 0u);
    EXPECT_EQ(reg.Forward16(), 16u);
    EXPECT_EQ(reg.Forward17(), 17u);
}

TEST_F(HostRegistrationTest, UnknownObjectLeavesTheHolderUnregistered)
{
    // With a null server the holder starts unconnected, so the lookup of the unpublished id first
    // happens in Connect.
    CHostRegistration reg(0x02000099, nullptr);
    EXPECT_EQ(reg.Connect(&server), qv::QV_E_NOTFOUND);
    EXPECT_FALSE(reg.IsRegistered());
}

TEST_F(HostRegistrationTest, DestructorLeavesARefusedBlockToTheHostAndReportsIt)
{
    // Static, because the lambda captures nothing and can reach only variables of static storage.
    static uint32_t reportedId = 0;
    CHostRegistration::SetLeakReporter([](uint32_t id, QvResult) { reportedId = id; });
    uint32_t refsBefore = rts.References();
    const uint8_t* block = nullptr;
    {
        auto* reg = new CHostRegistration(kRtsId, &server);
        block = reg->Block();
        rts.failUnregister = qv::QV_E_INVALIDSTATE;
        delete reg;
    }
    // The host still holds the block and the module's reference: the storage must stay valid.
    EXPECT_EQ(reportedId, kRtsId);
    ASSERT_EQ(rts.blocks.count(const_cast<uint8_t*>(block)), 1u);
    EXPECT_EQ(block[0], 0u); // readable, not freed
    EXPECT_EQ(rts.References(), refsBefore + 1);
    CHostRegistration::SetLeakReporter(nullptr);
    // The refusal has to be lifted first, or the block would stay registered while its storage is
    // deleted.
    rts.failUnregister = 0;
    rts.UnregisterBlock(const_cast<uint8_t*>(block));
    delete[] block; // what the host would do with storage left to it
    rts.Release();
}

} // namespace

}  // namespace host_registration_test
