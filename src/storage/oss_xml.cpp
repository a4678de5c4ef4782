/*
 * Reads values out of small XML texts by searching for tags, without building a tree, and converts
 * five entities both ways. Both readers rest on find_element: xml_text decodes the first match,
 * while xml_elements collects successive matches undecoded. A caller can thus narrow to one
 * element and then read its fields, as the part list does with "Part".
 */
#include "storage/oss_xml.h"

namespace quevra::storage {

namespace {

// Finds "<tag>" or "<tag attr...>" starting at `from`; returns the position
// after '>' and the position of the matching close tag.
bool find_element(std::string_view xml, std::string_view tag, std::size_t from,
                  std::size_t& inner_begin, std::size_t& inner_end) {
    const std::string open = "<" + std::string(tag);
    const std::string close = "</" + std::string(tag) + ">";
    std::size_t pos = from;
    while ((pos = xml.find(open, pos)) != std::string_view::npos) {
        const std::size_t after = pos + open.size();
        // Searching for "Part" also hits "<PartNumber>"; the 'N' after the match rules it out and
        // the search moves on.
        if (after < xml.size() && (xml[after] == '>' || xml[after] == ' ')) {
            const std::size_t gt = xml.find('>', after);
            if (gt == std::string_view::npos) return false;
            if (xml[gt - 1] == '/') { // <tag/>: empty element
                inner_begin = inner_end = gt + 1;
                return true;
            }
            // The nearest close tag ends the element, so a tag must not be nested inside itself.
            const std::size_t end = xml.find(close, gt + 1);
            if (end == std::string_view::npos) return false;
            inner_begin = gt + 1;
            inner_end = end;
            return true;
        }
        pos = after;
    }
    return false;
}

} // namespace

std::optional<std::string> xml_text(std::string_view xml, std::string_view tag) {
    std::size_t b = 0, e = 0;
    if (!find_element(xml, tag, 0, b, e)) return std::nullopt;
    return xml_unescape(xml.substr(b, e - b));
}

std::vector<std::string_view> xml_elements(std::string_view xml, std::string_view tag) {
    std::vector<std::string_view> out;
    std::size_t from = 0, b = 0, e = 0;
    while (find_element(xml, tag, from, b, e)) {
        // The views point into xml, whose buffer must outlive them.
        out.push_back(xml.substr(b, e - b));
        // This position is past the opening tag just matched, so each round advances and the loop
        // ends.
        from = e;
    }
    return out;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string xml_unescape(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    // One pass that does not rescan its output: "&amp;lt;" becomes "&lt;" and not "<".
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [ent, ch] : kEntities) {
                if (text.substr(i, ent.size()) == ent) {
                    out += ch;
                    i += ent.size();
                    replaced = true;
                    break;
                }
            }
        }
        // An ampersand that begins none of the five entities is copied as it stands, so "&#10;"
        // stays five characters.
        if (!replaced) out += text[i++];
    }
    return out;
}

} // namespace quevra::storage
