# Every dependency comes from a Debian package (scripts/bootstrap installs them);
# the Windows build's come from Debian's source packages (scripts/windows-deps).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake)
  return()
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs videoio objdetect dnn)

# Windows makes time-based UUIDs itself (rpcrt4).
if(NOT WIN32)
  pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
endif()
pkg_check_modules(RAPIDJSON REQUIRED IMPORTED_TARGET RapidJSON)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample libavfilter)

include(GoogleTest)

find_package(wxWidgets REQUIRED COMPONENTS core base stc)
