#pragma once

#include <string>
#include <string_view>
#include <vector>

// Where a client puts each file of a torrent below its save path: the metainfo's "name"
// (single file) or "name/<path...>" (several), "name.utf-8" and "path.utf-8" preferred as
// libtorrent and Transmission prefer them. A pad file (BEP 47: "attr" holds 'p') is on no disk:
// its path is empty. One entry per file, in metainfo order. Throws DecodeError when metainfo is
// not bencoding, or Exception when its "info" has no name or a file entry of the wrong form.
// A pure function.
std::vector<std::string> PayloadPaths(std::string_view metainfo);
