# Precompiled headers: the heavy headers of what a target links (GoogleTest,
# the JSON library, cpp-httplib, GTK and WebKitGTK) and the standard headers
# nearly every file includes. Parsing them took a fifth to a third of each
# file's compile time.
#
# Targets whose files compile alike (the same headers, options and kind of
# position-independent code) share one precompiled header, made by a target
# of its own with their flags: making one costs about as much as three files
# save. The headers are chosen from each target's link closure, so a target
# or folder added or moved needs no edit here. VELORIN_PCH=OFF builds
# without them (to check that each file includes what it uses).
option(VELORIN_PCH "precompile the heavy headers" ON)

# A group of targets with fewer C++ files than this compiles faster without.
set(VELORIN_PCH_MIN_SOURCES 3)

set(VELORIN_PCH_STD_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <thread> <unordered_map> <utility> <vector>)

# The heavy header of a library, for a target that links it directly or
# through another library's interface.
set(VELORIN_PCH_INTERFACE_HEADERS
  "GTest::gtest=<gtest/gtest.h>"
  "gtest=<gtest/gtest.h>"
  "nlohmann_json::nlohmann_json=<nlohmann/json.hpp>")
# The heavy header of a library, only for a target that links it itself:
# these bring in system headers (the socket API, <windows.h>, GLib's macros)
# that the other files of a target using the library should not see.
set(VELORIN_PCH_DIRECT_HEADERS
  "PkgConfig::HTTPLIB=<httplib.h>"
  "velorin_openssl=<httplib.h>"
  "PkgConfig::GTK=<gtk/gtk.h>"
  "PkgConfig::WEBKIT=<webkit2/webkit2.h>")

# The targets defined in DIR and below.
function(velorin_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    velorin_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# LIBRARY and everything it links through its interface, into the list OUT
# (names already in it are not walked again).
function(velorin_link_closure library out)
  set(seen ${${out}})
  if(library IN_LIST seen OR NOT TARGET ${library})
    list(APPEND seen ${library})
    list(REMOVE_DUPLICATES seen)
    set(${out} ${seen} PARENT_SCOPE)
    return()
  endif()
  list(APPEND seen ${library})
  get_target_property(aliased ${library} ALIASED_TARGET)
  if(aliased)
    velorin_link_closure(${aliased} seen)
  endif()
  get_target_property(links ${library} INTERFACE_LINK_LIBRARIES)
  foreach(link ${links})
    # $<LINK_ONLY:x> names a library linked, not compiled against.
    if(link MATCHES "^\\$<LINK_ONLY:(.*)>$")
      continue()
    endif()
    velorin_link_closure(${link} seen)
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Appends to the list OUT the header of each NAME=HEADER pair of PAIRS whose
# name is in LINKED, and to the list OUT_LIBRARIES that name.
function(velorin_pch_headers_of linked pairs out out_libraries)
  set(headers ${${out}})
  set(named ${${out_libraries}})
  foreach(pair ${pairs})
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 library)
    list(GET pair 1 header)
    if(library IN_LIST linked)
      list(APPEND headers ${header})
      list(APPEND named ${library})
    endif()
  endforeach()
  set(${out} ${headers} PARENT_SCOPE)
  set(${out_libraries} ${named} PARENT_SCOPE)
endfunction()

# Gives the C++ targets defined in the current folder and below that have
# none yet their precompiled headers, one per group of targets that compile
# alike. Called where the libraries whose headers they take are known (the
# tests' GoogleTest is found in tests/), and last at the top for the rest.
function(velorin_precompile_headers)
  if(NOT VELORIN_PCH)
    return()
  endif()
  velorin_targets_below(${CMAKE_CURRENT_SOURCE_DIR} targets)
  set(groups)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    if(reuse OR own)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH sources count)
    if(count EQUAL 0)
      continue()
    endif()
    set(closure)
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(link ${links})
      velorin_link_closure(${link} closure)
    endforeach()
    set(headers ${VELORIN_PCH_STD_HEADERS})
    set(libraries)
    velorin_pch_headers_of("${closure}" "${VELORIN_PCH_INTERFACE_HEADERS}" headers libraries)
    velorin_pch_headers_of("${links}" "${VELORIN_PCH_DIRECT_HEADERS}" headers libraries)
    list(REMOVE_DUPLICATES headers)
    # A header made with -fPIE serves no file compiled with -fPIC, and the
    # options (optimisation, warnings, sanitizers) must be the same.
    if(type STREQUAL "EXECUTABLE")
      set(code pie)
    else()
      set(code pic)
    endif()
    # What the linked libraries add to each compile counts as the target's
    # own: options (-pthread, which defines _REENTRANT) part the groups;
    # macros are taken by the group's header only where all its members
    # define them alike, since the compiler refuses a header made with a
    # macro that the file compiled does not define (one it defines that the
    # headers never test is no matter).
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    if(NOT definitions)
      set(definitions)
    endif()
    set(added)
    foreach(library ${closure})
      if(TARGET ${library})
        get_target_property(value ${library} INTERFACE_COMPILE_OPTIONS)
        foreach(option ${value})
          # A -D among the options (pkg-config's flags) is a macro.
          if(option MATCHES "^-D(.+)$")
            list(APPEND definitions ${CMAKE_MATCH_1})
          elseif(option)
            list(APPEND added ${option})
          endif()
        endforeach()
        get_target_property(value ${library} INTERFACE_COMPILE_DEFINITIONS)
        if(value)
          list(APPEND definitions ${value})
        endif()
      endif()
    endforeach()
    list(REMOVE_DUPLICATES added)
    list(SORT added)
    string(SHA1 group "${headers}|${code}|${options}|${added}")
    string(SUBSTRING ${group} 0 12 group)
    if(NOT group IN_LIST groups)
      list(APPEND groups ${group})
      set(members_${group})
      set(files_${group} 0)
      set(headers_${group} ${headers})
      set(libraries_${group} ${libraries})
      set(code_${group} ${code})
      set(definitions_${group} ${definitions})
      set(added_${group} ${added})
    else()
      set(common)
      foreach(definition ${definitions_${group}})
        if(definition IN_LIST definitions)
          list(APPEND common ${definition})
        endif()
      endforeach()
      set(definitions_${group} ${common})
    endif()
    list(APPEND members_${group} ${target})
    math(EXPR files_${group} "${files_${group}} + ${count}")
  endforeach()

  foreach(group ${groups})
    if(files_${group} LESS VELORIN_PCH_MIN_SOURCES)
      continue()
    endif()
    # The group's header is made by a target of one empty file that compiles
    # with the group's options, the macros all its members define and the
    # libraries the headers belong to; the members wait only for it.
    list(GET members_${group} 0 first)
    set(owner velorin_pch_${group})
    set(empty ${CMAKE_BINARY_DIR}/velorin_pch/${group}.cpp)
    file(CONFIGURE OUTPUT ${empty} CONTENT "// The precompiled header's own file.\n")
    add_library(${owner} OBJECT ${empty})
    set_target_properties(${owner} PROPERTIES COMPILE_DEFINITIONS "${definitions_${group}}")
    target_compile_options(${owner} PRIVATE $<TARGET_PROPERTY:${first},COMPILE_OPTIONS>)
    target_link_libraries(${owner} PRIVATE ${libraries_${group}})
    target_compile_options(${owner} PRIVATE ${added_${group}})
    if(code_${group} STREQUAL "pie")
      set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${owner} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
    set(headers ${headers_${group}})
    # C files of a target compile without; the closing bracket of a header
    # name inside the expression is written $<ANGLE-R>.
    list(TRANSFORM headers REPLACE ">$" "$<ANGLE-R>")
    list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${owner} PRIVATE ${headers})
    foreach(member ${members_${group}})
      # What a member waits for before it compiles (generated headers), the
      # header waits for too.
      get_target_property(waits ${member} MANUALLY_ADDED_DEPENDENCIES)
      if(waits)
        add_dependencies(${owner} ${waits})
      endif()
      set_target_properties(${member} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${owner})
      # A header the compiler cannot use (flags that differ after all) is
      # said so instead of silently parsed again.
      target_compile_options(${member} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
    endforeach()
  endforeach()
endfunction()
