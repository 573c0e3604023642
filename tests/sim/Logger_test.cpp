// The simulated logger: one line per log notification, and malformed notifications reported, not
// followed past their data.
#include "sim/Logger.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "framework/LogWire.h"
#include "framework/ZemTypes.h"
#include "platform/ResultCodes.h"
#include "sim/MessageRouter.h"

// Its own namespace: the folder's sources may be compiled together.
namespace logger_test {

namespace {

std::vector<uint8_t> Notification(const std::string& data, uint32_t level, const char* source, uint32_t dataLength)
{
    std::vector<uint8_t> stream(kLogHeaderSize + data.size() + 1, 0);
    StoreLe64(stream.data() + kLogHdrTimestamp, 116444736000000000ull + 10000000ull * 86400);  // 1970-01-02
    StoreLe32(stream.data() + kLogHdrDataLength, dataLength);
    StoreLe32(stream.data() + kLogHdrFlags, level);
    std::memcpy(stream.data() + kLogHdrSourceName, source, std::strlen(source));
    std::memcpy(stream.data() + kLogHeaderSize, data.data(), data.size());
    std::vector<uint8_t> body(4 + stream.size());
    StoreLe32(body.data(), uint32_t(stream.size()));
    std::memcpy(body.data() + 4, stream.data(), stream.size());
    return body;
}

TEST(SimLogger, PrintsOneLinePerNotification)
{
    sim::CSimMessageRouter router;
    sim::CSimLogger logger(router);
    logger.SetEcho(nullptr);
    std::vector<std::string> seen;
    logger.onLine = [&](const sim::LogRecord&, const std::string& line) { seen.push_back(line); };
    ASSERT_TRUE(logger.Start());
    const HuxAddr to = router.LocalAddr(HUX_PORT_LOGGER), from = router.LocalAddr(0x7200);

    const std::string ok = std::string("%s=%d\0", 6) + std::string("n\0", 2) + std::string("\x05\0\0\0", 4);
    auto send = [&](const std::vector<uint8_t>& body) {
        router.Send(to, from, ZemCmdDeviceNotification, HUX_STATE_ZEMCMD, 0, body.data(), uint32_t(body.size()));
    };
    send(Notification(ok, kLogLevelError, "Sixteen-chars-ab", uint32_t(ok.size())));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "1970-01-02 00:00:00.000 error [Sixteen-chars-ab] n=5");

    // Malformed: data length beyond the stream, argument missing, text without terminator, a position.
    const std::string noArg("%d\0", 3), noNul("abc", 3), positional = std::string("%2$s\0", 5) + "x" + '\0';
    send(Notification(ok, kLogLevelInfo, "a", 500));
    send(Notification(noArg, kLogLevelInfo, "b", uint32_t(noArg.size())));
    send(Notification(noNul, kLogLevelInfo, "c", uint32_t(noNul.size())));
    send(Notification(positional, kLogLevelInfo, "d", uint32_t(positional.size())));
    std::vector<uint8_t> shortBody = {0xFF, 0, 0, 0, 1, 2};
    send(shortBody);
    EXPECT_EQ(logger.Malformed(), 5u);
    ASSERT_EQ(logger.Lines().size(), 6u);
    for (size_t i = 1; i < 6; ++i) EXPECT_NE(logger.Lines()[i].find("<malformed"), std::string::npos) << i;
    // A text that ends in its own line break is still one line; the record keeps the text as sent.
    const std::string broken("Handle(0x%x)\n\0\x07\0\0\0", 18);
    send(Notification(broken, kLogLevelError, "s", uint32_t(broken.size())));
    EXPECT_EQ(seen.back(), "1970-01-02 00:00:00.000 error [s] Handle(0x7)");
    EXPECT_EQ(logger.Records().back().text, "Handle(0x7)\n");
    EXPECT_EQ(router.LiveMessages(), 0u);
}

}  // namespace

}  // namespace logger_test
