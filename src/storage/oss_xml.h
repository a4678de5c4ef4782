#pragma once
// The little XML that OSS speaks: flat elements without attributes that we
// need, so a tag scanner is enough and avoids pulling in a parser.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quevra::storage {

// Text of the first <tag>...</tag> in `xml`, entities decoded; nullopt when
// absent.
std::optional<std::string> xml_text(std::string_view xml, std::string_view tag);

// Raw inner content of every <tag>...</tag>, in order (not decoded; scan them
// again with xml_text).
std::vector<std::string_view> xml_elements(std::string_view xml, std::string_view tag);

std::string xml_escape(std::string_view text);
std::string xml_unescape(std::string_view text);

} // namespace quevra::storage
