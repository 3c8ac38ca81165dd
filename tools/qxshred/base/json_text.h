// JSON as qxshred writes it into receipts and journals. A path is any string of bytes, while JSON
// holds UTF-8 only: a path that is not UTF-8 is written readable (with U+FFFD for its bad bytes)
// under "path" and exactly, in hex, under "pathHex".
#ifndef QX_TOOLS_QXSHRED_JSON_TEXT_H
#define QX_TOOLS_QXSHRED_JSON_TEXT_H

#include <nlohmann/json.hpp>
#include <string>

namespace qxshred {

void putPath(nlohmann::json& object, const std::string& path);
void putPath(nlohmann::ordered_json& object, const std::string& path);
// The exact path of an object written by putPath. Throws std::exception when there is none or
// "pathHex" is not hex.
std::string takePath(const nlohmann::json& object);

// One line of JSON with its newline; strings that are not UTF-8 get U+FFFD for their bad bytes.
std::string jsonLine(const nlohmann::json& value);
std::string jsonLine(const nlohmann::ordered_json& value);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_JSON_TEXT_H
