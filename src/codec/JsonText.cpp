/*
 * Renders a JSON tree with tabs through JsonCpp, dropping the line break its writer puts last.
 */
#include "codec/JsonText.h"

#include <json/writer.h>

#include <sstream>

std::string ToStyledJson(const Json::Value& value) {
    std::ostringstream text;
    Json::StyledStreamWriter("\t").write(text, value);
    std::string result = text.str();
    if (!result.empty() && result.back() == '\n') {
        result.pop_back();
    }
    return result;
}
