// Whole-file reads and writes for tests: fixtures, message files, configuration files.
#pragma once

#include <functional>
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

// Runs `body` with the standard descriptor `target` (1 or 2) sent to the file `path`
// (created or emptied), then puts the descriptor back. False, without running `body`,
// when the file cannot be opened.
bool withDescriptorTo(int target, const std::string& path, const std::function<void()>& body);

}  // namespace zuv::test
