// Parameter file object against a scripted system service: names, open rules, answers, and the save
// steps with a service that answers, stays busy, fails a write or never answers.
#include "component/PnParameterFile.h"
#include <gtest/gtest.h>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "framework/FileArchive.h"
#include "platform/InterfaceIds.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_parameter_file_test {

namespace {

// One request as the service got it. The payload is copied, so a test can inspect it long after
// the sender's buffer is gone.
struct Request {
    uint32_t invokeId, group, offset, readLength;
    std::vector<uint8_t> data;
};

// The system service: answers inside the send unless held; files by name.
class ScriptedHost final : public CPnParameterFileHost {
public:
    // Set by Fixture once both objects exist; Answer calls back through it, so it must be set
    // before the first request is answered.
    CPnParameterFile* file = nullptr;
    bool hold = false;         // answers queue until Deliver
    bool silent = false;       // answers never come
    uint32_t writeResult = 0;  // result of every write answer
    uint32_t sendCode = 0;     // ZEM code of every send
    uint32_t now = 0;
    std::map<std::string, std::vector<uint8_t>> files;
    std::string openName;
    std::vector<Request> sent;
    std::deque<Request> queued;
    std::vector<uint8_t> content = {1, 2, 3, 4, 5};
    std::vector<std::string> failures;

    // A refused send is neither recorded nor answered. Otherwise the request is recorded first,
    // and with the default settings OnZemResponse runs before this call returns, so the file
    // object has its answer while still inside its own send.
    uint32_t SendFileRequest(uint32_t invokeId, uint32_t group, uint32_t offset, uint32_t readLength,
                             uint32_t writeLength, const void* data) override
    {
        if (sendCode) return sendCode;
        auto* p = static_cast<const uint8_t*>(data);
        // A null data pointer gives an empty payload whatever writeLength says.
        Request r{invokeId, group, offset, readLength, std::vector<uint8_t>(p, p + (p ? writeLength : 0))};
        sent.push_back(r);
        if (silent) return 0;
        if (hold)
            queued.push_back(r);
        else
            Answer(r);
        return 0;
    }
    void Deliver()
    {
        while (!queued.empty()) {
            // Copied and popped before answering, so that a request sent from within the answer
            // can join the queue; the loop then serves it too.
            Request r = queued.front();
            queued.pop_front();
            Answer(r);
        }
    }
    void Answer(const Request& r)
    {
        uint8_t handle[4];
        switch (r.group) {
            case 120: {
                // The open request carries the file name with one trailing byte, which is dropped
                // here.
                openName.assign(r.data.begin(), r.data.end() - 1);
                // Bit 0x2 of the offset marks an open for writing: 0x30052 has it and creates or
                // empties the file, 0x30011 lacks it and fails with 0x70C if the name is unknown.
                const bool writing = (r.offset & 0x2) != 0;
                if (writing) files[openName].clear();
                if (!writing && !files.count(openName)) {
                    file->OnZemResponse(r.invokeId, 0x70C, 0, nullptr);
                    return;
                }
                StoreLe32(handle, 5);
                file->OnZemResponse(r.invokeId, 0, 4, handle);
                return;
            }
            case 123:
                // Data goes to the end of the file opened last; the request's offset is ignored. A
                // failing write leaves the content as it was.
                if (!writeResult) files[openName].insert(files[openName].end(), r.data.begin(), r.data.end());
                file->OnZemResponse(r.invokeId, writeResult, 0, nullptr);
                return;
            // Everything else succeeds without data, including group 121, the close that the save
            // tests look for.
            default:
                file->OnZemResponse(r.invokeId, 0, 0, nullptr);
        }
    }
    uint32_t SerializeParameters(CFileArchive& archive, bool store) override
    {
        if (store) archive.Write(content.data(), uint32_t(content.size()));
        return archive.GetError();
    }
    QvResult QueryHostFileStream(IFileStream**) override { return 0x9811071A; }
    bool IsHardwareVariant() override { return false; }
    // Time moves only when a test raises now, so timeouts run without real waiting.
    uint32_t GetTickCountMs() override { return now; }
    void ParameterSaveFailed(const char* step, uint32_t) override { failures.push_back(step); }
};

// The host is declared first because the file takes a reference to it: it is built before the file
// and destroyed after it.
struct Fixture {
    ScriptedHost host;
    CPnParameterFile file{host, 0x1A2B};
    Fixture() { host.file = &file; }
    // Steps until the save ends; the number of steps it took.
    int RunSave(int limit = 100)
    {
        file.SetSaveState(CPnParameterFile::kRequested);
        int n = 0;
        // The clock advances 1 ms per step, so the step count is also the elapsed time. The limit
        // stops a save that never ends from hanging the test.
        while (file.GetSaveState() && n < limit) {
            file.SaveStep();
            host.now += 1;
            ++n;
        }
        return n;
    }
};

TEST(PnParameterFile, NamesAndInterface)
{
    Fixture f;
    // The constructor's 0x1A2B appears in hex in the file name and in decimal, 6699, in the event
    // name.
    EXPECT_STREQ(f.file.FileName(), "Profinet_Parameters_1a2b");
    EXPECT_STREQ(f.file.EventName(), "QVOSEvt_6699_ARCHEXIST_EVENT");
    void* p = nullptr;
    EXPECT_EQ(f.file.QueryInterface(qv::IID_IFileStream, &p), 0u);
    EXPECT_EQ(p, static_cast<IFileStream*>(&f.file));
    EXPECT_EQ(f.file.QueryInterface(qv::IID_IObjectBase, &p), 0x9811071Au);
    f.file.Release();
}

TEST(PnParameterFile, OpenRulesAndAnswers)
{
    Fixture f;
    uint32_t h = 0;
    EXPECT_EQ(f.file.Open("x", 6, &h), 0x98110706u);
    f.host.hold = true;
    uint32_t cb = 4;
    uint8_t buf[4];
    f.file.Read(0, buf, &cb);
    EXPECT_EQ(f.file.Open("x", 1, &h), 0x98110708u);  // a read is pending
    f.host.Deliver();

    uint8_t two[8];
    StoreLe32(two, 9);
    StoreLe32(two + 4, 10);
    // Answers are fed in directly here, and their length decides the result: 8 bytes give two
    // handles, 4 bytes give one and clear the second, 3 bytes are too short and leave the handle
    // invalid.
    f.file.OnZemResponse(4097, 0, 8, two);
    EXPECT_EQ(f.file.Handle(), 9u);
    EXPECT_EQ(f.file.SecondHandle(), 10u);
    f.file.OnZemResponse(4097, 0, 4, two);
    EXPECT_EQ(f.file.SecondHandle(), 0u);
    f.file.OnZemResponse(4097, 0, 3, two);
    EXPECT_EQ(f.file.Handle(), kFileInvalidHandle);

    // A send failure is returned with the facility and clears the mark.
    f.host.hold = false;
    f.host.sendCode = 0x70A;
    // The send code 0x70A comes back combined with 0x98110000.
    EXPECT_EQ(f.file.Open("x", 1, &h), 0x9811070Au);
    EXPECT_EQ(f.file.PendingInvokeId(), 0u);
}

TEST(PnParameterFile, SaveWritesTheFileInSteps)
{
    Fixture f;
    f.host.hold = true;
    f.file.SetSaveState(CPnParameterFile::kRequested);
    f.file.SaveStep();
    EXPECT_EQ(f.file.GetSaveState(), CPnParameterFile::kOpenPending);
    f.file.SaveStep();
    EXPECT_EQ(f.file.GetSaveState(), CPnParameterFile::kOpenPending);  // the open is not answered yet
    f.host.Deliver();
    f.file.SaveStep();
    f.file.SaveStep();
    EXPECT_EQ(f.file.GetSaveState(), CPnParameterFile::kWritesIssued);
    f.file.SaveStep();
    EXPECT_EQ(f.file.GetSaveState(), CPnParameterFile::kWritesIssued);  // the write owes its answer
    f.host.Deliver();
    f.file.SaveStep();
    EXPECT_EQ(f.file.GetSaveState(), CPnParameterFile::kIdle);
    // The save is already idle here, so it did not wait for whatever answer is still queued.
    f.host.Deliver();
    EXPECT_EQ(f.host.files["Profinet_Parameters_1a2b"], f.host.content);
    ASSERT_GE(f.host.sent.size(), 3u);
    EXPECT_EQ(f.host.sent[0].offset, 0x30052u);  // access code 3
    EXPECT_EQ(f.host.sent.back().group, 121u);
    EXPECT_TRUE(f.host.failures.empty());
}

TEST(PnParameterFile, FailedOrLostAnswersEndTheSaveForRetry)
{
    {
        Fixture f;
        f.host.writeResult = 0x704;
        f.RunSave();
        EXPECT_EQ(f.host.failures, std::vector<std::string>{"write"});
        EXPECT_EQ(f.host.sent.back().group, 121u);  // closed all the same
    }
    {
        Fixture f;
        f.host.silent = true;  // not even the open is answered
        // The limit must exceed the answer timeout in milliseconds, since each step is worth one;
        // the default of 100 would stop the loop too early.
        const int steps = f.RunSave(100000);
        EXPECT_EQ(f.file.GetSaveState(), CPnParameterFile::kIdle);
        EXPECT_GE(steps, int(CPnParameterFile::kAnswerTimeoutMs));
        EXPECT_EQ(f.host.failures, std::vector<std::string>{"open"});
        // The next save is not blocked by the lost answer.
        f.host.silent = false;
        f.host.failures.clear();
        f.RunSave();
        EXPECT_TRUE(f.host.failures.empty());
        EXPECT_EQ(f.host.files["Profinet_Parameters_1a2b"], f.host.content);
    }
    {
        Fixture f;
        f.host.hold = true;  // open answered, the write never
        f.file.SetSaveState(CPnParameterFile::kRequested);
        f.file.SaveStep();
        f.host.Deliver();
        f.file.SaveStep();
        f.file.SaveStep();
        // Dropping the queued write request means its answer never arrives.
        f.host.queued.clear();
        // Stepped by hand because RunSave would request a new save instead of continuing this one.
        for (int i = 0; i < 20000 && f.file.GetSaveState(); ++i, ++f.host.now) f.file.SaveStep();
        EXPECT_EQ(f.file.GetSaveState(), CPnParameterFile::kIdle);
        EXPECT_EQ(f.host.failures, std::vector<std::string>{"write"});
    }
    {
        Fixture f;
        f.host.sendCode = 0x70A;  // the open cannot be sent
        f.RunSave();
        EXPECT_EQ(f.host.failures, std::vector<std::string>{"open"});
    }
}

TEST(PnParameterFile, ExistenceTest)
{
    Fixture f;
    EXPECT_EQ(f.file.CheckExists(), 0x9811070Cu);  // neither open mode finds it
    // An entry in the map is enough for an open for reading to succeed.
    f.host.files["Profinet_Parameters_1a2b"] = {1};
    EXPECT_EQ(f.file.CheckExists(), 0u);
    EXPECT_FALSE(f.file.SecondOpenMode());
    ASSERT_GE(f.host.sent.size(), 4u);
    // The first check sent two opens, one per mode, so index 2 is the first request of the second
    // check.
    EXPECT_EQ(f.host.sent[2].invokeId, 8192u);
    EXPECT_EQ(f.host.sent[2].offset, 0x30011u);
    EXPECT_EQ(f.host.sent[2].readLength, 8u);
    EXPECT_EQ(f.host.sent[3].invokeId, 8193u);
    f.host.sendCode = 0x70A;
    EXPECT_EQ(f.file.CheckExists(), 0x9811070Au);
}

}  // namespace

}  // namespace pn_parameter_file_test
