# The Windows cross build (cmake/windows/toolchain.cmake): every dependency is
# a static library that scripts/windows-deps built from Debian's source
# packages into QUEVRA_WINDOWS_PREFIX. The targets and variables are named as
# on Linux, so the folders' own CMake files serve both.
if(NOT QUEVRA_WINDOWS_PREFIX OR NOT EXISTS ${QUEVRA_WINDOWS_PREFIX}/include)
  message(FATAL_ERROR "QUEVRA_WINDOWS_PREFIX must name the prefix of scripts/windows-deps")
endif()
set(prefix ${QUEVRA_WINDOWS_PREFIX})
list(PREPEND CMAKE_PREFIX_PATH ${prefix})
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Self-contained executables: no libstdc++, libgcc or libwinpthread DLLs.
add_link_options(-static)
# Wide-character Win32 APIs throughout.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR ${prefix})
find_package(OpenSSL REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
find_package(CURL REQUIRED CONFIG)
find_package(GTest REQUIRED CONFIG)
include(GoogleTest)

# The dependencies of OpenCV and wxWidgets are the expensive part of the
# cache; a build from the cheap part alone (QUEVRA_WINDOWS_FULL=OFF) leaves out
# what needs them.
option(QUEVRA_WINDOWS_FULL "The cache holds OpenCV and wxWidgets too" ON)
if(QUEVRA_WINDOWS_FULL)
  set(OpenCV_STATIC ON)
  # OpenCV's dnn names protobuf's target without looking for it itself.
  find_package(protobuf REQUIRED CONFIG PATHS ${prefix} NO_DEFAULT_PATH)
  find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs objdetect dnn
    PATHS ${prefix} NO_DEFAULT_PATH)
  # wx-config read directly: FindwxWidgets looks for an MSVC-style tree when
  # the target is MinGW and finds no libraries in a cross prefix. Its link
  # line forces the GUI subsystem on whatever links wx; the program chooses
  # its subsystem itself (src/app), so those flags are dropped.
  set(wx_config sh ${prefix}/bin/wx-config --static=yes)
  execute_process(COMMAND ${wx_config} --cxxflags OUTPUT_VARIABLE wx_cxxflags
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${wx_config} --libs core,base,stc OUTPUT_VARIABLE wx_libs
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(wx_cxxflags UNIX_COMMAND "${wx_cxxflags}")
  separate_arguments(wx_libs UNIX_COMMAND "${wx_libs}")
  set(wxWidgets_INCLUDE_DIRS "")
  set(wxWidgets_DEFINITIONS "")
  set(wxWidgets_CXX_FLAGS "")
  foreach(flag ${wx_cxxflags})
    if(flag MATCHES "^-I(.+)")
      list(APPEND wxWidgets_INCLUDE_DIRS ${CMAKE_MATCH_1})
    elseif(flag MATCHES "^-D(.+)")
      list(APPEND wxWidgets_DEFINITIONS ${CMAKE_MATCH_1})
    else()
      list(APPEND wxWidgets_CXX_FLAGS ${flag})
    endif()
  endforeach()
  list(REMOVE_ITEM wx_libs -mwindows -Wl,--subsystem,windows)
  set(wxWidgets_LIBRARIES ${wx_libs})
endif()

function(quevra_interface_target name)
  cmake_parse_arguments(arg "" "" "INCLUDE;LINK" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${arg_INCLUDE}"
    INTERFACE_LINK_LIBRARIES "${arg_LINK}")
endfunction()

# Header-only libraries and the system's own UUIDs (UuidCreateSequential).
quevra_interface_target(PkgConfig::RAPIDJSON INCLUDE ${prefix}/include)
quevra_interface_target(PkgConfig::HTTPLIB INCLUDE ${prefix}/include LINK ws2_32)
quevra_interface_target(PkgConfig::UUID LINK rpcrt4)

# FFmpeg as pkg-config's --static lists it (x264, zlib and the system
# libraries in link order).
pkg_check_modules(FFMPEG_PC REQUIRED
  libavformat libavcodec libavutil libswscale libswresample libavfilter)
set(FFMPEG_INCLUDE_DIRS ${FFMPEG_PC_STATIC_INCLUDE_DIRS})
quevra_interface_target(PkgConfig::FFMPEG INCLUDE "${FFMPEG_PC_STATIC_INCLUDE_DIRS}"
  LINK "${FFMPEG_PC_STATIC_LDFLAGS}")
