#pragma once
// Fixed values of the program. What differs between installations (backend
// host, shared signing values, storage and face-detection accounts) lives in the
// settings file instead; see settings.h.

namespace quevra::commonVar {

inline constexpr const char* VERSION = "0.0.2";
inline constexpr const char* APP_TITLE = "Quevra视频上传工具";
inline constexpr bool DEBUG = true; // diagnostics to standard output

inline constexpr int PORT = 80;

inline constexpr const char* SELECTOR_GRAPH_CODE = "/vendra/tool/getPatchca.json";
inline constexpr const char* SELECTOR_CHECK_CODE = "/vendra/py/getCode";
inline constexpr const char* SELECTOR_ACTIVITY = "/vendra/video/getVedioActivityListByUser.json";
inline constexpr const char* SELECTOR_VIDEO_POINT =
    "/vendra/video/getVedioPointListByActivityID.json";
inline constexpr const char* SELECTOR_VIDEO_CHECK_MD5 = "/vendra/video/checkVideoMd5.json";
inline constexpr const char* SELECTOR_STS_TOKEN = "/vendra/video/getSTSKey.json";

// The backend's own spelling; it is part of the wire format.
inline constexpr const char* CLIENT_INFO = "clinet_info";

inline constexpr int ERROR_TIMES = 10;
inline constexpr int MAX_SIDE = 1920;
inline constexpr const char* ISOTIMEFORMAT = "%Y-%m-%d %X";

} // namespace quevra::commonVar
