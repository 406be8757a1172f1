#include "transmission/ResumeRecord.h"

#include "common/Exception.h"

Json::Value BuildResumeRecord(const Box&) { throw Exception("Not implemented"); }
