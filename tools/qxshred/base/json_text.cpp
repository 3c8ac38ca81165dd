#include "json_text.h"

#include <stdexcept>

namespace qxshred {

namespace {

bool isUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <typename Json>
void putPathIn(Json& object, const std::string& path) {
    object["path"] = path;
    if (isUtf8(path)) return;
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : path) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    object["pathHex"] = hex;
}

}  // namespace

void putPath(nlohmann::json& object, const std::string& path) { putPathIn(object, path); }
void putPath(nlohmann::ordered_json& object, const std::string& path) { putPathIn(object, path); }

std::string takePath(const nlohmann::json& object) {
    const auto hex = object.find("pathHex");
    if (hex == object.end()) return object.at("path").get<std::string>();
    const std::string digits = hex->get<std::string>();
    if (digits.size() % 2 != 0) throw std::invalid_argument("pathHex is not hex");
    std::string path;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexValue(digits[i]);
        const int low = hexValue(digits[i + 1]);
        if (high < 0 || low < 0) throw std::invalid_argument("pathHex is not hex");
        path += static_cast<char>(high * 16 + low);
    }
    return path;
}

std::string jsonLine(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string jsonLine(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace qxshred
