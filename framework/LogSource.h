// Where a log message goes: a source sends a built message and names itself.
#pragma once
#include "platform/QvTypes.h"

class CLogMessage;

class CLogSource {
public:
    virtual ~CLogSource();
    // Sends a built message; 0x701 here (a source that can reach the logger overrides it).
    virtual QvResult SendLogMessage(CLogMessage* pMessage);
    virtual const char* GetName();
};
