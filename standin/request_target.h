#pragma once
// The request target as the client wrote it. The uploader sends absolute-form
// targets ("http://host/path?query"); browsers and tests send origin-form.
// Field order matters to the backend, so the query is kept as an ordered list
// parsed from the raw text rather than httplib's (unordered) params map.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quevra::standin {

using Field = std::pair<std::string, std::string>;
using Fields = std::vector<Field>;

struct RequestTarget {
    std::string path;      // still percent-encoded, as sent
    std::string raw_query; // text after the first '?', without the fragment
    bool has_query = false;
    bool absolute_form = false;
};

// Splits a target in origin form ("/p?q") or absolute form ("http://h:1/p?q").
// Returns nullopt for targets in neither form.
std::optional<RequestTarget> split_target(std::string_view target);

// Decodes one form-encoded component: '+' is a space, %XX a byte. Returns
// nullopt for a malformed escape.
std::optional<std::string> form_decode(std::string_view s);

// Decodes %XX escapes only ('+' stays): the rule for paths.
std::optional<std::string> percent_decode(std::string_view s);

// Parses "a=1&b=2" in order. An empty query gives no fields; a pair without
// '=' is a field with an empty value. Returns nullopt for a malformed escape.
std::optional<Fields> parse_query(std::string_view raw_query);

// The names of `fields`, in order.
std::vector<std::string> field_names(const Fields& fields);

} // namespace quevra::standin
