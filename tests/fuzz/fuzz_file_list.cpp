// The readers of --files-from and --files0-from over any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file_list.h"
#include "os.h"

// Hands the same bytes to two list readers, once split at newlines and once at null bytes, and
// drops the results: just a crash or sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char separator : {'\n', '\0'}) {
        (void)qxshred::splitFileList(text, separator);
        std::vector<std::string> names;
        std::string error;
        (void)qxshred::os::decodeFileList(text, separator, names, error);
    }
    return 0;
}
