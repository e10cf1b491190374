// A temporary tree for the file-changing tools: a conversation folder with its Workspace
// (the working folder) and a folder beside it that no write root covers.
#pragma once

#include "tools/tool_result.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

namespace cw_test {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Has(const std::vector<std::string>& chips, const std::string& chip) {
    for (const std::string& c : chips)
        if (c == chip)
            return true;
    return false;
}

// The chips without the elapsed time that ends them.
inline std::vector<std::string> ChipsWithoutTime(std::vector<std::string> chips) {
    if (!chips.empty() && !chips.back().empty() && chips.back().back() == 's' &&
        chips.back().find_first_not_of("0123456789.s") == std::string::npos)
        chips.pop_back();
    return chips;
}

class FileToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/cw-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = fs::canonical(pattern);
        chat = base / "chat";
        cwd = chat / "Workspace";
        outside = base / "outside";
        fs::create_directories(cwd);
        fs::create_directories(outside);
        context.cwd = cwd.string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(base, fs::perms::all, fs::perm_options::add, ec);
        fs::remove_all(base, ec);
    }
    std::string In(const std::string& relative) const { return (cwd / relative).string(); }

    fs::path base;
    fs::path chat;
    fs::path cwd;
    fs::path outside;
    ToolContext context;
};

} // namespace cw_test
