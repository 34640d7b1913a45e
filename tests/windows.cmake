# The tests of the Windows cross build: Debian's GoogleTest source built
# with the cross compiler, and the test folders whose code needs neither
# the host nor a Linux-only facility. scripts/test-windows runs each test
# executable under Wine, so nothing is discovered at build time.
set(VELORIN_GTEST_SOURCE "" CACHE PATH "GoogleTest's source tree (Debian: /usr/src/googletest)")
if(NOT VELORIN_GTEST_SOURCE)
  message(FATAL_ERROR "VELORIN_GTEST_SOURCE is not set (scripts/test-windows sets it)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
# It defines GTest::gtest and GTest::gtest_main itself.
add_subdirectory(${VELORIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
function(gtest_discover_tests)
endfunction()

set(VELORIN_WINDOWS_TEST_DIRS support fake_service fake_agent platform url shell settings agent workspace request service collab telemetry context)
foreach(dir ${VELORIN_WINDOWS_TEST_DIRS})
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/${dir})
endforeach()
velorin_precompile_headers()
