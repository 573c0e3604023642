// Every result code of the module and the runtime, by name.
#pragma once
#include <cstdint>

namespace qv {

// HRESULT-style codes of the component model.
constexpr uint32_t S_OK = 0;
constexpr uint32_t E_NOTIMPL = 0x80004001;
constexpr uint32_t E_NOINTERFACE = 0x80004002;
constexpr uint32_t E_POINTER = 0x80004003;
constexpr uint32_t E_OUTOFMEMORY = 0x8007000E;

// ZEM error numbers (0x7xx) and their interface form 0x9811_07xx.
constexpr uint32_t kZemFacility = 0x98110000;
constexpr uint32_t ZemToResult(uint32_t zem) { return kZemFacility | zem; }

constexpr uint32_t ZEMERR_NOERROR = 0x000;
constexpr uint32_t ZEMERR_INTERNAL = 0x700;
constexpr uint32_t ZEMERR_UNKNOWNCODE = 0x701;       // unknown parameter code
constexpr uint32_t ZEMERR_INVALIDGRP = 0x702;        // index group not served
constexpr uint32_t ZEMERR_INVALIDOFFSET = 0x703;     // index offset not served
constexpr uint32_t ZEMERR_INVALIDACCESS = 0x704;     // refused in this role or state
constexpr uint32_t ZEMERR_INVALIDSIZE = 0x705;       // wrong length or missing data
constexpr uint32_t ZEMERR_INVALIDDATA = 0x706;       // invalid value
constexpr uint32_t ZEMERR_NOTREADY = 0x707;
constexpr uint32_t ZEMERR_BUSY = 0x708;
constexpr uint32_t ZEMERR_INVALIDCONTEXT = 0x709;
constexpr uint32_t ZEMERR_NOMEMORY = 0x70A;
constexpr uint32_t ZEMERR_INVALIDPARM = 0x70B;
constexpr uint32_t ZEMERR_NOTFOUND = 0x70C;
constexpr uint32_t ZEMERR_SYNTAX = 0x70D;
constexpr uint32_t ZEMERR_INCOMPATIBLE = 0x70E;
constexpr uint32_t ZEMERR_EXISTS = 0x70F;
constexpr uint32_t ZEMERR_INVALIDSTATE = 0x712;
constexpr uint32_t ZEMERR_NOTIFYHANDLE = 0x714;  // no device notification with that handle
constexpr uint32_t ZEMERR_NOTIFYCLIENT = 0x715;  // the requester of a notification is unknown
constexpr uint32_t ZEMERR_NOTIFYSIZE = 0x717;    // no notification buffer fits the sample; wrong value size
constexpr uint32_t ZEMERR_NOTINIT = 0x718;
constexpr uint32_t ZEMERR_TIMEOUT = 0x719;
constexpr uint32_t ZEMERR_NOINTERFACE = 0x71A;
constexpr uint32_t ZEMERR_INVALIDCLSID = 0x71C;
constexpr uint32_t ZEMERR_CANCELLED = 0x71F;
constexpr uint32_t ZEMERR_NOTFORDEVICE = 0x723;

constexpr uint32_t QV_E_INTERNAL = ZemToResult(ZEMERR_INTERNAL);
constexpr uint32_t QV_E_INVALIDGRP = ZemToResult(ZEMERR_INVALIDGRP);
constexpr uint32_t QV_E_INVALIDOFFSET = ZemToResult(ZEMERR_INVALIDOFFSET);
constexpr uint32_t QV_E_INVALIDSIZE = ZemToResult(ZEMERR_INVALIDSIZE);
constexpr uint32_t QV_E_INVALIDDATA = ZemToResult(ZEMERR_INVALIDDATA);
constexpr uint32_t QV_E_INVALIDCONTEXT = ZemToResult(ZEMERR_INVALIDCONTEXT);
constexpr uint32_t QV_E_NOMEMORY = ZemToResult(ZEMERR_NOMEMORY);
constexpr uint32_t QV_E_INVALIDPARM = ZemToResult(ZEMERR_INVALIDPARM);
constexpr uint32_t QV_E_NOTFOUND = ZemToResult(ZEMERR_NOTFOUND);
constexpr uint32_t QV_E_INVALIDSTATE = ZemToResult(ZEMERR_INVALIDSTATE);
constexpr uint32_t QV_E_NOTINIT = ZemToResult(ZEMERR_NOTINIT);
constexpr uint32_t QV_E_TIMEOUT = ZemToResult(ZEMERR_TIMEOUT);
constexpr uint32_t QV_E_NOINTERFACE = ZemToResult(ZEMERR_NOINTERFACE);
constexpr uint32_t QV_E_INVALIDCLSID = ZemToResult(ZEMERR_INVALIDCLSID);

// An adapter's multicast filter table is full.
constexpr uint32_t ZEMERR_NOMOREENTRIES = 0x716;
constexpr uint32_t QV_E_NOMOREENTRIES = ZemToResult(ZEMERR_NOMOREENTRIES);

// A length was given without data (ZEM layer).
constexpr uint32_t ZEMERR_NODATA = 0x741;

// HUX errors carried in a message header's error field.
constexpr uint32_t HUXERR_PORTNOTFOUND = 6;          // no port of that number on the target node
constexpr uint32_t HUXERR_NETIDNOTFOUND = 7;         // no route to the target net id
constexpr uint32_t HUXERR_UNKNOWNCMD = 11;           // command not served by the port

// Interface result to wire code: facility 0x811 gives its low 16 bits, any other failure 0x700.
constexpr uint32_t ResultToZem(uint32_t r)
{
    if ((r & 0x80000000u) == 0) return 0;
    if (((r >> 16) & 0xFFF) == 0x811) return r & 0xFFFF;
    return ZEMERR_INTERNAL;
}

// Structured exception raised when a container cannot grow.
constexpr uint32_t kContainerAllocException = 0xE8910102;

} // namespace qv

namespace qv {
// Unspecified failure of the component model.
constexpr uint32_t E_FAIL = 0x80004005;
} // namespace qv

namespace qv {
// Receive classifier: a cyclic frame for which no consumer IOCR matches (the adapter port treats it as
// taken).
constexpr uint32_t ZEMERR_NOCYCLICCR = 0x71B;
constexpr uint32_t QV_E_NOCYCLICCR = ZemToResult(ZEMERR_NOCYCLICCR);
} // namespace qv

namespace qv {
// Symbol services.
constexpr uint32_t ZEMERR_SYMBOLNOTFOUND = 0x710;   // unknown symbol, or no symbol data at all
constexpr uint32_t ZEMERR_SYMBOLVERSION = 0x711;    // a handle from before the last symbol change
constexpr uint32_t ZEMERR_INVALIDARRAYIDX = 0x721;  // index outside its dimension, or too many dimensions
constexpr uint32_t ZEMERR_SYMBOLNOTACTIVE = 0x722;  // a dynamic handle whose base symbol is gone
constexpr uint32_t ZEMERR_PLCEXCEPTION = 0x72C;     // structured exception raised by called PLC code
constexpr uint32_t ZEMERR_NESTEDOPENARRAY = 0x734;  // a second level of open array dimensions
} // namespace qv
