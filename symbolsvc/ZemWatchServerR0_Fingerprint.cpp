// The symbol-data fingerprint by which two runtimes check that they hold the same symbol data: an MD5
// over the tables' counts and sizes, the digests of the tables and the persistent image, and the
// capacity of the first dynamic pool.
#include <cstring>
#include "framework/ByteOrder.h"
#include "framework/Md5.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

constexpr uint32_t kRecordHead = 24;
constexpr uint32_t kDigest = 16;

// The record's size, or with a record its fields written.
uint32_t BuildSymbolDataDigestRecord(const ZemSymbolData* p, uint8_t* record)
{
    const ZemSymbolTableBlock* t = p->pTables;
    const uint32_t lengths[3] = {t->cbSymbols, t->cbDataTypes, t->pPersistentImage ? t->cbPersistent : 0};
    const uint8_t* tables[3] = {t->pSymbols, t->pDataTypes, t->pPersistentImage};
    uint32_t size = kRecordHead + 4;
    for (uint32_t length : lengths) size += length ? kDigest : 0;
    if (!record) return size;
    const uint32_t head[6] = {t->nSymbols, t->cbSymbols, t->nDataTypes, t->cbDataTypes,
                              t->pPersistentImage ? t->nPersistent : 0, lengths[2]};
    for (int i = 0; i < 6; ++i) StoreLe32(record + 4 * i, head[i]);
    uint8_t* at = record + kRecordHead;
    for (int i = 0; i < 3; ++i) {
        if (!lengths[i]) continue;
        Md5Digest(at, tables[i], lengths[i]);
        at += kDigest;
    }
    StoreLe32(at, p->nPoolCapacity[0]);
    return size;
}

}  // namespace

QvResult CZemWatchServerR0::GetSymbolDataFingerprint(uint8_t* digest)
{
    const ZemSymbolData* p = m_pSymData;
    if (!p || !p->pTables) return qv::E_FAIL;
    const uint32_t size = BuildSymbolDataDigestRecord(p, nullptr);
    auto* record = static_cast<uint8_t*>(QvMemAllocate(size, nullptr, __LINE__));
    if (!record) return qv::QV_E_NOMEMORY;
    BuildSymbolDataDigestRecord(p, record);
    uint8_t out[kDigest];
    Md5Digest(out, record, size);
    QvMemFree(record, nullptr, __LINE__);
    if (digest) std::memcpy(digest, out, kDigest);
    return 0;
}
