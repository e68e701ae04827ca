// Runs a built executable in a scratch directory of its own, with files
// written there first, and captures its exit code and output.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "windows_skip.h"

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
#ifdef _WIN32
        return finish(spawn(windows_words("'" + binary + "' " + args), stdin_text));
#else
        return run_line("'" + binary + "' " + args, stdin_text);
#endif
    }

    // Runs a shell command line in the scratch directory (on Windows through
    // cmd.exe, with double quotes for the single ones).
    RunResult run_line(const std::string& line, const std::string& stdin_text = "")
    {
#ifdef _WIN32
        return finish(spawn("cmd /s /c \"" + windows_words(line) + "\"", stdin_text));
#else
        std::ofstream(dir_ / ".stdin", std::ios::binary) << stdin_text;
        std::string command =
            "cd '" + dir_.string() + "' && " + line + " <.stdin >.stdout 2>.stderr";
        int status = std::system(command.c_str());
        return finish(WIFEXITED(status) ? WEXITSTATUS(status) : -1000);
#endif
    }

#ifdef _WIN32
    static std::string windows_words(std::string line)
    {
        std::replace(line.begin(), line.end(), '\'', '"');
        return line;
    }

    // Exit codes as a POSIX shell reports them (-1 is 255); a crash's status
    // is not mistaken for one.
    int spawn(const std::string& command_line, const std::string& stdin_text)
    {
        std::ofstream(dir_ / ".stdin", std::ios::binary) << stdin_text;
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        auto open = [&](const char* name, bool output) {
            return CreateFileA(
                (dir_ / name).string().c_str(), output ? GENERIC_WRITE : GENERIC_READ,
                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                output ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        STARTUPINFOA start = {};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = open(".stdin", false);
        start.hStdOutput = open(".stdout", true);
        start.hStdError = open(".stderr", true);
        // The line is UTF-8, whatever this process's code page is.
        std::wstring line(command_line.size() + 1, L'\0');
        line.resize(static_cast<size_t>(MultiByteToWideChar(
            CP_UTF8, 0, command_line.c_str(), -1, line.data(), static_cast<int>(line.size()))));
        STARTUPINFOW start_w = {};
        start_w.cb = sizeof start_w;
        start_w.dwFlags = start.dwFlags;
        start_w.hStdInput = start.hStdInput;
        start_w.hStdOutput = start.hStdOutput;
        start_w.hStdError = start.hStdError;
        PROCESS_INFORMATION child;
        int code = -1000;
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           dir_.wstring().c_str(), &start_w, &child)) {
            WaitForSingleObject(child.hProcess, INFINITE);
            DWORD status = 0;
            GetExitCodeProcess(child.hProcess, &status);
            int s = static_cast<int>(status);
            code = s >= -128 && s <= 255 ? s & 0xFF : -1000;
            CloseHandle(child.hProcess);
            CloseHandle(child.hThread);
        }
        for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError})
            CloseHandle(h);
        return code;
    }
#endif

    RunResult finish(int exit_code)
    {
        RunResult r;
        r.exit_code = exit_code;
        Bytes out = read(".stdout"), err = read(".stderr");
        r.out.assign(out.begin(), out.end());
        r.err.assign(err.begin(), err.end());
#ifdef _WIN32
        // Text-mode streams end lines with CR LF; the expected texts use LF.
        for (std::string* text : {&r.out, &r.err})
            text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
#endif
        for (const char* f : {".stdin", ".stdout", ".stderr"})
            std::filesystem::remove(dir_ / f);
        return r;
    }

    std::filesystem::path dir_;
};

}  // namespace qeb_test
