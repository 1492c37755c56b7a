// SHA-256 checksums of files (OpenSSL's), as sha256sum prints them: 64 lower-case hex digits.
#pragma once

#include <string>
#include <vector>

namespace mx {

// The SHA-256 of a file's bytes; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);

// The SHA-256 of a text.
std::string Sha256OfText(const std::string& text);

// The checksum of a group of files (a main file and its companions): for one file its
// SHA-256; for several the SHA-256 of the lines "<sha256>  <name>\n" in the order given,
// as sha256sum lists them. Empty when any of them cannot be read.
std::string Sha256OfFiles(const std::vector<std::pair<std::string, std::string>>& pathsAndNames);

}  // namespace mx
