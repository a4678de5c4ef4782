#pragma once
// A picture size in whole pixels, width first. {0, 0} means "not measured".

namespace quevra::media {

struct Size {
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const Size&, const Size&) = default;
};

} // namespace quevra::media
