// The logger's port: one line per log message received.
#include "sim/Logger.h"
#include "framework/BoundedBuffer.h"
#include "framework/ZemTypes.h"
#include "platform/ResultCodes.h"
#include "sim/MessageRouter.h"

namespace sim {

CSimLogger::CSimLogger(CSimMessageRouter& router, uint16_t port) : m_router(router), m_wPort(port) {}

// The router's handler holds this pointer, so the port has to be given back before the object goes
// away.
CSimLogger::~CSimLogger()
{
    Stop();
}

bool CSimLogger::Start()
{
    // A second Start is harmless. After a failed one m_bStarted stays false, so Start may be tried
    // again and Stop does nothing.
    if (m_bStarted) return true;
    m_bStarted = m_router.RegisterLocalPort(
        m_wPort, [this](HuxHeader* pMsg) { Handle(pMsg); }, "Logger");
    return m_bStarted;
}

void CSimLogger::Stop()
{
    if (!m_bStarted) return;
    m_router.UnregisterLocalPort(m_wPort);
    m_bStarted = false;
}

void CSimLogger::SetEcho(FILE* stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pEcho = stream;
}

void CSimLogger::Handle(const HuxHeader* pMsg)
{
    // Responses are never answered; otherwise two ports refusing each other's messages could go on
    // without end.
    if (pMsg->stateFlags & HUX_STATE_RESPONSE) return;
    if (!(pMsg->stateFlags & HUX_STATE_ZEMCMD) || pMsg->cmdId != ZemCmdDeviceNotification) {
        // Nothing else is served here; say so, as a port does for an unknown command.
        m_router.Send(HuxAddr{pMsg->sourceNetId, pMsg->sourcePort}, HuxAddr{pMsg->targetNetId, pMsg->targetPort},
                      pMsg->cmdId, uint16_t(pMsg->stateFlags | HUX_STATE_RESPONSE), pMsg->invokeId, nullptr, 0,
                      qv::HUXERR_UNKNOWNCMD);
        return;
    }

    LogRecord record;
    std::string error;
    CBoundedReader reader(pMsg + 1, pMsg->cbData);
    uint32_t length = 0;
    // The payload starts with a 4-byte length that must fit what follows it: with cbData 10, 6
    // bytes remain, so a length of 8 is refused.
    bool ok = reader.Le32(length) && length <= reader.Remaining();
    if (!ok)
        error = "stream length beyond the message";
    else
        ok = DecodeLogMessage(reader.Current(), length, &record, &error);
    // A malformed message still makes a line, with the reason in front of whatever text could be
    // decoded.
    if (!ok) record.text = "<malformed log message: " + error + "> " + record.text;
    Add(record, !ok);
}

void CSimLogger::Add(const LogRecord& record, bool malformed)
{
    const std::string line = FormatLogLine(record);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (malformed) ++m_nMalformed;
        m_records.push_back(record);
        m_lines.push_back(line);
        // Printing under the lock keeps the echoed lines in the same order as m_lines.
        if (m_pEcho) {
            std::fprintf(m_pEcho, "%s\n", line.c_str());
            std::fflush(m_pEcho);
        }
    }
    // Called after the lock is released, so the callback may use Lines, Records or Clear without a
    // deadlock.
    if (onLine) onLine(record, line);
}

std::vector<std::string> CSimLogger::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<LogRecord> CSimLogger::Records() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

uint64_t CSimLogger::Malformed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nMalformed;
}

void CSimLogger::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
    m_lines.clear();
    m_nMalformed = 0;
}

}  // namespace sim
