#pragma once
// Pictures and short clips of the fixture face turned by a quarter-turn
// multiple, made with the ffmpeg program (a Linux program, also for the
// Windows build's tests under Wine).

#include "media_fixtures.h"

#include <string>

namespace quevra::orientation_test {

// The upright face photograph kept with the tests, as the ffmpeg command
// names it (its Linux path), quoted for the shell.
inline std::string astronaut() {
    return "'" QUEVRA_TEST_FIXTURES "/astronaut.jpg'";
}

// ffmpeg filters that turn a picture clockwise by 0, 90, 180 or 270 degrees.
inline std::string turn_filter(int clockwise) {
    switch (clockwise) {
    case 90:
        return "transpose=clock";
    case 180:
        return "hflip,vflip";
    case 270:
        return "transpose=cclock";
    default:
        return "null";
    }
}

// The face scaled to 240 x 240 on a 400 x 240 landscape canvas, then turned
// clockwise: a turn of 90 or 270 makes the clip 240 x 400.
inline std::string make_turned_face_clip(const media::test::TempDir& dir, int clockwise) {
    const std::string out = dir.file("face_cw" + std::to_string(clockwise) + ".mp4");
    media::test::run_ffmpeg("-loop 1 -framerate 5 -t 1 -i " + astronaut() +
                            " -vf 'scale=240:240,pad=400:240:80:0:gray," + turn_filter(clockwise) +
                            "' -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                            media::test::shell_path(out));
    return out;
}

inline std::string make_turned_face_picture(const media::test::TempDir& dir, int clockwise,
                                            const std::string& size = "512:512") {
    const std::string out = dir.file("face_cw" + std::to_string(clockwise) + ".jpg");
    media::test::run_ffmpeg("-i " + astronaut() + " -vf 'scale=" + size + "," +
                            turn_filter(clockwise) + "' -q:v 3 " + media::test::shell_path(out));
    return out;
}

// Moving coloured patterns and no face.
inline std::string make_faceless_clip(const media::test::TempDir& dir) {
    const std::string out = dir.file("no_face.mov");
    media::test::run_ffmpeg("-f lavfi -i testsrc2=s=400x240:r=5:d=1 -c:v libx264 -preset "
                            "ultrafast -pix_fmt yuv420p " +
                            media::test::shell_path(out));
    return out;
}

} // namespace quevra::orientation_test
