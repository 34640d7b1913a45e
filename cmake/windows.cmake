# Lookups of the Windows cross build. Only header-only packages come from the
# build machine (VELORIN_WIN_HEADERS, staged by scripts/test-windows so that
# no Linux header is on the target's include path); the rest is the system's
# own API.
set(VELORIN_WIN_HEADERS "" CACHE PATH "folder with nlohmann/ and httplib.h for the target")
if(NOT VELORIN_WIN_HEADERS)
  message(FATAL_ERROR "VELORIN_WIN_HEADERS is not set (scripts/test-windows sets it)")
endif()

find_package(Threads REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${VELORIN_WIN_HEADERS})

# Windows 10 API level, wide (W) functions by default.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

# simdjson: Debian ships it for this machine only, so the Windows build
# compiles its single-file release from Debian's source package, which
# scripts/test-windows fetches (VELORIN_SIMDJSON_SOURCE: its singleheader/).
set(VELORIN_SIMDJSON_SOURCE "" CACHE PATH "folder with simdjson.h and simdjson.cpp for the target")
if(NOT EXISTS ${VELORIN_SIMDJSON_SOURCE}/simdjson.cpp)
  message(FATAL_ERROR "VELORIN_SIMDJSON_SOURCE has no simdjson.cpp (scripts/test-windows sets it)")
endif()
add_library(velorin_simdjson STATIC ${VELORIN_SIMDJSON_SOURCE}/simdjson.cpp)
target_include_directories(velorin_simdjson SYSTEM PUBLIC ${VELORIN_SIMDJSON_SOURCE})
target_compile_options(velorin_simdjson PRIVATE -w)
add_library(simdjson::simdjson ALIAS velorin_simdjson)
