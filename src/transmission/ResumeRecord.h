#pragma once

#include "model/Box.h"

#include <json/value.h>

// Transmission's resume dictionary for one torrent, built from box alone (a pure function,
// safe on distinct boxes from several threads). Throws Exception
// "Block size is not multiple of 16K" when box.blockSize is not a multiple of 16384.
Json::Value BuildResumeRecord(const Box& box);
