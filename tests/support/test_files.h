// Whole-file helpers for tests that build fixture trees and read back what
// a child process wrote.
#ifndef ZELT_TESTS_TEST_FILES_H
#define ZELT_TESTS_TEST_FILES_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zelt_test {

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent folders; fails the calling test when the write fails.
inline void writeFile(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << p;
}

}  // namespace zelt_test

#endif  // ZELT_TESTS_TEST_FILES_H
