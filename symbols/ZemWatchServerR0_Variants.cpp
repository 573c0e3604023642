#include "symbols/VariantStream.h"
#include "symbols/ZemWatchServerR0.h"

uint32_t CZemWatchServerR0::ClearVariant(CZemVariant* v)
{
    return ClearVariantIn(m_pSymData, v);
}
