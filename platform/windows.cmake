# The Windows build of the platform library: each NAME_win.cpp replaces
# NAME.cpp; files without a twin (text.cpp, credential_memory.cpp) are
# shared, but for the Linux-only ones named here, whose Windows forms live
# in another file (path_utf8.cpp: in wide_win.cpp).
set(VELORIN_PLATFORM_LINUX_ONLY path_utf8)
file(GLOB VELORIN_PLATFORM_WIN_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_win.cpp)
set(VELORIN_PLATFORM_SHARED_SOURCES)
foreach(source ${VELORIN_PLATFORM_SOURCES})
  get_filename_component(stem ${source} NAME_WE)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}_win.cpp AND NOT stem IN_LIST VELORIN_PLATFORM_LINUX_ONLY)
    list(APPEND VELORIN_PLATFORM_SHARED_SOURCES ${source})
  endif()
endforeach()

# ICU's case and letter data as tables (text_tables_win.cpp).
add_library(velorin_platform STATIC ${VELORIN_PLATFORM_SHARED_SOURCES} ${VELORIN_PLATFORM_WIN_SOURCES}
  ${CMAKE_CURRENT_SOURCE_DIR}/windows/unicode_tables.cpp)
target_include_directories(velorin_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velorin_platform
  PUBLIC nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE advapi32 bcrypt normaliz ntdll shell32 ole32 user32 winhttp)
