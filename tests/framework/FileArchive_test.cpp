// File archive over an in-memory stream: values split across refills, the end of the file, write-out
// on destruction, sticky errors, result mapping and a missing buffer.
#include "framework/FileArchive.h"
#include <gtest/gtest.h>
#include <vector>
#include "platform/QvOsSysSim.h"

// Its own namespace: the folder's sources may be compiled together.
namespace file_archive_test {

namespace {

// Keeps the file in a vector: writes append to it, and reads advance readPos on their own, so one
// archive can store and a second can load from the same stream. Setting a result makes reads or
// writes fail. The reference count is only recorded and Release deletes nothing, which lets the
// stream live on the stack.
class MemoryStream final : public IFileStream {
public:
    std::vector<uint8_t> file;
    size_t readPos = 0;
    std::vector<uint32_t> writeSizes;
    QvResult writeResult = 0;
    QvResult readResult = 0;
    uint32_t refs = 0;

    uint32_t AddRef() override { return ++refs; }
    QvResult QueryInterface(const QvGuid&, void**) override { return 0x9811071A; }
    uint32_t Release() override { return --refs; }
    QvResult Open(const char*, uint32_t, uint32_t*) override { return 0; }
    QvResult Close(uint32_t) override { return 0; }
    QvResult Write(uint32_t handle, const void* data, uint32_t length) override
    {
        EXPECT_EQ(handle, 7u);
        // The size is recorded before the failure check, so writeSizes counts attempts, including
        // those that stored nothing.
        writeSizes.push_back(length);
        if (QvFailed(writeResult)) return writeResult;
        auto* p = static_cast<const uint8_t*>(data);
        file.insert(file.end(), p, p + length);
        return 0;
    }
    QvResult Read(uint32_t, void* buffer, uint32_t* pLength) override
    {
        if (QvFailed(readResult)) return readResult;
        // At the end of the file the length becomes 0 and the result is still success, so the
        // archive has to recognise the end by the count alone.
        const uint32_t n = uint32_t(std::min<size_t>(*pLength, file.size() - readPos));
        std::copy_n(file.begin() + long(readPos), n, static_cast<uint8_t*>(buffer));
        readPos += n;
        *pLength = n;
        return 0;
    }
};

constexpr uint32_t kStore = CBinaryArchive::kModeStoring;
constexpr uint32_t kLoad = CBinaryArchive::kModeLoading;

TEST(FileArchive, ValuesRoundTripThroughSmallBuffers)
{
    MemoryStream s;
    {
        // The inner scope ends the archive before the file is examined, because its destructor
        // writes out what is still buffered and releases the stream.
        CFileArchive a(&s, 7, kStore, 3);  // every value wider than the rest of the buffer spills
        a.Put32(0x11223344).Put16(0xA1B2).Put8(0x5A).Put64(0x0102030405060708ull).PutDouble(2.5).PutFloat(-1.5f);
        EXPECT_EQ(a.GetError(), 0u);
        EXPECT_EQ(s.refs, 1u);
    }
    EXPECT_EQ(s.refs, 0u);
    // The 27 bytes are the plain sum of the value widths, so the format has no padding or type
    // marks between them.
    ASSERT_EQ(s.file.size(), 4u + 2 + 1 + 8 + 8 + 4);
    EXPECT_EQ(s.file[0], 0x44);  // little-endian on the file
    EXPECT_EQ(s.file[3], 0x11);

    CFileArchive r(&s, 7, kLoad, 3);
    EXPECT_TRUE(r.IsAtStart());
    uint32_t v32 = 0;
    uint16_t v16 = 0;
    uint8_t v8 = 0;
    uint64_t v64 = 0;
    double d = 0;
    float f = 0;
    r.Get32(v32).Get16(v16).Get8(v8).Get64(v64).GetDouble(d).GetFloat(f);
    EXPECT_EQ(r.GetError(), 0u);
    EXPECT_EQ(v32, 0x11223344u);
    EXPECT_EQ(v16, 0xA1B2u);
    EXPECT_EQ(v8, 0x5Au);
    EXPECT_EQ(v64, 0x0102030405060708ull);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(f, -1.5f);
}

TEST(FileArchive, ReadPastTheEndKeepsTheRestOfTheVariable)
{
    MemoryStream s;
    s.file = {0xAA, 0xBB, 0x01, 0x02};
    CFileArchive r(&s, 7, kLoad, 16);
    uint16_t first = 0;
    r.Get16(first);
    // The distinct start bytes show what the read replaced. The file's last bytes, 01 and 02, land
    // in the two low bytes, and DD and CC stay, giving 0xDDCC0201.
    uint32_t v = 0xDDCCBBAAu;
    r.Get32(v);  // two bytes are there, two are not
    EXPECT_EQ(r.GetError(), 0x70Cu);
    EXPECT_EQ(v, 0xDDCC0201u);
    uint16_t after = 0x1234;
    r.Get16(after);  // sticky: nothing more is read
    EXPECT_EQ(after, 0x1234u);
}

TEST(FileArchive, WriteOutOnDestructionUnlessSuppressed)
{
    MemoryStream s;
    {
        // The unnamed archive is destroyed at the end of this statement, so its write-out is
        // already done when the size is checked.
        CFileArchive(&s, 7, kStore, 64).Put32(1);
    }
    EXPECT_EQ(s.file.size(), 4u);
    {
        // With this mode the four buffered bytes are dropped on destruction, and the file keeps
        // its previous size.
        CFileArchive(&s, 7, kStore | CBinaryArchive::kModeNoWriteOut, 64).Put32(1);
    }
    EXPECT_EQ(s.file.size(), 4u);
    {
        CFileArchive a(&s, 7, kStore, 64);
        a.Put16(2);
        // Flush writes the two bytes and moves the cursor back to the start, so the destructor has
        // nothing left and must not add an empty write to the list.
        a.Flush();
        EXPECT_TRUE(a.IsAtStart());
    }
    EXPECT_EQ(s.writeSizes, (std::vector<uint32_t>{4, 2}));  // nothing left after the flush
}

TEST(FileArchive, StreamResultsAreMapped)
{
    // 0x98110704 keeps its low part 0x704 as the archive error, while 0x80004005 is reported as
    // the general 0x700.
    const struct {
        QvResult stream;
        uint32_t error;
    } cases[] = {{0x98110704, 0x704}, {0x80004005, 0x700}};
    for (const auto& c : cases) {
        MemoryStream s;
        s.writeResult = c.stream;
        // A two-byte buffer cannot hold the value, so the failing write happens inside Put32 and
        // not first in the destructor.
        CFileArchive a(&s, 7, kStore, 2);
        a.Put32(5);
        EXPECT_EQ(a.GetError(), c.error);
        a.Put32(6);
        EXPECT_EQ(s.writeSizes.size(), 1u) << "no write after the first error";

        MemoryStream in;
        in.file = {1, 2, 3, 4};
        in.readResult = c.stream;
        CFileArchive r(&in, 7, kLoad, 8);
        uint32_t v = 9;
        r.Get32(v);
        EXPECT_EQ(r.GetError(), c.error);
        // When the read itself fails, the variable keeps its old value entirely, unlike a read
        // that finds part of the bytes.
        EXPECT_EQ(v, 9u);
    }
    // A read failing with ZEM code 0 counts as a read of what it gave.
    MemoryStream in;
    in.file = {1, 0, 0, 0};
    in.readResult = 0;
    CFileArchive r(&in, 7, kLoad, 8);
    uint32_t v = 0;
    r.Get32(v);
    EXPECT_EQ(v, 1u);
}

TEST(FileArchive, ReserveRequirePeekAndReadInPlace)
{
    MemoryStream s;
    // Each byte equals its position in the file, so the checks below show directly where the
    // archive stands.
    for (int i = 0; i < 40; ++i) s.file.push_back(uint8_t(i));
    CFileArchive r(&s, 7, kLoad, 8);
    uint8_t b = 0;
    r.Get8(b);
    EXPECT_TRUE(r.Reserve(32));  // grows, keeping the unread bytes
    uint8_t peek[3] = {};
    // Peek copies without moving the cursor, which is why the in-place read below starts at byte 1
    // again.
    ASSERT_TRUE(r.Peek(peek, 3));
    EXPECT_EQ(peek[0], 1);
    // This takes bytes 1 to 20 as one continuous block, which is possible because Reserve has
    // enlarged the buffer beyond its first 8 bytes.
    const uint8_t* p = r.ReadInPlace(20);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[19], 20);
    EXPECT_EQ(r.ReadInPlace(30), nullptr);  // only 19 bytes remain in the file
    r.ResetCursor();
    EXPECT_TRUE(r.IsAtStart());

    // A storing archive does not grow: Reserve succeeds up to the 8 bytes it was given and fails
    // at 9. The no-write-out mode keeps its destructor from touching the stream.
    CFileArchive w(&s, 7, kStore | CBinaryArchive::kModeNoWriteOut, 8);
    EXPECT_TRUE(w.Reserve(8));
    EXPECT_FALSE(w.Reserve(9));
    EXPECT_FALSE(w.Require(1));
}

TEST(FileArchive, MissingBufferEndsEveryOperation)
{
    for (uint32_t mode : {kStore, kLoad}) {
        MemoryStream s;
        s.file = {1, 2, 3, 4};
        // Makes the archive's buffer allocation fail in the constructor. It is switched off
        // straight after, so that later allocations in the test work normally.
        OsSimFailAllocation(1);
        {
            CFileArchive a(&s, 7, mode, 0x4000);
            OsSimFailAllocation(0);
            EXPECT_EQ(a.GetError(), 0x70Au);
            uint32_t v = 3;
            a.Put32(1).Get32(v);  // would loop for ever on an empty buffer
            a.Flush();
            a.Fill();
            EXPECT_EQ(v, 3u);
            EXPECT_EQ(a.GetError(), 0x70Au);
        }
        // Checked after the scope so that it includes the destructor, which must not write from a
        // buffer that does not exist.
        EXPECT_TRUE(s.writeSizes.empty());
    }
}

TEST(FileArchive, StreamThatTakesNothingEndsTheRead)
{
    MemoryStream s;  // empty file: every read answers 0 bytes with success
    CFileArchive r(&s, 7, kLoad, 4);
    uint8_t big[16];
    // Sixteen bytes through a four-byte buffer take repeated fills. A fill that brings nothing has
    // to set the end error, or the loop would never finish.
    r.Read(big, sizeof big);
    EXPECT_EQ(r.GetError(), 0x70Cu);
}

}  // namespace

}  // namespace file_archive_test
