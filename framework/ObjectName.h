// The name a component object keeps: handed out cut to the caller's buffer, replaced by a heap copy.
#pragma once
#include <cstdint>
#include <cstring>
#include <new>
#include "platform/QvTypes.h"
#include "platform/ResultCodes.h"

// Always terminated when the buffer has room for anything at all.
inline void CopyObjectName(const char* name, char* pBuffer, uint32_t cbBuffer)
{
    if (!pBuffer || !cbBuffer) return;
    size_t n = std::strlen(name);
    if (n > cbBuffer - 1) n = cbBuffer - 1;
    std::memcpy(pBuffer, name, n);
    pBuffer[n] = 0;
}

// The old name stays when the copy cannot be made: an object is never left without one.
inline QvResult ReplaceObjectName(char*& pszName, const char* pName)
{
    const char* text = pName ? pName : "";
    size_t n = std::strlen(text);
    char* copy = new (std::nothrow) char[n + 1];
    if (!copy) return qv::E_OUTOFMEMORY;
    std::memcpy(copy, text, n + 1);
    delete[] pszName;
    pszName = copy;
    return 0;
}
