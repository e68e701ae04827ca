// The shared library's dynamic symbols are exactly the functions the public
// header declares: nothing of the C++ inside leaks into the ABI, and nothing
// declared is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> declared_functions()
{
    std::ifstream header(QEB_PUBLIC_HEADER);
    std::stringstream text;
    text << header.rdbuf();
    const std::string all = text.str();
    std::set<std::string> names;
    // "QEB_API qeb_result qeb_pack(...": the name in front of the first '('.
    for (size_t at = all.find("QEB_API "); at != std::string::npos;
         at = all.find("QEB_API ", at + 1)) {
        const size_t paren = all.find('(', at);
        const size_t start = all.rfind(' ', paren) + 1;
        const std::string name = all.substr(start, paren - start);
        if (name.rfind("qeb_", 0) == 0)
            names.insert(name);
    }
    return names;
}

// Defined dynamic symbols as `nm -D` lists them: address, type, name.
std::set<std::string> exported_symbols(std::string* listing)
{
    const std::string command = "nm -D --defined-only '" + std::string(QEB_SHARED_LIBRARY) + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::set<std::string> names;
    if (pipe == nullptr)
        return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        listing->append(line);
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name)
            names.insert(name);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return names;
}

TEST(SharedLibrary, ExportsExactlyTheDeclaredFunctions)
{
    const std::set<std::string> declared = declared_functions();
    ASSERT_GE(declared.size(), 10u) << "the header's declarations were not found";
    std::string listing;
    const std::set<std::string> exported = exported_symbols(&listing);
    for (const std::string& name : exported)
        EXPECT_EQ(name.rfind("qeb_", 0), 0u) << name << " leaves the library\n" << listing;
    for (const std::string& name : declared)
        EXPECT_EQ(exported.count(name), 1u) << name << " is declared but not exported";
    EXPECT_EQ(exported, declared);
}

}  // namespace
