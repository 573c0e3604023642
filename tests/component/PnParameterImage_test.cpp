// Parameter file contents: golden files laid out byte by byte from the item table, readers of older
// versions, and hostile files (every truncation, counts beyond their room) refused whole.
#include "component/PnParameterImage.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "cm/PnCmTypes.h"
#include "framework/FileArchive.h"
#include "tests/support/MemoryFileStream.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_parameter_image_test {

namespace {

using pnsupport::CMemoryFileStream;

// Little-endian byte builder for expected files.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u16(uint16_t v) { return raw({uint8_t(v), uint8_t(v >> 8)}); }
    Bytes& u32(uint32_t v) { return raw({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    Bytes& raw(std::initializer_list<uint8_t> l)
    {
        b.insert(b.end(), l);
        return *this;
    }
    Bytes& fill(size_t n, uint8_t v = 0)
    {
        b.insert(b.end(), n, v);
        return *this;
    }
    Bytes& text(const char* s)
    {
        b.insert(b.end(), s, s + std::strlen(s));
        return *this;
    }
};

struct ImageHolder {
    pnfile::Image* p = pnfile::NewImage();
    ~ImageHolder() { pnfile::DeleteImage(p); }
    pnfile::Image& operator*() { return *p; }
    pnfile::Image* operator->() { return p; }
};

std::vector<uint8_t> Write(const pnfile::Image& im)
{
    CMemoryFileStream s;
    {
        CFileArchive a(&s, 1, CBinaryArchive::kModeStoring, 64);
        EXPECT_EQ(pnfile::WriteImage(a, im), 0u);
    }
    return s.file;
}

uint32_t Read(const std::vector<uint8_t>& file, pnfile::Image& im, const char** what = nullptr)
{
    CMemoryFileStream s;
    s.file = file;
    CFileArchive a(&s, 1, CBinaryArchive::kModeLoading, 64);  // small: items cross refills
    return pnfile::ReadImage(a, im, what);
}

// Two ports with every flag, a sync record, one MRP domain, the option value and one image area.
void MakeFull(pnfile::Image& im)
{
    im.wPdevContent = 0x1 | 0x4;
    im.wPdevOptions = 0x8;
    im.wMulticastOptions = 0x000F;
    im.nStartOffsetNs = -5000;
    im.wTerminalOptions = 0;
    for (int i = 0; i < 120; ++i) im.abSyncRecord[i] = uint8_t(i + 1);
    im.abSyncRecord[108] = 3;
    std::memcpy(im.abSyncVar, "abc", 3);
    im.awSyncWords[0] = 0x1111;
    im.awSyncWords[1] = 0x2222;
    im.wMrpRole = 1;
    im.wMrpDomain = 1;
    im.wMrpRingPorts = 3;
    MrpDomainRecord r{};
    r.wIndex = 1;
    std::strcpy(r.szName, "ring");
    r.wLinkChangeCount = 4;
    ASSERT_TRUE(pnfile::SetMrpDomains(im, &r, 1));
    im.dwOptionValue = 0xCAFEBABE;
    im.nPorts = 2;
    pnfile::PortValues& p = im.aPorts[1];
    p.wCheckFlags = 0x1 | 0x2 | 0x8 | 0x10;
    p.wAdjustFlags = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;
    p.cbPeerStation = 4;
    std::memcpy(p.abPeerStation, "plc1", 4);
    p.cbPeerPort = 8;
    std::memcpy(p.abPeerPort, "port-001", 8);
    p.wCheckMauType = 16;
    p.wCheckLinkState = 1;
    p.dwCheckLineDelay = 20;
    p.dwPeerToPeerBoundary = 1;
    p.dwDcpBoundary = 2;
    std::memset(p.abMrpDomainUuid, 0xAB, 16);
    p.dwDomainBoundaryIngress = 3;
    p.dwDomainBoundaryEgress = 4;
    p.wAdjustMauType = 11;
    im.dwPersistedOptions = 0x40;
    im.abPersistedBlock[0] = 0x77;
    im.dwExtraFlags = 0x4;
    im.wTerminalWord = 0;
    im.nImageAreas = 1;
    im.aImageAreas[0] = {7, 24, 40};
}

std::vector<uint8_t> FullGolden()
{
    Bytes g;
    g.u32(1010).u16(0x5).u16(0x8).u16(0xF).u32(uint32_t(-5000)).u16(0);
    for (int i = 0; i < 120; ++i) g.raw({uint8_t(i >= 102 && i < 108 ? 0 : i >= 112 ? 0 : i == 108 ? 3 : i + 1)});
    g.text("abc").u16(0x1111).u16(0x2222);
    g.u16(1).u16(1).u16(3).fill(46);  // MRP section
    g.u32(1);
    std::vector<uint8_t> rec(300, 0);
    rec[0] = 1;
    std::memcpy(&rec[2], "ring", 4);
    rec[276] = 4;
    g.b.insert(g.b.end(), rec.begin(), rec.end());
    g.u32(0xCAFEBABE);
    g.u16(0).u16(0);  // port 0: nothing checked or adjusted
    g.u16(0x1B).u16(0x1F).u16(4).text("plc1").u16(8).text("port-001").u16(16).u16(1).u32(20);
    g.u32(1).u32(2).fill(16, 0xAB).u32(3).u32(4).u16(11);
    g.u32(0x40).raw({0x77}).fill(63).u32(0x4);
    g.u16(0).u16(1).u16(7).u32(24).u32(40);
    return g.b;
}

TEST(PnParameterImage, GoldenFiles)
{
    ImageHolder minimal;
    minimal->wMulticastOptions = 4;
    minimal->nPorts = 2;
    Bytes g;
    g.u32(1010).u16(0).u16(0).u16(4).u32(0).u16(0);
    g.u16(0).u16(0).u16(0).u16(0);  // two ports, no flags
    g.u32(0).fill(64).u32(0).u16(0).u16(0);
    EXPECT_EQ(Write(*minimal), g.b);
    EXPECT_EQ(g.b.size(), 100u);

    ImageHolder full;
    MakeFull(*full);
    EXPECT_EQ(Write(*full), FullGolden());

    ImageHolder back;
    back->nPorts = 2;
    ASSERT_EQ(Read(FullGolden(), *back), 0u);
    EXPECT_EQ(back->dwVersion, 1010u);
    EXPECT_EQ(back->nStartOffsetNs, -5000);
    EXPECT_EQ(back->dwOptionValue, 0xCAFEBABEu);
    ASSERT_EQ(back->nMrpDomains, 1u);
    EXPECT_STREQ(back->pMrpDomains[0].szName, "ring");
    EXPECT_EQ(back->aPorts[1].wAdjustMauType, 11u);
    EXPECT_EQ(std::memcmp(back->aPorts[1].abPeerPort, "port-001", 8), 0);
    EXPECT_EQ(back->aImageAreas[0].dwOutputLength, 40u);
    EXPECT_EQ(Write(*back), FullGolden());  // what was read writes the same file
}

TEST(PnParameterImage, OlderVersions)
{
    // 1005: no AdjustMAUType, terminal word or image areas.
    Bytes v1005;
    v1005.u32(1005).u16(0).u16(0).u16(2).u32(7).u16(0);
    v1005.u16(0).u16(0x2).u16(0).u16(0);
    v1005.u32(0x1000).fill(64, 1).u32(9);
    ImageHolder a;
    a->nPorts = 2;
    a->aPorts[0].wAdjustMauType = 99;
    ASSERT_EQ(Read(v1005.b, *a), 0u);
    EXPECT_EQ(a->aPorts[0].wAdjustMauType, 99u);
    EXPECT_EQ(a->aPorts[0].wAdjustFlags, 0x2u);
    EXPECT_EQ(a->dwExtraFlags, 9u);

    // 1007 with the MRP flag: the old 316-byte record becomes a table of one, and with a terminal word
    // two length-prefixed strings follow it.
    std::vector<uint8_t> old(316, 0);
    std::memcpy(old.data(), "old ring", 8);
    std::memset(&old[244], 0x5A, 16);
    old[278] = 21;
    old[280] = 22;
    old[300] = 5;
    old[310] = 2;
    Bytes v1007;
    v1007.u32(1007).u16(0x1).u16(0).u16(2).u32(0).u16(0);
    v1007.b.insert(v1007.b.end(), old.begin(), old.end());
    v1007.u16(0).u16(0);  // one port
    v1007.u32(0).fill(64).u32(0).u16(1).u16(2).text("ab").u16(0);
    ImageHolder b;
    b->nPorts = 1;
    ASSERT_EQ(Read(v1007.b, *b), 0u);
    ASSERT_EQ(b->nMrpDomains, 1u);
    const MrpDomainRecord& r = b->pMrpDomains[0];
    EXPECT_EQ(r.wIndex, 1u);
    EXPECT_STREQ(r.szName, "old ring");
    EXPECT_EQ(r.abUuid[15], 0x5A);
    EXPECT_EQ(r.wLinkDownInterval, 21u);
    EXPECT_EQ(r.wLinkUpInterval, 22u);
    EXPECT_EQ(r.wLinkChangeCount, 5u);
    EXPECT_EQ(b->wMrpRole, 2u);
    EXPECT_EQ(b->wMrpDomain, 1u);

    // 1008 reads the MRP section and its table.
    Bytes v1008;
    v1008.u32(1008).u16(0).u16(0x1).u16(2).u32(0).u16(0);
    v1008.u16(1).u16(3).u16(1).fill(46).u32(0);
    v1008.u16(0).u16(0).u32(0).fill(64).u32(0).u16(0);
    ImageHolder c;
    c->nPorts = 1;
    ASSERT_EQ(Read(v1008.b, *c), 0u);
    EXPECT_EQ(c->wMrpDomain, 3u);
}

TEST(PnParameterImage, HostileFilesAreRefusedWhole)
{
    const std::vector<uint8_t> good = FullGolden();
    for (size_t n = 0; n < good.size(); ++n) {
        ImageHolder im;
        im->nPorts = 2;
        EXPECT_NE(Read(std::vector<uint8_t>(good.begin(), good.begin() + long(n)), *im), 0u) << n;
    }
    // Offsets of counts and lengths in the full golden file.
    const size_t sync = 16, mrpCount = sync + 120 + 3 + 4 + 52, port1 = mrpCount + 4 + 300 + 4 + 4;
    const struct {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"version", 0, {0xF3, 0x03}},  // 1011
        {"sync record length", sync + 108, {241}},
        {"MRP domain count", mrpCount, {0x01, 0x04, 0, 0}},  // 1025
        {"MRP domain count", mrpCount, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"peer station name length", port1 + 4, {241, 0}},
        {"peer station name length", port1 + 4, {0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + long(c.offset));
        ImageHolder im;
        im->nPorts = 2;
        const char* what = nullptr;
        EXPECT_EQ(Read(bad, *im, &what), 0x706u) << c.what;
        EXPECT_STREQ(what, c.what);
    }
    std::vector<uint8_t> areas = good;
    areas[areas.size() - 12] = 3;  // three image areas
    ImageHolder im;
    im->nPorts = 2;
    EXPECT_EQ(Read(areas, *im), 0x706u);
    // A file ending inside a count leaves half of it read: the count must not bound the loop.
    const std::vector<uint8_t> halfCount(areas.begin(), areas.end() - 11);
    EXPECT_NE(Read(halfCount, *im), 0u);
    EXPECT_LE(im->nImageAreas, 2u);
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    EXPECT_EQ(Read(trailing, *im), 0x706u);

    // IR block counts beyond the table.
    Bytes ir;
    ir.u32(1010).u16(0x2).u16(0).u16(0).u32(0).u16(0);
    ir.fill(120).u16(0).u16(0);  // sync record (content bit 0x2 carries it too)
    ir.fill(16).u16(33);
    EXPECT_EQ(Read(ir.b, *im), 0x706u);
}

}  // namespace

}  // namespace pn_parameter_image_test
