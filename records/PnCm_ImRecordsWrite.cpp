// I&M1 to I&M4 written as records: the fields are taken at their fixed places in a block whose type and
// length are checked first, stored in the station as received and persisted under their keys.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "component/PnStationRegistry.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

struct ImField {
    char* field;
    uint32_t cbField;
    uint32_t at;     // offset in the block
    uint32_t width;  // bytes taken
    uint16_t key;
    bool blanks;  // the station keeps the field blank-padded
};

void Store(const ImField& f, const uint8_t* block)
{
    std::memset(f.field, f.blanks ? ' ' : 0, f.cbField);
    f.field[f.cbField - 1] = 0;
    std::memcpy(f.field, block + f.at, f.width);
}

void Persist(CPnStation& s, const ImField& f, const uint8_t* block)
{
    s.WriteRegistryParameter(uint32_t(f.key) << 16, block + f.at, f.width);
}

}  // namespace

uint32_t PnWriteImRecord(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData)
{
    CPnStation* s = cm.m_pStation;
    if (!s) return PnioWriteError(kPnioRwAccessInvalidIndex);
    PnIdentityTexts& t = s->m_Texts;
    ImField fields[2] = {};
    uint32_t count = 1;
    uint16_t size = 60;
    switch (req.wIndex) {
        case 0xAFF1:
            fields[0] = {t.szImFunction, sizeof t.szImFunction, 6, 32, kRegKeyImFunction, true};
            fields[1] = {t.szImLocation, sizeof t.szImLocation, 38, 22, kRegKeyImLocation, true};
            count = 2;
            break;
        case 0xAFF2:
            fields[0] = {t.szImDate, sizeof t.szImDate, 6, 16, kRegKeyImDate, true};
            size = 22;
            break;
        case 0xAFF3:
            fields[0] = {t.szImDescriptor, sizeof t.szImDescriptor, 6, 54, kRegKeyImDescriptor, true};
            break;
        case 0xAFF4:
            fields[0] = {t.szImSignature, sizeof t.szImSignature, 6, 54, kRegKeyImSignature, false};
            break;
        default:
            return PnioWriteError(kPnioRwAccessInvalidIndex);
    }
    // Nothing is stored or persisted from a block that is not the I&M block it claims to be.
    const uint16_t blockType = uint16_t(0x0020 + (req.wIndex - kIndexIm0));
    if (!pData || cbData < size || LoadBe16(pData) != blockType || LoadBe16(pData + 2) != size - 4)
        return PnioWriteError(kPnioRwWriteLengthError);

    if (count == 2) {
        // I&M1: the function text is persisted before both texts are taken, the location after.
        Persist(*s, fields[0], pData);
        Store(fields[0], pData);
        Store(fields[1], pData);
        Persist(*s, fields[1], pData);
    } else {
        Store(fields[0], pData);
        Persist(*s, fields[0], pData);
    }
    return 0;
}
