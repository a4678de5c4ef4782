/*
 * Makes the captcha's digits and draws them with OpenCV into a PNG held in memory, on a white
 * canvas of fixed size.
 */
#include "standin/captcha_image.h"

#include "standin/sts_cipher.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

namespace quevra::standin {

std::string random_captcha_text() {
    return random_text(4, "0123456789");
}

std::string render_captcha_png(const std::string& text) {
    constexpr int width = 160;
    constexpr int height = 60;
    cv::Mat img(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> x(0, width - 1);
    std::uniform_int_distribution<int> y(0, height - 1);
    std::uniform_int_distribution<int> shade(150, 210);
    // Light noise lines drawn under the digits keep them readable.
    for (int i = 0; i < 4; ++i) {
        const int s = shade(rng);
        // Shades start at 150, so s - 40 stays at 110 or more, within the channel range.
        cv::line(img, {x(rng), y(rng)}, {x(rng), y(rng)}, cv::Scalar(s, s - 40, s), 1, cv::LINE_AA);
    }
    std::uniform_int_distribution<int> jitter(-3, 3);
    // Four digits start at x = 12, 48, 84 and 120, which fits the width of 160; longer text would
    // run off the right edge. The jitter puts baselines between 42 and 48.
    int pen = 12;
    for (char c : text) {
        cv::putText(img, std::string(1, c), {pen, 45 + jitter(rng)}, cv::FONT_HERSHEY_SIMPLEX, 1.5,
                    cv::Scalar(40, 30, 120), 3, cv::LINE_AA);
        pen += 36;
    }
    std::vector<uchar> png;
    if (!cv::imencode(".png", img, png)) return {};
    return std::string(png.begin(), png.end());
}

} // namespace quevra::standin
