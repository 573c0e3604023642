// The station's ZEM indications and confirmations and its submodule-state slots. The index groups of the
// station and the evaluation of the persisted parameters are not part of this build: every indication is
// answered "index group not served", confirmations are taken without effect.
#include "component/PnStation.h"
#include "platform/ResultCodes.h"

QvResult CPnStation::ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                 uint32_t length, const void* data)
{
    (void)indexGroup, (void)indexOffset, (void)length, (void)data;
    return ZemWriteRes(source, invokeId, qv::ZEMERR_INVALIDGRP);
}

QvResult CPnStation::ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                uint32_t length)
{
    (void)indexGroup, (void)indexOffset, (void)length;
    return ZemReadRes(source, invokeId, qv::ZEMERR_INVALIDGRP, 0, nullptr);
}

QvResult CPnStation::ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                     uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                     const void* data)
{
    (void)indexGroup, (void)indexOffset, (void)readLength, (void)writeLength, (void)data;
    return ZemReadWriteRes(source, invokeId, qv::ZEMERR_INVALIDGRP, 0, nullptr);
}

QvResult CPnStation::ZemReadWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                     const void* data)
{
    (void)source, (void)invokeId, (void)result, (void)length, (void)data;
    return 0;
}

QvResult CPnStation::ZemWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result)
{
    (void)source, (void)invokeId, (void)result;
    return 0;
}

QvResult CPnStation::ZemReadCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                const void* data)
{
    (void)source, (void)invokeId, (void)result, (void)length, (void)data;
    return 0;
}

void CPnStation::SetSubmoduleStateByKey(uint16_t a, uint16_t b, uint16_t c, uint32_t d)
{
    (void)a, (void)b, (void)c, (void)d;
}

void CPnStation::ChangeSubmoduleStateByKey(uint16_t a, uint16_t b) { (void)a, (void)b; }
