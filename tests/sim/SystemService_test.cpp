// The simulated system service as the module speaks to it: registry values that survive a restart,
// files by handle with names kept inside the state directory, and the IP helper.
#include "sim/SystemService.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "framework/ZemTypes.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"
#include "sim/MessageRouter.h"

// Its own namespace: the folder's sources may be compiled together.
namespace system_service_test {

namespace {

namespace fs = std::filesystem;
constexpr uint16_t kClientPort = 0x7100;
const std::string kDeviceKey = "Software\\Norwende\\Orbalix3\\Io\\Profinet\\Device\\001122334455";

struct Answer {
    // A result that no answer filled in stays at this value, so a missing or short answer cannot
    // pass for success, which is 0.
    uint32_t result = 0xFFFFFFFF;
    std::vector<uint8_t> data;  // behind result (and length, for read and read-write answers)
};

// Each test gets its own directory, router and service. A request goes out through the router, and
// the callback on the client port stores the answer in `answers`. Request reads it right after
// Send returns, so the whole exchange must be done within that call.
class SystemServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/sysservice-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // One level below root, so that a test can put files beside the state directory and see
        // whether a name got out of it.
        stateDir = root + "/state";
        // The payload lies directly behind the header. Both are copied, so the checks do not
        // depend on how long the router keeps the message.
        router.RegisterLocalPort(kClientPort, [this](HuxHeader* m) {
            const auto* p = reinterpret_cast<const uint8_t*>(m + 1);
            answers.emplace_back(*m, std::vector<uint8_t>(p, p + m->cbData));
        });
        StartService();
    }
    void TearDown() override
    {
        // The service goes first: whatever it still held must be given back before the messages
        // are counted, and its files are closed before the directory is removed.
        service.reset();
        EXPECT_EQ(router.LiveMessages(), 0u);
        fs::remove_all(root);
    }
    void StartService()
    {
        // Without this reset the assignment below would build the new service while the old one
        // still lived, two of them over one router and one directory.
        service.reset();
        service = std::make_unique<sim::CSimSystemService>(router, stateDir);
        service->SetEcho(nullptr);
        ASSERT_TRUE(service->Start());
    }

    // Sends a request and returns the single answer, decoded for its command.
    Answer Request(uint16_t command, std::vector<uint8_t> data, uint32_t invokeId = 0x12310000)
    {
        // Answers of an earlier request are dropped, so the count below covers this request alone:
        // no answer and a second answer both fail.
        answers.clear();
        router.Send(router.LocalAddr(HUX_PORT_SYSTEMSERVICE), router.LocalAddr(kClientPort), command, HUX_STATE_ZEMCMD,
                    invokeId, data.data(), uint32_t(data.size()));
        Answer a;
        EXPECT_EQ(answers.size(), 1u);
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // an Answer, hence the check by hand after the EXPECT.
        if (answers.size() != 1) return a;
        const auto& [header, body] = answers[0];
        EXPECT_EQ(header.cmdId, command);
        EXPECT_EQ(header.invokeId, invokeId);
        EXPECT_EQ(header.sourcePort, HUX_PORT_SYSTEMSERVICE);
        EXPECT_EQ(header.stateFlags, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE);
        if (body.size() < 4) return a;
        a.result = LoadLe32(body.data());
        // These two commands answer with the result, a length word and then the data: an open
        // answer with its 4-byte handle is 12 bytes long and says 4. Other answers are decoded for
        // their result only.
        if (command == ZemCmdRead || command == ZemCmdReadWrite) {
            EXPECT_GE(body.size(), 8u);
            EXPECT_EQ(LoadLe32(body.data() + 4), body.size() - 8);
            a.data.assign(body.begin() + 8, body.end());
        }
        return a;
    }
    static void Put32(std::vector<uint8_t>& d, uint32_t v)
    {
        d.resize(d.size() + 4);
        StoreLe32(d.data() + d.size() - 4, v);
    }
    static void PutText(std::vector<uint8_t>& d, const std::string& s)
    {
        d.insert(d.end(), s.begin(), s.end());
        d.push_back(0);
    }
    // The request is four little-endian words (group, offset, read length, write length) and then
    // the write data. Opening "link" sends 16 + 5 = 21 bytes, the name's terminator included.
    Answer ReadWrite(uint32_t group, uint32_t offset, uint32_t readLength, const std::vector<uint8_t>& write)
    {
        std::vector<uint8_t> d;
        Put32(d, group);
        Put32(d, offset);
        Put32(d, readLength);
        Put32(d, uint32_t(write.size()));
        d.insert(d.end(), write.begin(), write.end());
        return Request(ZemCmdReadWrite, d);
    }
    Answer Write(uint32_t group, uint32_t offset, const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> d;
        Put32(d, group);
        Put32(d, offset);
        Put32(d, uint32_t(data.size()));
        d.insert(d.end(), data.begin(), data.end());
        return Request(ZemCmdWrite, d);
    }
    // Registry requests as the station server builds them.
    Answer RegistryWrite(const std::string& key, const std::string& name, uint32_t type, const std::string& value)
    {
        // Key and name end at their zero bytes, then come the type word and the value. The value
        // has no length of its own but runs to the end of the data, so zero bytes inside it are
        // kept.
        std::vector<uint8_t> d;
        PutText(d, key);
        PutText(d, name);
        Put32(d, type);
        d.insert(d.end(), value.begin(), value.end());
        return Write(sim::kSysIgRegistry, 0, d);
    }
    Answer RegistryRead(const std::string& key, const std::string& name, uint32_t readLength)
    {
        // A read must send the key and name along, so it goes out as a read-write with these as
        // its write data.
        std::vector<uint8_t> d;
        PutText(d, key);
        PutText(d, name);
        return ReadWrite(sim::kSysIgRegistry, 0, readLength, d);
    }
    // File requests as the parameter file sends them; the open answer is the handle.
    uint32_t Open(const std::string& name, uint32_t mode, uint32_t* result = nullptr)
    {
        std::vector<uint8_t> d;
        PutText(d, name);
        Answer a = ReadWrite(sim::kSysIgFileOpen, mode, 4, d);
        if (result) *result = a.result;
        // 0xDEADBEEF is this helper's own mark for an answer that carried no handle.
        // kFileInvalidHandle is different: the service sends it as data, with result 0, when there
        // is no such file.
        return a.data.size() == 4 ? LoadLe32(a.data.data()) : 0xDEADBEEF;
    }

    std::string root, stateDir;
    sim::CSimMessageRouter router;
    std::unique_ptr<sim::CSimSystemService> service;
    std::vector<std::pair<HuxHeader, std::vector<uint8_t>>> answers;
};

TEST_F(SystemServiceTest, RegistryValuesSurviveARestart)
{
    EXPECT_EQ(RegistryWrite(kDeviceKey, "IP Adress", 1, "0xc0a8000a").result, 0u);
    // The explicit length keeps the closing zero in the string; built from the literal alone it
    // would stop after four characters. The read below expects all five bytes back.
    EXPECT_EQ(RegistryWrite(kDeviceKey, "Function (I&M1)", 1, std::string("pump\0", 5)).result, 0u);
    EXPECT_EQ(RegistryWrite(kDeviceKey, "AdapterFlags", 4, std::string("\x01\x00\x00\x80", 4)).result, 0u);
    EXPECT_EQ(RegistryWrite(kDeviceKey, "IP Adress", 1, "0xc0a8000b").result, 0u);  // replaced

    StartService();  // a new service over the same state directory

    // The read length is the room offered, not the size expected: 240 bytes are offered and the 10
    // characters of the value come back.
    Answer ip = RegistryRead(kDeviceKey, "IP Adress", 240);
    EXPECT_EQ(ip.result, 0u);
    EXPECT_EQ(std::string(ip.data.begin(), ip.data.end()), "0xc0a8000b");
    Answer fn = RegistryRead(kDeviceKey, "Function (I&M1)", 33);
    EXPECT_EQ(std::string(fn.data.begin(), fn.data.end()), std::string("pump\0", 5));
    // Key paths and names compare without regard to case, as the runtime's registry does.
    Answer flags = RegistryRead("SOFTWARE\\NORWENDE\\Orbalix3\\IO\\Profinet\\Device\\001122334455", "adapterflags", 5);
    EXPECT_EQ(flags.result, 0u);
    EXPECT_EQ(flags.data, (std::vector<uint8_t>{1, 0, 0, 0x80}));
    // The read answer does not carry the type, so it is taken from the registry object itself.
    EXPECT_EQ(service->Registry().Read(kDeviceKey, "AdapterFlags")->type, 4u);

    EXPECT_EQ(RegistryRead(kDeviceKey, "StationName", 241).result, qv::ZEMERR_NOTFOUND);
    EXPECT_EQ(RegistryRead(kDeviceKey, "IP Adress", 4).result, qv::ZEMERR_INVALIDSIZE);  // does not fit
    // Malformed requests: no terminator, no type word, no key.
    EXPECT_EQ(ReadWrite(sim::kSysIgRegistry, 0, 16, {'a', 'b'}).result, qv::ZEMERR_INVALIDSIZE);
    // Both strings are complete here, but only one byte is left where the type needs four.
    EXPECT_EQ(Write(sim::kSysIgRegistry, 0, {'k', 0, 'n', 0, 1}).result, qv::ZEMERR_INVALIDSIZE);
    EXPECT_EQ(RegistryWrite("", "n", 1, "v").result, qv::ZEMERR_INVALIDDATA);
    EXPECT_EQ(ReadWrite(999, 0, 4, {}).result, qv::ZEMERR_INVALIDGRP);
}

// Lines of the registry file that cannot be read are skipped and said with their number; the rest loads.
TEST_F(SystemServiceTest, UnreadableRegistryLinesAreReported)
{
    service.reset();
    {
        // The inner scope closes the stream, so the whole file is on disk before StartService
        // reads it.
        std::ofstream out(stateDir + "/registry.txt");
        out << "# comment\n"
            << "key\tIP Adress\t1\t30786330\n"
            << "key\tshort line\n"
            << "key\tname\t1\t3\n"
            << "key\tname\tone\t30\n"
            << "key%\tname\t1\t30\n"
            << "key\tname\t-1\t30\n"
            << "key\tSubNetMask\t1\t\n";
    }
    StartService();
    EXPECT_EQ(service->Registry().Count(), 2u);
    const std::vector<std::string> expected = {
        "registry.txt line 3: not four tab-separated fields", "registry.txt line 4: data not whole hex bytes",
        "registry.txt line 5: type not a number", "registry.txt line 6: a bad %-escape in key or name",
        "registry.txt line 7: type not a number"};
    EXPECT_EQ(service->Registry().Skipped(), expected);
}

TEST_F(SystemServiceTest, FilesOpenReadWriteClose)
{
    const std::string name = "Profinet_Parameters_1a2b";
    // Starts at 1 so that the 0 checked below must have come from the answer.
    uint32_t result = 1;
    EXPECT_EQ(Open(name, 0x30011, &result), kFileInvalidHandle);  // not there yet: no handle, no error
    EXPECT_EQ(result, 0u);

    // The mode travels as the index offset. This one creates the file, which the open before it
    // did not find.
    const uint32_t w = Open(name, 0x30052);
    ASSERT_NE(w, kFileInvalidHandle);
    std::vector<uint8_t> content(3000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7);
    // For reads, writes and closes the handle takes the place of the index offset. Nothing is to
    // be read back, so the read length is 0.
    EXPECT_EQ(ReadWrite(sim::kSysIgFileWrite, w, 0, content).result, 0u);
    EXPECT_EQ(ReadWrite(sim::kSysIgFileRead, w, 16, {}).result, qv::ZEMERR_INVALIDACCESS);  // write-only
    EXPECT_EQ(ReadWrite(sim::kSysIgFileClose, w, 0, {}).result, 0u);
    EXPECT_EQ(ReadWrite(sim::kSysIgFileClose, w, 0, {}).result, qv::ZEMERR_NOTFOUND);

    const uint32_t r = Open(name, 0xB0011);
    ASSERT_NE(r, kFileInvalidHandle);
    // Each read goes on where the last one ended, so the order of these three matters.
    Answer first = ReadWrite(sim::kSysIgFileRead, r, 0x800, {});
    Answer rest = ReadWrite(sim::kSysIgFileRead, r, 0x4000, {});
    Answer end = ReadWrite(sim::kSysIgFileRead, r, 0x4000, {});
    EXPECT_EQ(first.data.size(), 0x800u);
    // 3000 - 2048 = 952 bytes. The pattern repeats every 256 bytes and 0x800 is a multiple of
    // that, so it is this size that shows the second read did not start over.
    EXPECT_EQ(rest.data.size(), content.size() - 0x800);
    // The end of the file is a success without data, not an error.
    EXPECT_EQ(end.result, 0u);
    EXPECT_TRUE(end.data.empty());
    first.data.insert(first.data.end(), rest.data.begin(), rest.data.end());
    EXPECT_EQ(first.data, content);
    EXPECT_EQ(Write(sim::kSysIgFileWrite, r, {1}).result, qv::ZEMERR_INVALIDACCESS);  // read-only
    // Close is taken as a plain write too, not just as the read-write used above.
    EXPECT_EQ(Write(sim::kSysIgFileClose, r, {}).result, 0u);
    EXPECT_EQ(service->Files().OpenCount(), 0u);

    // The open answer needs room for the handle.
    std::vector<uint8_t> d(name.begin(), name.end());
    d.push_back(0);
    EXPECT_EQ(ReadWrite(sim::kSysIgFileOpen, 0x30011, 2, d).result, qv::ZEMERR_INVALIDSIZE);
    // The refused open must not leave a file open, since the caller got no handle to close it
    // with.
    EXPECT_EQ(service->Files().OpenCount(), 0u);
}

TEST_F(SystemServiceTest, FileNamesStayInsideTheStateDirectory)
{
    fs::create_directories(root + "/outside");
    std::ofstream(root + "/outside/secret") << "secret";
    // The service made the "files" directory when it started; the link needs it to be there.
    fs::create_symlink(root + "/outside/secret", stateDir + "/files/link");
    // Two dots are refused anywhere in a name, so "ok..name" fails although it would not leave the
    // directory. Backslash, colon and line break are refused as well.
    const char* refused[] = {"../outside/secret", "..",      ".", "a/b", "/etc/passwd", "a\\b", "C:x", "", "x\ny",
                             "../../x",           "ok..name"};
    for (const char* name : refused) {
        uint32_t result = 0;
        // The mode is the one that creates files, so a name let through would leave a trace for
        // the checks at the end of the test.
        EXPECT_EQ(Open(name, 0x30052, &result), 0xDEADBEEFu) << name;  // no handle at all
        EXPECT_EQ(result, qv::ZEMERR_INVALIDDATA) << name;
    }
    // A link planted in the directory is not followed.
    uint32_t result = 1;
    // To the caller the link looks like a file that is not there: result 0 and the invalid handle.
    EXPECT_EQ(Open("link", 0x30011, &result), kFileInvalidHandle);
    EXPECT_EQ(result, 0u);
    // A name without its terminator is refused as well.
    EXPECT_EQ(ReadWrite(sim::kSysIgFileOpen, 0x30052, 4, {'a', 'b'}).result, qv::ZEMERR_INVALIDSIZE);

    std::ifstream in(root + "/outside/secret");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "secret");
    // Where "../../x" would land when taken from the "files" directory.
    EXPECT_FALSE(fs::exists(root + "/x"));
    EXPECT_FALSE(fs::exists(stateDir + "/x"));
    EXPECT_EQ(service->Files().OpenCount(), 0u);
}

TEST_F(SystemServiceTest, FileStreamSharesTheFiles)
{
    sim::CSimFileStream stream(service->Files());
    // Hides the namespace alias fs within this test.
    IFileStream* fs = nullptr;
    ASSERT_EQ(stream.QueryInterface(qv::IID_IFileStream, reinterpret_cast<void**>(&fs)), 0u);
    uint32_t handle = 0;
    EXPECT_EQ(fs->Open("Profinet_Parameters_7", 6, &handle), qv::ZemToResult(qv::ZEMERR_INVALIDDATA));
    // The stream reports a missing file as an error, where the system service answers 0 with the
    // invalid handle. Its modes are small numbers of their own: 3 creates the file below, 4 reads
    // it back.
    EXPECT_EQ(fs->Open("Profinet_Parameters_7", 1, &handle), qv::QV_E_NOTFOUND);
    EXPECT_EQ(fs->Open("../escape", 3, &handle), qv::ZemToResult(qv::ZEMERR_INVALIDDATA));
    ASSERT_EQ(fs->Open("Profinet_Parameters_7", 3, &handle), 0u);
    EXPECT_EQ(fs->Write(handle, "parameters", 10), 0u);
    EXPECT_EQ(fs->Close(handle), 0u);

    // The same file through the system service.
    const uint32_t h = Open("Profinet_Parameters_7", 0x30011);
    ASSERT_NE(h, kFileInvalidHandle);
    Answer a = ReadWrite(sim::kSysIgFileRead, h, 100, {});
    EXPECT_EQ(std::string(a.data.begin(), a.data.end()), "parameters");
    // ... and read back through the stream after the service closed it.
    EXPECT_EQ(ReadWrite(sim::kSysIgFileClose, h, 0, {}).result, 0u);
    ASSERT_EQ(fs->Open("Profinet_Parameters_7", 4, &handle), 0u);
    char buf[32] = {};
    // Room on the way in, bytes read on the way out: 32 becomes 10.
    uint32_t length = sizeof buf;
    EXPECT_EQ(fs->Read(handle, buf, &length), 0u);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(fs->Close(handle), 0u);
    EXPECT_EQ(fs->Close(handle), qv::QV_E_NOTFOUND);
    fs->Release();
    // The reference from QueryInterface was the only one, so a single Release brings the count to
    // 0. The stream itself lives on the stack until the test ends.
    EXPECT_EQ(stream.RefCount(), 0u);
}

TEST_F(SystemServiceTest, IpHelperIsRecorded)
{
    std::vector<uint8_t> record(sim::kIpHelperRecordSize, 0);
    const uint8_t suite[] = {192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1};
    // Address, mask and gateway fill bytes 20 to 31 and the MAC bytes 32 to 37; the rest of the
    // record stays zero.
    std::memcpy(record.data() + 20, suite, sizeof suite);
    const uint8_t mac[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(record.data() + 32, mac, sizeof mac);

    EXPECT_EQ(Write(sim::kSysIgIpHelper, 13, record).result, 0u);
    auto requests = service->IpHelperRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].indexOffset, 13u);
    EXPECT_EQ(requests[0].invokeId, 0x12310000u);
    EXPECT_EQ(requests[0].requester.port, kClientPort);
    // The recorded suite has four bytes ahead of the address, hence the offset.
    EXPECT_EQ(std::memcmp(requests[0].newSuite.data() + 4, suite, sizeof suite), 0);
    EXPECT_EQ(std::memcmp(requests[0].mac.data(), mac, 6), 0);
    EXPECT_NE(requests[0].Describe().find("new 192.168.0.10 mask 255.255.255.0 gw 192.168.0.1"), std::string::npos)
        << requests[0].Describe();

    // A test may make the helper refuse; a short record is refused and not recorded.
    service->SetIpHelperResult(qv::ZEMERR_INVALIDPARM);
    EXPECT_EQ(Write(sim::kSysIgIpHelper, 15, record).result, qv::ZEMERR_INVALIDPARM);
    // The MAC ends at byte 38, so 37 bytes cut off its last one.
    record.resize(37);
    EXPECT_EQ(Write(sim::kSysIgIpHelper, 15, record).result, qv::ZEMERR_INVALIDSIZE);
    // The first request and the one refused by the set result. A refusal of that kind is still
    // recorded; the short record is not.
    EXPECT_EQ(service->IpHelperRequests().size(), 2u);
}

}  // namespace

}  // namespace system_service_test
