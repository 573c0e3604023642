// Parameter file contents: the writer (version 1010) and the reader of every version, each item read
// only when its version and flags say it was written.
#include "component/PnParameterImage.h"
#include <cstring>
#include "cm/PnCmTypes.h"
#include "framework/BinaryArchive.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"

namespace pnfile {

namespace {
// Old single MRP record: fields moved into a table of one domain record.
constexpr uint32_t kOldMrpUuid = 244;
constexpr uint32_t kOldMrpLinkDown = 278;
constexpr uint32_t kOldMrpLinkUp = 280;
constexpr uint32_t kOldMrpLinkChanges = 300;
constexpr uint32_t kOldMrpRole = 310;
// From offset 112 to its end the sync record is zeroed on writing and again on reading; the 6
// bytes from 102 are zeroed on writing only.
constexpr uint32_t kSyncPointerOffset = 112;
constexpr uint32_t kSyncZeroOffset = 102;
constexpr uint32_t kSyncZeroSize = 6;

void WriteIr(CBinaryArchive& a, const IrBlock& ir)
{
    uint8_t block[kMaxIrBlockSize];
    // EncodeIr returns 0 when the block does not fit, and then nothing is written.
    a.Write(block, EncodeIr(ir, block, sizeof block));
}

// Reads a u16 count and checks it against its room. A count the file ends before is 0, so the
// loops it bounds stay inside their arrays; the end of file is reported after the last item.
bool ReadCount(CBinaryArchive& a, uint16_t* n, uint32_t room)
{
    a.Get16(*n);
    // A count cut off by the end of the file passes as 0 rather than being refused, so a short
    // file is reported as such and not as a bad count.
    if (a.GetError()) *n = 0;
    // A refused count stays in *n, so the caller must not use the item any further.
    return *n <= room;
}

// Reads in the order EncodeIr writes; a change to one needs the same change in the other. The
// block is cleared first, so entries beyond the counts are zero.
bool ReadIr(CBinaryArchive& a, IrBlock& ir)
{
    std::memset(&ir, 0, sizeof ir);
    a.Read(ir.abA, 16);
    if (!ReadCount(a, &ir.nEntries, kMaxIrEntries)) return false;
    a.Read(ir.abX, ir.nEntries * 16u);
    a.Read(ir.abY, ir.nEntries * 16u);
    a.Read(ir.abB, 16);
    a.Read(ir.abC, 16);
    if (!ReadCount(a, &ir.nPhases, kMaxIrPhases)) return false;
    for (uint32_t j = 0; j < ir.nPhases; ++j) a.Get16(ir.awP[j]);
    for (uint32_t j = 0; j < ir.nPhases; ++j) a.Get16(ir.awQ[j]);
    return true;
}

// The text gets no terminating zero, its length stands beside it. text needs room for kMaxText
// bytes, and the length is checked before anything is copied.
bool ReadText(CBinaryArchive& a, uint16_t* cb, uint8_t* text)
{
    if (!ReadCount(a, cb, kMaxText)) return false;
    a.Read(text, *cb);
    return true;
}

void WritePort(CBinaryArchive& a, const PortValues& p, uint16_t content)
{
    if (content & kContentIr) WriteIr(a, p.ir);
    // The flag words go ahead of the optional items because ReadPort decides by them what follows.
    // The items have no marks of their own, so their order must match there.
    a.Put16(p.wCheckFlags).Put16(p.wAdjustFlags);
    if (p.wCheckFlags & kCheckPeers) {
        a.Put16(p.cbPeerStation);
        a.Write(p.abPeerStation, p.cbPeerStation);
        a.Put16(p.cbPeerPort);
        a.Write(p.abPeerPort, p.cbPeerPort);
    }
    if (p.wCheckFlags & kCheckMau) a.Put16(p.wCheckMauType);
    if (p.wCheckFlags & kCheckLinkState) a.Put16(p.wCheckLinkState);
    if (p.wCheckFlags & kCheckLineDelay) a.Put32(p.dwCheckLineDelay);
    if (p.wAdjustFlags & kAdjustPeerToPeer) a.Put32(p.dwPeerToPeerBoundary);
    if (p.wAdjustFlags & kAdjustDcp) a.Put32(p.dwDcpBoundary);
    if (p.wAdjustFlags & kAdjustMrpUuid) a.Write(p.abMrpDomainUuid, 16);
    if (p.wAdjustFlags & kAdjustDomain) a.Put32(p.dwDomainBoundaryIngress).Put32(p.dwDomainBoundaryEgress);
    if (p.wAdjustFlags & kAdjustMau) a.Put16(p.wAdjustMauType);
}

// Returns null, or the name of the item whose count was refused. A file that ends early is not
// noticed here; ReadImage finds that error after its last item.
const char* ReadPort(CBinaryArchive& a, PortValues& p, uint16_t content, uint32_t version)
{
    if ((content & kContentIr) && !ReadIr(a, p.ir)) return "IR block count";
    a.Get16(p.wCheckFlags).Get16(p.wAdjustFlags);
    if (p.wCheckFlags & kCheckPeers) {
        if (!ReadText(a, &p.cbPeerStation, p.abPeerStation)) return "peer station name length";
        if (!ReadText(a, &p.cbPeerPort, p.abPeerPort)) return "peer port name length";
    }
    if (p.wCheckFlags & kCheckMau) a.Get16(p.wCheckMauType);
    if (p.wCheckFlags & kCheckLinkState) a.Get16(p.wCheckLinkState);
    if (p.wCheckFlags & kCheckLineDelay) a.Get32(p.dwCheckLineDelay);
    if (p.wAdjustFlags & kAdjustPeerToPeer) a.Get32(p.dwPeerToPeerBoundary);
    if (p.wAdjustFlags & kAdjustDcp) a.Get32(p.dwDcpBoundary);
    if (p.wAdjustFlags & kAdjustMrpUuid) a.Read(p.abMrpDomainUuid, 16);
    if (p.wAdjustFlags & kAdjustDomain) a.Get32(p.dwDomainBoundaryIngress).Get32(p.dwDomainBoundaryEgress);
    // Files up to 1005 lack this word even when the flag is set. Reading it there would shift
    // everything behind it by two bytes.
    if ((p.wAdjustFlags & kAdjustMau) && version > 1005) a.Get16(p.wAdjustMauType);
    return nullptr;
}

// Either bit brings the sync record into the file, so IR content has it without the sync bit.
bool HasSync(uint16_t content)
{
    return content & (kContentIr | kContentSync);
}

bool HasMrp(const Image& im)
{
    return (im.wPdevContent & kContentMrp) || (im.wPdevOptions & kOptionMrp);
}

// The 316-byte record of older files as a table of one domain.
bool ReadOldMrp(CBinaryArchive& a, Image& im)
{
    uint8_t old[kOldMrpRecordSize];
    a.Read(old, sizeof old);
    // True here, since false stands for no memory to the caller; the archive keeps the error for
    // ReadImage to report.
    if (a.GetError()) return true;
    MrpDomainRecord r;
    std::memset(&r, 0, sizeof r);
    r.wIndex = 1;
    // One byte less than the field is copied, which leaves room for the terminating zero set next.
    std::memcpy(r.szName, old, sizeof r.szName - 1);
    r.szName[sizeof r.szName - 1] = 0;
    std::memcpy(r.abUuid, old + kOldMrpUuid, sizeof r.abUuid);
    r.wLinkDownInterval = LoadLe16(old + kOldMrpLinkDown);
    r.wLinkUpInterval = LoadLe16(old + kOldMrpLinkUp);
    r.wLinkChangeCount = LoadLe16(old + kOldMrpLinkChanges);
    // Role and domain belong to the image, not to the domain record; the domain gets the same 1 as
    // the record's index.
    im.wMrpRole = LoadLe16(old + kOldMrpRole);
    im.wMrpDomain = 1;
    return SetMrpDomains(im, &r, 1);
}
}  // namespace

// Gives the number of bytes written, or 0 when out is too small. The size is 52 + 32 per entry + 4
// per phase: 2 entries and 3 phases take 52 + 64 + 12 = 128 bytes.
uint32_t EncodeIr(const IrBlock& ir, uint8_t* out, uint32_t cbOut)
{
    // The counts are limited to the arrays, and the limited values are what is written, so the
    // block agrees with its own counts.
    const uint32_t c = ir.nEntries <= kMaxIrEntries ? ir.nEntries : kMaxIrEntries;
    const uint32_t d = ir.nPhases <= kMaxIrPhases ? ir.nPhases : kMaxIrPhases;
    CBoundedWriter w(out, cbOut);
    w.Bytes(ir.abA, 16);
    w.Le16(uint16_t(c));
    w.Bytes(ir.abX, c * 16);
    w.Bytes(ir.abY, c * 16);
    w.Bytes(ir.abB, 16);
    w.Bytes(ir.abC, 16);
    w.Le16(uint16_t(d));
    // All P values come before all Q values; they do not alternate.
    for (uint32_t j = 0; j < d; ++j) w.Le16(ir.awP[j]);
    for (uint32_t j = 0; j < d; ++j) w.Le16(ir.awQ[j]);
    return w.Failed() ? 0 : uint32_t(w.Offset());
}

// The image starts zeroed, which gives SetMrpDomains and DeleteImage a null table to start from.
// The caller sets nPorts before reading a file. The address of this function is the owner tag for
// each allocation and release in these functions, the domain table included.
Image* NewImage()
{
    void* p = QvMemAllocate(sizeof(Image), reinterpret_cast<const void*>(&NewImage), __LINE__);
    if (p) std::memset(p, 0, sizeof(Image));
    return static_cast<Image*>(p);
}

void DeleteImage(Image* image)
{
    if (!image) return;
    // The table is reached through the image, so it goes first.
    if (image->pMrpDomains) QvMemFree(image->pMrpDomains, reinterpret_cast<const void*>(&NewImage), __LINE__);
    QvMemFree(image, reinterpret_cast<const void*>(&NewImage), __LINE__);
}

// Replaces the image's domain table with a copy of records, or with zeroed records for the caller
// to fill when records is null. The old table is freed first, so records must not point into it.
// False means no memory and leaves the image without domains.
bool SetMrpDomains(Image& image, const MrpDomainRecord* records, uint32_t count)
{
    if (image.pMrpDomains) QvMemFree(image.pMrpDomains, reinterpret_cast<const void*>(&NewImage), __LINE__);
    image.pMrpDomains = nullptr;
    image.nMrpDomains = 0;
    if (!count) return true;
    void* p = QvMemAllocate(sizeof(MrpDomainRecord) * count, reinterpret_cast<const void*>(&NewImage), __LINE__);
    if (!p) return false;
    if (records)
        std::memcpy(p, records, sizeof(MrpDomainRecord) * count);
    else
        std::memset(p, 0, sizeof(MrpDomainRecord) * count);
    image.pMrpDomains = static_cast<MrpDomainRecord*>(p);
    image.nMrpDomains = count;
    return true;
}

// Writes version 1010 whatever version the image was read from, and returns the archive's error.
// Items carry no marks, so their order and conditions must match ReadImage; a new item needs a
// higher version and a version test there.
uint32_t WriteImage(CBinaryArchive& a, const Image& im)
{
    a.Put32(kVersion).Put16(im.wPdevContent).Put16(im.wPdevOptions).Put16(im.wMulticastOptions);
    a.PutI32(im.nStartOffsetNs).Put16(im.wTerminalOptions);
    if (HasSync(im.wPdevContent)) {
        uint8_t record[kSyncRecordSize];
        // The zeroing is done on a copy, and the image keeps its own values.
        std::memcpy(record, im.abSyncRecord, sizeof record);
        std::memset(record + kSyncZeroOffset, 0, kSyncZeroSize);
        std::memset(record + kSyncPointerOffset, 0, kSyncRecordSize - kSyncPointerOffset);
        // The reader refuses a length above kMaxText, so such a length is stored as 0 and no bytes
        // follow the record. This has to happen before both writes, which use the corrected
        // length.
        if (record[kSyncVarLengthOffset] > kMaxText) record[kSyncVarLengthOffset] = 0;
        a.Write(record, sizeof record);
        a.Write(im.abSyncVar, record[kSyncVarLengthOffset]);
        a.Put16(im.awSyncWords[0]).Put16(im.awSyncWords[1]);
    }
    if (HasMrp(im)) {
        // Role, domain and ring ports take the first three words, the rest follows from offset 6.
        uint8_t section[kMrpSectionSize] = {};
        StoreLe16(section, im.wMrpRole);
        StoreLe16(section + 2, im.wMrpDomain);
        StoreLe16(section + 4, im.wMrpRingPorts);
        std::memcpy(section + 6, im.abMrpSectionRest, sizeof im.abMrpSectionRest);
        a.Write(section, sizeof section);
        a.Put32(im.nMrpDomains);
        // The records go out as they lie in memory, so the layout of MrpDomainRecord is part of
        // the file format.
        if (im.nMrpDomains) a.Write(im.pMrpDomains, im.nMrpDomains * uint32_t(sizeof(MrpDomainRecord)));
    }
    if (im.wPdevOptions & kOptionValue) a.Put32(im.dwOptionValue);
    // The number of ports is not in the file; the reader has to be given the same one.
    for (uint32_t i = 0; i < im.nPorts && i < kMaxPorts; ++i) WritePort(a, im.aPorts[i], im.wPdevContent);
    a.Put32(im.dwPersistedOptions);
    a.Write(im.abPersistedBlock, kPersistedBlockSize);
    a.Put32(im.dwExtraFlags);
    // Item 18, the terminal name service's own part, is not written: that service keeps its state itself.
    a.Put16(im.wTerminalWord);
    // A count beyond the room is written as 0 areas, not cut to the maximum.
    const uint16_t areas = im.nImageAreas <= kMaxImageAreas ? im.nImageAreas : 0;
    a.Put16(areas);
    for (uint32_t i = 0; i < areas; ++i)
        a.Put16(im.aImageAreas[i].wAreaId)
            .Put32(im.aImageAreas[i].dwInputLength)
            .Put32(im.aImageAreas[i].dwOutputLength);
    return a.GetError();
}

// Reads items in file order, each behind its version test, and returns 0 or the error, with *pWhat
// naming the refused item. An item the file lacks keeps the value im had, so im should come from
// NewImage. After an error im may be partly filled.
uint32_t ReadImage(CBinaryArchive& a, Image& im, const char** pWhat)
{
    const char* dummy = nullptr;
    // Refers to the caller's pointer or to the dummy, so the code below can set it without a test.
    const char*& what = pWhat ? *pWhat : dummy;
    what = nullptr;
    auto refuse = [&](const char* item) {
        what = item;
        return qv::ZEMERR_INVALIDDATA;
    };
    a.Get32(im.dwVersion).Get16(im.wPdevContent).Get16(im.wPdevOptions);
    const uint32_t v = im.dwVersion;
    // Not applied when the header itself was cut off; that case runs on to the end-of-file report.
    if (!a.GetError() && (v < 1000 || v > kVersion)) return refuse("version");
    // Each test names the last version without the item. A 1003 file has the multicast options and
    // the start offset but no terminal options.
    if (v > 1000) a.Get16(im.wMulticastOptions);
    if (v > 1002) a.GetI32(im.nStartOffsetNs);
    if (v > 1004) a.Get16(im.wTerminalOptions);
    if (HasSync(im.wPdevContent)) {
        a.Read(im.abSyncRecord, kSyncRecordSize);
        // Cleared on reading too, so whatever an older file holds there is not taken over.
        std::memset(im.abSyncRecord + kSyncPointerOffset, 0, kSyncRecordSize - kSyncPointerOffset);
        const uint8_t n = im.abSyncRecord[kSyncVarLengthOffset];
        if (n > kMaxText) return refuse("sync record length");
        a.Read(im.abSyncVar, n);
        if (v > 1002) a.Get16(im.awSyncWords[0]).Get16(im.awSyncWords[1]);
    }
    if (HasMrp(im) && v >= 1008) {
        uint8_t section[kMrpSectionSize];
        a.Read(section, sizeof section);
        im.wMrpRole = LoadLe16(section);
        im.wMrpDomain = LoadLe16(section + 2);
        im.wMrpRingPorts = LoadLe16(section + 4);
        std::memcpy(im.abMrpSectionRest, section + 6, sizeof im.abMrpSectionRest);
        uint32_t m = 0;
        a.Get32(m);
        // Leaves at once, as the count decides an allocation; *pWhat stays null in this case.
        if (a.GetError()) return a.GetError();
        // Checked before the allocation, so a damaged count cannot ask for a huge table.
        if (m > kMaxMrpDomains) return refuse("MRP domain count");
        if (!SetMrpDomains(im, nullptr, m)) return qv::ZEMERR_NOMEMORY;
        // SetMrpDomains has made m zeroed records, which are now filled from the file.
        if (m) a.Read(im.pMrpDomains, m * uint32_t(sizeof(MrpDomainRecord)));
    } else if (HasMrp(im)) {
        if (!ReadOldMrp(a, im)) return qv::ZEMERR_NOMEMORY;
    }
    if (im.wPdevOptions & kOptionValue) a.Get32(im.dwOptionValue);
    for (uint32_t i = 0; i < im.nPorts && i < kMaxPorts; ++i)
        if (const char* bad = ReadPort(a, im.aPorts[i], im.wPdevContent, v)) return refuse(bad);
    if (v > 1001) {
        a.Get32(im.dwPersistedOptions);
        a.Read(im.abPersistedBlock, kPersistedBlockSize);
    }
    if (v > 1003) a.Get32(im.dwExtraFlags);
    if (v > 1006) a.Get16(im.wTerminalWord);
    // These two versions stored two parts with a length in front, which are no longer used. They
    // are read to nowhere; left in place, they would be refused as trailing data below.
    if ((v == 1007 || v == 1008) && im.wTerminalWord) {
        for (int i = 0; i < 2; ++i) {
            uint16_t cb = 0;
            a.Get16(cb);
            a.Read(nullptr, cb);
        }
    }
    if (v > 1009) {
        if (!ReadCount(a, &im.nImageAreas, kMaxImageAreas)) return refuse("terminal image area count");
        for (uint32_t i = 0; i < im.nImageAreas; ++i)
            a.Get16(im.aImageAreas[i].wAreaId)
                .Get32(im.aImageAreas[i].dwInputLength)
                .Get32(im.aImageAreas[i].dwOutputLength);
    }
    // The reads above are mostly unchecked, and a file that ended in any of them shows up here.
    if (a.GetError()) {
        what = "end of file";
        return a.GetError();
    }
    // A file with more behind its last item was not written for these ports.
    uint8_t extra;
    // This read is meant to fail. If it delivers a byte, the file is too long; not found is how
    // the archive reports the end, and it turns into 0, while another error is passed on.
    a.Read(&extra, 1);
    if (!a.GetError()) return refuse("trailing data");
    return a.GetError() == qv::ZEMERR_NOTFOUND ? 0 : a.GetError();
}

}  // namespace pnfile
