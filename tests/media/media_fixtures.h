#pragma once
// Test fixtures: clips generated with the ffmpeg program into a temporary
// folder, and independent read-back of what the media code wrote. The ffmpeg
// and ffprobe programs are Debian's, Linux programs also for the Windows
// build's tests under Wine (support/linux_command.h): the clips need encoders
// and filters (x265, MPEG-2, MPEG-4 part 2, geq, drawbox) that the Windows
// build's FFmpeg, cut down to what the program uses, does not have.

#include "support/temp_folder.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quevra::media::test {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
  public:
    std::filesystem::path path() const { return folder_.path(); }
    std::string file(const std::string& name) const { return (folder_ / name).string(); }

  private:
    quevra::test::TempFolder folder_{"quevra-media"};
};

struct Clip {
    Clip(int width = 320, int height = 240, std::string rate = "10", double seconds = 0.5,
         bool audio = false, std::string extension = "mp4", std::string extra = "")
        : width(width), height(height), rate(std::move(rate)), seconds(seconds), audio(audio),
          extension(std::move(extension)), extra(std::move(extra)) {}

    int width;
    int height;
    std::string rate; // frames per second, as ffmpeg takes it ("30000/1001")
    double seconds;
    bool audio;
    std::string extension; // mp4, mov, mts or avi, each with its usual codecs
    std::string extra;     // further output options
};

// Runs ffmpeg with `arguments` (already quoted, files named by shell_path);
// fails the test on error.
void run_ffmpeg(const std::string& arguments);

// A file of the test as the ffmpeg command names it, quoted for the shell.
std::string shell_path(const std::string& path);

// Writes `clip` to dir/name and returns the path.
std::string make_clip(const TempDir& dir, const std::string& name, const Clip& clip);

// A clip whose picture is a white top-left quarter on black.
std::string make_marked_clip(const TempDir& dir, const std::string& name,
                             const std::string& extra = "");

struct StreamInfo {
    std::string type; // "video" or "audio"
    std::string codec;
    int width = 0;
    int height = 0;
    std::string pixel_format;
    bool display_matrix = false;
};

struct MediaInfo {
    double duration = 0;
    std::vector<StreamInfo> streams;
    const StreamInfo* first(const std::string& type) const;
};

// Read with libavformat, independently of the code under test.
MediaInfo read_media_info(const std::string& path);

// Presentation times in seconds of the video stream's packets, ascending,
// relative to the first one.
std::vector<double> video_times(const std::string& path);

// The ffprobe program's view of the file's duration.
double ffprobe_duration(const std::string& path);

// Which quarter of the picture is brightest: 0 top-left, 1 top-right,
// 2 bottom-left, 3 bottom-right.
int brightest_quarter(const std::string& video_or_picture);

// Open file descriptors (on Windows: handles) of this process, to catch
// handles left open.
int open_handles();

// Lines of `output` that start with `prefix`.
int count_lines_starting_with(const std::string& output, const std::string& prefix);

} // namespace quevra::media::test
