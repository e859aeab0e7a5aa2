// Whole-file reads and writes for tests: fixtures, message files, configuration files.
#pragma once

#include <string>
#include <vector>

namespace zuv::test {

// The whole content of a file ("" when it is missing or cannot be read).
std::string readFile(const std::string& path);

// Writes `content` to `path`, replacing it; a regular file gets the permission bits
// `mode`. False on any failure.
bool writeFile(const std::string& path, const std::string& content, unsigned mode = 0644);

// The names in the folder `dir` other than "." and "..", sorted (none when it cannot be
// read).
std::vector<std::string> namesIn(const std::string& dir);

}  // namespace zuv::test
