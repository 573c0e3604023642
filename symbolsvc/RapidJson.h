// The one way the module includes RapidJSON: its assertions never abort. The writer and the
// handlers check what the library would assert (balanced levels, one root) before calling it.
#pragma once
#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x) ((void)0)
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
