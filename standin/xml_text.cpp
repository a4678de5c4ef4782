#include "xml_text.h"

namespace quevra::standin {

namespace {

// The inner range of the first <tag> or <tag ...> element at or after `from`.
bool find_element(std::string_view xml, std::string_view tag, std::size_t from, std::size_t& begin,
                  std::size_t& end) {
    const std::string open = "<" + std::string(tag);
    const std::string close = "</" + std::string(tag) + ">";
    for (std::size_t at = xml.find(open, from); at != std::string_view::npos;
         at = xml.find(open, at + 1)) {
        const std::size_t after = at + open.size();
        if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' ')) continue;
        const std::size_t gt = xml.find('>', after);
        if (gt == std::string_view::npos) return false;
        if (xml[gt - 1] == '/') {
            begin = end = gt + 1;
            return true;
        }
        const std::size_t stop = xml.find(close, gt + 1);
        if (stop == std::string_view::npos) return false;
        begin = gt + 1;
        end = stop;
        return true;
    }
    return false;
}

std::string unescaped(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    out += c;
                    i += entity.size() - 1;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i];
    }
    return out;
}

} // namespace

std::optional<std::string> xml_first(std::string_view xml, std::string_view tag) {
    std::size_t b = 0, e = 0;
    if (!find_element(xml, tag, 0, b, e)) return std::nullopt;
    return unescaped(xml.substr(b, e - b));
}

std::vector<std::string_view> xml_all(std::string_view xml, std::string_view tag) {
    std::vector<std::string_view> out;
    std::size_t from = 0, b = 0, e = 0;
    while (find_element(xml, tag, from, b, e)) {
        out.push_back(xml.substr(b, e - b));
        from = e;
    }
    return out;
}

std::string xml_escaped(std::string_view text) {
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
        default:
            out += c;
        }
    }
    return out;
}

} // namespace quevra::standin
