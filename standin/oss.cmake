# The OSS stand-in: a module of the stand-in program plus a small program of
# its own for the storage tests and benchmarks. Its checks (signatures, CRC,
# ETags, the XML of requests) are its own code, never the client's: a
# misreading shared by both would pass every test. Requests' XML is read by
# expat, a real parser, where the client scans for tags.
find_package(EXPAT REQUIRED)
add_library(quevra_oss_standin
  ${CMAKE_CURRENT_LIST_DIR}/crc64_ecma.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oss_auth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oss_credentials.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oss_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oss_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_text.cpp)
target_include_directories(quevra_oss_standin PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quevra_oss_standin
  PUBLIC PkgConfig::HTTPLIB
  PRIVATE quevra_utils EXPAT::EXPAT OpenSSL::Crypto Threads::Threads)
target_compile_options(quevra_oss_standin PRIVATE ${QUEVRA_WARNINGS})

add_executable(quevra-oss-standin ${CMAKE_CURRENT_LIST_DIR}/oss_main.cpp)
target_link_libraries(quevra-oss-standin PRIVATE quevra_oss_standin)
target_compile_options(quevra-oss-standin PRIVATE ${QUEVRA_WARNINGS})
