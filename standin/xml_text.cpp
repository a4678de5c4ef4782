#include "xml_text.h"

#include <expat.h>

#include <memory>

namespace quevra::standin {

namespace {

// Deeper than CompleteMultipartUpload/Part/ETag by far; a body nesting more is
// an attack on the reader, not a request.
constexpr std::size_t kMaxDepth = 32;
// Within what one call to expat takes (an int of bytes).
constexpr std::size_t kMaxDocument = 64 * 1024 * 1024;

struct Builder {
    XmlElement root;
    std::vector<XmlElement*> open; // the path from the root to the element being read
    bool tooDeep = false;
    XML_Parser parser = nullptr;
};

void on_start(void* user, const XML_Char* name, const XML_Char** /*attributes*/) {
    auto* b = static_cast<Builder*>(user);
    if (b->open.size() >= kMaxDepth) {
        b->tooDeep = true;
        XML_StopParser(b->parser, XML_FALSE);
        return;
    }
    if (b->open.empty()) {
        b->root.name = name;
        b->open.push_back(&b->root);
        return;
    }
    XmlElement& parent = *b->open.back();
    parent.children.push_back(XmlElement{name, {}, {}});
    b->open.push_back(&parent.children.back());
}

void on_end(void* user, const XML_Char* /*name*/) {
    // expat itself refuses an end tag that does not match its start tag.
    static_cast<Builder*>(user)->open.pop_back();
}

void on_text(void* user, const XML_Char* text, int length) {
    auto* b = static_cast<Builder*>(user);
    if (!b->open.empty()) b->open.back()->text.append(text, static_cast<std::size_t>(length));
}

} // namespace

const XmlElement* XmlElement::child(std::string_view childName) const {
    for (const XmlElement& c : children)
        if (c.name == childName) return &c;
    return nullptr;
}

std::optional<XmlElement> parse_xml(std::string_view document) {
    const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate("UTF-8"), &XML_ParserFree);
    if (!parser || document.size() > kMaxDocument) return std::nullopt;
    Builder b;
    b.parser = parser.get();
    XML_SetUserData(parser.get(), &b);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    // Children are kept in vectors that grow: pointers into them stay valid
    // only because a parent is never appended to while one of its children is
    // open (a child is closed before its next sibling starts).
    const auto status =
        XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE);
    if (status != XML_STATUS_OK || b.tooDeep || b.root.name.empty()) return std::nullopt;
    return std::move(b.root);
}

std::string xml_escaped(std::string_view text) {
    static constexpr std::pair<char, std::string_view> kEscapes[] = {
        {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}};
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        std::string_view with(&c, 1);
        for (const auto& [plain, escaped] : kEscapes)
            if (c == plain) with = escaped;
        out += with;
    }
    return out;
}

} // namespace quevra::standin
