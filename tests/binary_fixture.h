// Runs a built executable in a scratch directory of its own, with files
// written there first, and captures its exit code and output.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qeb_test {

using Bytes = std::vector<uint8_t>;

struct RunResult {
    int exit_code;
    std::string out;
    std::string err;
};

class BinaryTest : public ::testing::Test {
   protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("qeb_bin_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir_);
    }

    void write(const std::string& name, const Bytes& data)
    {
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    Bytes read(const std::string& name)
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name)
    {
        return std::filesystem::exists(dir_ / name);
    }
    long entries()
    {
        return std::distance(std::filesystem::directory_iterator(dir_),
                             std::filesystem::directory_iterator());
    }

    // Runs `binary args` (a shell word list) in the scratch directory.
    RunResult run(const std::string& binary, const std::string& args,
                  const std::string& stdin_text = "")
    {
        std::ofstream(dir_ / ".stdin") << stdin_text;
        std::string command = "cd '" + dir_.string() + "' && '" + binary + "' " + args +
                              " <.stdin >.stdout 2>.stderr";
        int status = std::system(command.c_str());
        RunResult r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
        Bytes out = read(".stdout"), err = read(".stderr");
        r.out.assign(out.begin(), out.end());
        r.err.assign(err.begin(), err.end());
        for (const char* f : {".stdin", ".stdout", ".stderr"})
            std::filesystem::remove(dir_ / f);
        return r;
    }

    std::filesystem::path dir_;
};

}  // namespace qeb_test
