// The shared library's dynamic symbols are exactly the functions the public
// header declares: nothing of the C++ inside leaks into the ABI, and nothing
// declared is missing.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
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

#ifdef _WIN32
// The names of the DLL's export table, read from the loaded image.
std::set<std::string> exported_symbols(std::string* listing)
{
    std::string path = QEB_SHARED_LIBRARY;
    std::replace(path.begin(), path.end(), '/', '\\');
    std::set<std::string> names;
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    EXPECT_NE(module, nullptr) << path;
    if (module == nullptr)
        return names;
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& table =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (table.Size != 0) {
        const auto* exports =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + table.VirtualAddress);
        const auto* name_at = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
        for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
            const char* name = reinterpret_cast<const char*>(base + name_at[i]);
            listing->append(name).append("\n");
            names.insert(name);
        }
    }
    FreeLibrary(module);
    return names;
}
#else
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
#endif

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
