// The runtime's logger on HUX port 100: receives log messages as ZEM device notifications, turns the
// packed format text and arguments back into text and prints one line per message.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "platform/HuxTypes.h"

namespace sim {

class CSimMessageRouter;

struct LogRecord {
    uint64_t time = 0;   // 100-ns units since 1601-01-01
    uint32_t flags = 0;  // level word
    std::string source;  // source name (up to 16 characters)
    std::string text;    // the formatted message
};

// "info", "warning", "error", or "level 0x.." for anything else.
std::string LogLevelName(uint32_t flags);
// UTC "YYYY-MM-DD hh:mm:ss.mmm".
std::string LogTimeText(uint64_t time100ns);
// "<time> <level> [<source>] <text>".
std::string FormatLogLine(const LogRecord& record);

// Formats a data area (format text, NUL, packed arguments). False when the data does not match its
// format; out then holds what could be formatted and a note.
bool FormatPackedLog(const uint8_t* data, size_t length, std::string* out);
// Decodes one message (48-byte header, data area); false for a malformed one.
bool DecodeLogMessage(const uint8_t* message, size_t length, LogRecord* out, std::string* error = nullptr);

class CSimLogger {
public:
    explicit CSimLogger(CSimMessageRouter& router, uint16_t port = HUX_PORT_LOGGER);
    ~CSimLogger();
    CSimLogger(const CSimLogger&) = delete;
    CSimLogger& operator=(const CSimLogger&) = delete;

    // Registers the port with the router; false when the port is taken.
    bool Start();
    void Stop();

    // Lines go here as they arrive (null: not printed). stdout by default.
    void SetEcho(FILE* stream);
    // Called for every message, also malformed ones (their text says what was wrong).
    std::function<void(const LogRecord& record, const std::string& line)> onLine;

    // Adds a record that reached the runtime another way (the object server's log slot).
    void Add(const LogRecord& record, bool malformed = false);

    std::vector<std::string> Lines() const;
    std::vector<LogRecord> Records() const;
    uint64_t Malformed() const;
    void Clear();

private:
    void Handle(const HuxHeader* pMsg);

    CSimMessageRouter& m_router;
    uint16_t m_wPort;
    bool m_bStarted = false;
    FILE* m_pEcho = stdout;
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
    std::vector<std::string> m_lines;
    uint64_t m_nMalformed = 0;
};

}  // namespace sim
