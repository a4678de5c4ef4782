#pragma once
// The little XML the object store reads and writes: flat elements without
// attributes, so a tag scanner does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quevra::standin {

// Inner text of the first <tag>...</tag>, entities decoded; nullopt when absent.
std::optional<std::string> xml_first(std::string_view xml, std::string_view tag);

// Raw inner content of every <tag>...</tag>, in order.
std::vector<std::string_view> xml_all(std::string_view xml, std::string_view tag);

// Escapes & < > for element text (quotes stay, as OSS writes ETags).
std::string xml_escaped(std::string_view text);

} // namespace quevra::standin
