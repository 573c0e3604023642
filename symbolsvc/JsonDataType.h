// The JSON description of one data type, answered to a "datatype" request.
#pragma once
#include <cstdint>
#include "symbolsvc/JsonLibWriter.h"

bool WriteDataTypeJson(CJsonLibWriter& w, const uint8_t* type);
