#pragma once

#include <json/value.h>

#include <boost/filesystem/path.hpp>
#include <istream>

#include "codec/IStructuredDataCodec.h"

// Decodes the stream opened on file with codec into value. The stream must raise exceptions on
// failbit and badbit; its failure while decoding is thrown as Exception "Unexpected end of file:
// <file>" when the data ended too early, else "Unable to read: <file>". The codec's own failures
// pass unchanged.
void DecodeStream(std::istream& stream, const boost::filesystem::path& file,
                  IStructuredDataCodec& codec, Json::Value& value);
