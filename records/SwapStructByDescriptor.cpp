// No record with a byte-order descriptor is exchanged yet: the data stays as it is.
#include "records/SwapStructByDescriptor.h"

void SwapStructByDescriptor(CPnCm* pCm, uint8_t* pData, uint32_t cbData) {}
