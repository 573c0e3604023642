// CM entries that the station's cycle step hands complete calls to. The request half is the CM
// responder (PnCm_Responder*.cpp); the response half (HandleCmResponse, HandleStartupReadResponse,
// HandleEpmResponse) is PnCm_Responses.cpp.
#include "cm/PnCm.h"
