// The shared library exports kivo_main and kivo_toString with all their members, and nothing
// else: read from the dynamic symbol table of the built file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

struct Symbol {
    char type;
    std::string name;
};

// Defined dynamic symbols of the library, demangled.
std::vector<Symbol> exportedSymbols(const std::string& library) {
    std::vector<Symbol> symbols;
    const qxtest::ChildResult nm = qxtest::runChild("nm", {"-DC", "--defined-only", library});
    EXPECT_EQ(nm.status, 0) << "nm -DC --defined-only " << library << "\n" << nm.err;
    const std::string& output = nm.out;

    // "<address> <type> <name>", the name possibly with blanks of its own.
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const size_t first = line.find(' ');
        if (first == std::string::npos || first + 3 > line.size() || line[first + 2] != ' ') {
            ADD_FAILURE() << "unexpected line from nm: " << line;
            continue;
        }
        symbols.push_back({line[first + 1], line.substr(first + 3)});
    }
    return symbols;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(KivoExports, OnlyTheInterfaceClassesLeaveTheLibrary) {
    // Markers that some linkers define in every shared object.
    const std::set<std::string> linkerSymbols = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    const std::vector<Symbol> symbols = exportedSymbols(QX_CORE_LIBRARY);
    ASSERT_FALSE(symbols.empty());
    // The address sanitizer gives an exported variable an indicator of its own, which nm leaves
    // mangled: "__odr_asan." and the variable's name.
    const std::string odrIndicator = "__odr_asan.";
    for (const Symbol& s : symbols) {
        std::string name = s.name;
        const bool indicator = startsWith(name, odrIndicator);
        if (indicator) name = name.substr(odrIndicator.size());
        const bool member =
            indicator ? startsWith(name, "_ZN9kivo_main") || startsWith(name, "_ZN13kivo_toString")
                      : startsWith(name, "kivo_main::") || startsWith(name, "kivo_toString::");
        EXPECT_TRUE(member || linkerSymbols.count(s.name) != 0)
            << "exported: " << s.type << " " << s.name;
    }
}

TEST(KivoExports, EveryMemberOfTheInterfaceIsExported) {
    const std::vector<Symbol> symbols = exportedSymbols(QX_CORE_LIBRARY);
    std::set<std::string> names;
    for (const Symbol& s : symbols) names.insert(s.name);
    const char* members[] = {
        "kivo_main::kivo_main()",
        "kivo_main::~kivo_main()",
        "kivo_main::operator=(kivo_main const&)",
        "kivo_main::getUniqueInstance()",
        "kivo_main::deleteUniqueInstance()",
        "kivo_main::isInstanciated()",
        "kivo_main::initializeModule()",
        "kivo_main::terminateModule()",
        "kivo_main::start()",
        "kivo_main::stop()",
        "kivo_main::shredFile(char const*, unsigned int, QXPassIndex)",
        "kivo_main::m_singletonInstance",
        "kivo_toString::enumToString(kivo_result)",
        "kivo_toString::enumToString(bool)",
        "kivo_toString::operator=(kivo_toString const&)",
        "kivo_toString::operator=(kivo_toString&&)",
    };
    for (const char* member : members) EXPECT_EQ(names.count(member), 1u) << member;
}

}  // namespace
