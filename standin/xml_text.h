#pragma once
// The little XML the object store reads and writes. Requests are read by a
// real XML parser (expat), not by scanning for tags as the client does: a
// body the client writes wrongly is refused here as OSS refuses it, rather
// than misread the same way on both sides.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quevra::standin {

// One element: its name, its character data (entities and CDATA decoded,
// white space kept) and its child elements in order. Attributes are not kept;
// no request the store serves has any that matter.
struct XmlElement {
    std::string name;
    std::string text;
    std::vector<XmlElement> children;

    // The first child of that name; null when there is none.
    const XmlElement* child(std::string_view childName) const;
};

// The root element of a document; nullopt when the text is not well-formed
// XML (or nests deeper than any request of the store).
std::optional<XmlElement> parse_xml(std::string_view document);

// Escapes & < > for element text (quotes stay, as OSS writes ETags).
std::string xml_escaped(std::string_view text);

} // namespace quevra::standin
