#include "symbols/CopyBitField.h"

void CopyBitField(uint32_t n, uint8_t* dst, const uint8_t* src, uint32_t dstBit, uint32_t srcBit)
{
    // Whole source bytes around the field are read; bits are placed one destination byte at a time.
    src += srcBit / 8;
    srcBit %= 8;
    dst += dstBit / 8;
    dstBit %= 8;
    while (n) {
        const uint32_t take = n < 8 - dstBit ? n : 8 - dstBit;
        uint32_t window = src[0];
        if (srcBit + take > 8) window |= uint32_t(src[1]) << 8;
        const uint32_t bits = (window >> srcBit) & ((1u << take) - 1);
        const uint32_t mask = ((1u << take) - 1) << dstBit;
        *dst = uint8_t((*dst & ~mask) | (bits << dstBit));
        n -= take;
        srcBit += take;
        src += srcBit / 8;
        srcBit %= 8;
        dstBit = 0;
        ++dst;
    }
}
