#pragma once
// The picture captcha: a PNG with four digits a person can read.

#include <string>

namespace quevra::standin {

// Four random decimal digits.
std::string random_captcha_text();

// A PNG picture of `text` (dark digits on white, a few thin noise lines).
// Returns the empty string if encoding fails.
std::string render_captcha_png(const std::string& text);

} // namespace quevra::standin
