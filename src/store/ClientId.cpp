#include "store/ClientId.h"

#include "common/Exception.h"

#include <boost/algorithm/string/predicate.hpp>

#include <locale>

namespace {

const std::string delugeName = "Deluge";
const std::string transmissionName = "Transmission";

}  // namespace

std::string ClientIdToName(ClientId client) {
    switch (client) {
        case ClientId::Deluge:
            return delugeName;
        case ClientId::Transmission:
            return transmissionName;
    }
    throw Exception("Unknown torrent client");
}

ClientId ClientIdFromName(std::string name) {
    if (boost::algorithm::iequals(name, delugeName, std::locale())) {
        return ClientId::Deluge;
    }
    if (boost::algorithm::iequals(name, transmissionName, std::locale())) {
        return ClientId::Transmission;
    }
    throw Exception("Unknown torrent client");
}
