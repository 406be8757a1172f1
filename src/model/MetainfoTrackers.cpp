#include "model/MetainfoTrackers.h"

#include <utility>

std::vector<std::vector<std::string>> MetainfoTrackers(const Value& root) {
    std::vector<std::vector<std::string>> tiers;
    if (const Value* list = root.Find("announce-list"); list != nullptr && list->IsList()) {
        for (const Value& tier : *list) {
            std::vector<std::string> urls;
            for (const Value& url : tier) {
                if (url.IsBytes() && !url.AsBytes().empty()) {
                    urls.emplace_back(url.AsBytes());
                }
            }
            if (!urls.empty()) {
                tiers.push_back(std::move(urls));
            }
        }
    }
    const Value* announce = root.Find("announce");
    if (tiers.empty() && announce != nullptr && announce->IsBytes() &&
        !announce->AsBytes().empty()) {
        tiers.push_back({std::string(announce->AsBytes())});
    }
    return tiers;
}
