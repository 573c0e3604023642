// BER helpers of the SNMP agent: sub-identifiers and lengths at their edges, hostile items, the writer's
// length fix-up, and random OIDs and INTEGERs against scapy's independent ASN.1 codec.
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "net/PnSnmpBer.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_snmp_ber_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Each accepted row is decoded and then encoded again, so its bytes must be the shortest form.
// Seven bits count per byte: 0x81 0x00 is (1 << 7) + 0 = 128, and 0x8F with four more bytes is the
// largest 32-bit value.
TEST(SnmpBer, SubIdentifiers)
{
    struct Case {
        Bytes in;
        uint32_t used;
        uint32_t value;
    } cases[] = {
        {{0x00}, 1, 0},
        {{0x7F}, 1, 127},
        {{0x81, 0x00}, 2, 128},
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 5, 0xFFFFFFFFu},
        {{0x90, 0x80, 0x80, 0x80, 0x00}, 0, 0},        // 2^32: does not fit
        {{0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, 0, 0},  // six bytes
        {{0x81, 0x81}, 0, 0},                          // does not end within the bytes
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t v = 0xDEAD;
        // A return of 0 bytes used means refused; what is left in the output is then not checked.
        EXPECT_EQ(DecodeOidSubId(&v, c.in.data(), uint32_t(c.in.size())), c.used);
        if (c.used) {
            EXPECT_EQ(v, c.value);
            uint8_t out[10];
            const uint32_t n = EncodeOidSubId(c.value, out);
            EXPECT_EQ(Bytes(out, out + n), c.in);
        }
    }
    struct Len {
        uint32_t length;
        Bytes form;
    } lengths[] = {{0, {0}}, {127, {127}}, {128, {0x81, 128}}, {255, {0x81, 255}}, {256, {0x82, 1, 0}},
                   {1500, {0x82, 0x05, 0xDC}}};
    // Below 128 the length is its own byte, then 0x81 or 0x82 says how many bytes follow: 1500 is
    // 5 * 256 + 220, so 0x82 0x05 0xDC. Three bytes of room are enough for lengths up to 65535.
    for (const Len& l : lengths) {
        uint8_t out[3];
        const uint32_t n = EncodeBerLength(out, l.length);
        EXPECT_EQ(Bytes(out, out + n), l.form) << l.length;
    }
}

TEST(SnmpBer, HostileItems)
{
    struct Case {
        const char* what;
        Bytes in;
        // The two flags differ where the item is well framed but is no INTEGER that fits int32_t:
        // 00 FF FF FF FF is 4294967295.
        bool tlv;      // ReadTlv succeeds
        bool integer;  // ReadInteger succeeds
    } cases[] = {
        {"short form", {0x02, 0x01, 0x05}, true, true},
        {"0x81 form", {0x02, 0x81, 0x01, 0x05}, true, true},
        {"0x82 form", {0x02, 0x82, 0x00, 0x01, 0x05}, true, true},
        {"0x84 form", {0x02, 0x84, 0x00, 0x00, 0x00, 0x01, 0x05}, false, false},
        {"indefinite", {0x30, 0x80, 0x00, 0x00}, false, false},
        {"lying length", {0x04, 0x05, 0x01}, false, false},
        {"lying 0x82", {0x04, 0x82, 0xFF, 0xFF, 0x01}, false, false},
        {"tag only", {0x02}, false, false},
        {"9-byte INTEGER", {0x02, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true, false},
        {"5-byte INTEGER", {0x02, 0x05, 0, 0xFF, 0xFF, 0xFF, 0xFF}, true, false},
        {"empty INTEGER", {0x02, 0x00}, true, false},
        {"OCTET STRING as INTEGER", {0x04, 0x01, 0x05}, true, false},
    };
    for (const Case& c : cases) {
        CBoundedReader a(c.in.data(), c.in.size());
        snmp::Tlv t;
        EXPECT_EQ(snmp::ReadTlv(a, &t), c.tlv) << c.what;
        // A second reader over the same bytes, so that what ReadTlv consumed has no effect on
        // ReadInteger.
        CBoundedReader b(c.in.data(), c.in.size());
        int32_t v = 0;
        EXPECT_EQ(snmp::ReadInteger(b, &v), c.integer) << c.what;
    }
    int32_t v = 0;
    const Bytes negative = {0x02, 0x02, 0xFF, 0x7F};
    CBoundedReader r(negative.data(), negative.size());
    ASSERT_TRUE(snmp::ReadInteger(r, &v));
    // The first content byte carries the sign: 0xFF7F is 65407, less 65536 gives -129.
    EXPECT_EQ(v, -129);
    // OIDs: more sub-identifiers than an OID holds, and a truncated last one.
    Bytes longOid(snmp::kOidMaxSubIds + 1, 0x01);
    snmp::Oid o;
    EXPECT_FALSE(snmp::DecodeOid(longOid.data(), uint32_t(longOid.size()), &o));
    // 0x81 has its continuation bit set and nothing follows it.
    const Bytes cut = {0x2B, 0x06, 0x81};
    EXPECT_FALSE(snmp::DecodeOid(cut.data(), uint32_t(cut.size()), &o));
}

TEST(SnmpBer, WriterFixesLengthsUp)
{
    uint8_t buf[600];
    snmp::CBerWriter w(buf, sizeof buf);
    const uint32_t outer = w.Open(0x30);
    w.Integer(0);
    const uint32_t inner = w.Open(0x30);
    const Bytes text(200, 'x');
    w.Item(0x04, text.data(), uint32_t(text.size()));
    // The inner item closes first because the outer length counts the inner header too. Inner
    // content is 3 + 200 = 203 (0xCB); outer content is 3 for the INTEGER, 3 for the inner header
    // and 203, so 209 (0xD1).
    w.Close(inner);
    w.Close(outer);
    ASSERT_FALSE(w.Failed());
    // 30 81 D1 | 02 01 00 | 30 81 CB | 04 81 C8 ...
    EXPECT_EQ(Bytes(buf, buf + 9), (Bytes{0x30, 0x81, 0xD1, 0x02, 0x01, 0x00, 0x30, 0x81, 0xCB}));
    EXPECT_EQ(w.Offset(), 3u + 0xD1u);
    snmp::CBerWriter small(buf, 10);
    // Twenty bytes of text and their two-byte header need 22 bytes, against a buffer of 10.
    small.Item(0x04, text.data(), 20);
    EXPECT_TRUE(small.Failed());
}

// Random OIDs and numbers encoded here, decoded by scapy: both must read the same values.
TEST(SnmpBer, AgreesWithScapy)
{
    if (!std::filesystem::exists("/usr/bin/python3")) KOLVARIS_TOOL_MISSING() << "no python3";
    // A fixed seed gives the same values in each run, so a mismatch can be repeated.
    std::mt19937 rng(7);
    std::ostringstream script, expected;
    script << "import scapy.asn1.mib\nfrom scapy.asn1.ber import BERcodec_Object\nimport sys\n"
              "for h in sys.argv[1:]:\n"
              "    v, _ = BERcodec_Object.dec(bytes.fromhex(h))\n"
              "    print(v.val)\n";
    std::string args;
    for (int i = 0; i < 60; ++i) {
        snmp::Oid oid;
        oid.Push(rng() % 3);
        oid.Push(rng() % 40);  // scapy reads the first byte as arcs 0-2 with a second arc below 40 only
        const uint32_t extra = rng() % 12;
        // Every third sub-identifier takes the full 32-bit range, up to five bytes; the others
        // stay below 300, one or two bytes.
        for (uint32_t k = 0; k < extra; ++k) oid.Push(k % 3 == 0 ? rng() : rng() % 300);
        uint8_t buf[400];
        snmp::CBerWriter w(buf, sizeof buf);
        w.OidItem(oid);
        ASSERT_FALSE(w.Failed());
        std::string hex, dotted;
        for (uint32_t k = 0; k < w.Offset(); ++k) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", buf[k]);
            hex += h;
        }
        for (uint32_t k = 0; k < oid.n; ++k) dotted += (k ? "." : "") + std::to_string(oid.sub[k]);
        args += " " + hex;
        expected << dotted << "\n";
        snmp::CBerWriter n(buf, sizeof buf);
        // The shift of 0 to 30 bits keeps the sign and varies the size, so short and long
        // encodings both occur.
        const int32_t value = int32_t(rng()) >> (rng() % 31);
        n.Integer(value);
        hex.clear();
        for (uint32_t k = 0; k < n.Offset(); ++k) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", buf[k]);
            hex += h;
        }
        // Arguments and expected lines must be added in the same order, OID then number, since the
        // script prints one line per argument.
        args += " " + hex;
        expected << value << "\n";
    }
    const std::string path = "/tmp/kvx_snmp_ber_" + std::to_string(getpid()) + ".py";
    {
        // The inner scope closes the file, which flushes it before Python reads it.
        std::ofstream f(path);
        f << script.str();
    }
    int status = 0;
    // stderr is merged into the output so that a failed import can be recognised below.
    const std::string out = pcapcheck::RunCommand("/usr/bin/python3 " + path + args + " 2>&1", &status);
    std::filesystem::remove(path);
    if (out.find("No module named") != std::string::npos) KOLVARIS_TOOL_MISSING() << "no scapy";
    EXPECT_EQ(out, expected.str());
}

}  // namespace

}  // namespace pn_snmp_ber_test
