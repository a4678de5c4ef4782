// An empty program that links one library set and touches it once: what
// loading that set alone costs a process that needs it. The worker start
// benchmark runs it to show the part of a worker's start it cannot remove.
#ifdef QUEVRA_FLOOR_CURL
#include <curl/curl.h>
#endif
#ifdef QUEVRA_FLOOR_FFMPEG
extern "C" {
#include <libavformat/avformat.h>
}
#endif

int main() {
#ifdef QUEVRA_FLOOR_CURL
    return curl_version() ? 0 : 1;
#endif
#ifdef QUEVRA_FLOOR_FFMPEG
    return avformat_version() ? 0 : 1;
#endif
}
