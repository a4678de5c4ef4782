#pragma once

#include "base/expected.h"
#include "platform/regularFile.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quevra {

// MD5 of a file's whole content as 32 lowercase hex digits. Streams the file
// in fixed-size pieces, so memory stays constant whatever its size. A file that
// cannot be opened or read, or is no regular file, is an error with the path
// and the reason.
Expected<std::string> md5_file(const std::filesystem::path& name);

// The same, handing every piece read to `also` as well, so another checksum of
// the very same bytes needs no second read.
using PieceObserver = std::function<void(const unsigned char* data, std::size_t len)>;
Expected<std::string> md5_file(const std::filesystem::path& name, const PieceObserver& also);

// The same for what is left to read of a file already opened.
Expected<std::string> md5_file(platform::RegularFile& file, const PieceObserver& also);

// MD5 of the text's UTF-8 bytes (the text is taken as UTF-8 already).
std::string md5_string(std::string_view strString);

} // namespace quevra
