/*
 * Supplies fallbacks for sources that override nothing: sending is refused and a generic name is
 * returned.
 */
#include "framework/LogSource.h"
#include "platform/ResultCodes.h"

CLogSource::~CLogSource() = default;

QvResult CLogSource::SendLogMessage(CLogMessage*)
{
    return qv::ZEMERR_UNKNOWNCODE;
}

const char* CLogSource::GetName()
{
    return "Unknown Device";
}
