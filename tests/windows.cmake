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

# OpenSSL for the fake service's TLS, a test-only dependency: Debian builds
# it for this machine only, so its source package (fetched by
# scripts/test-windows: VELORIN_OPENSSL_SOURCE) is built here with the
# cross compiler, static, without what a TLS 1.2/1.3 test server with one
# P-256 certificate never uses. It builds while the rest does.
set(VELORIN_OPENSSL_SOURCE "" CACHE PATH "OpenSSL's source tree, for the fake service")
set(VELORIN_OPENSSL_JOBS 4 CACHE STRING "make jobs of OpenSSL's build")
if(NOT EXISTS ${VELORIN_OPENSSL_SOURCE}/Configure)
  message(FATAL_ERROR "VELORIN_OPENSSL_SOURCE has no Configure (scripts/test-windows sets it)")
endif()
include(ExternalProject)
set(velorin_openssl_dir ${CMAKE_BINARY_DIR}/openssl)
set(velorin_openssl_options
  no-shared no-asm no-tests no-engine no-module no-legacy no-dso no-comp no-async no-autoload-config
  no-deprecated no-ui-console no-dtls no-ssl3 no-tls1 no-tls1_1 no-psk no-srp no-srtp no-sctp no-ktls
  no-ssl-trace no-ct no-cms no-ts no-ocsp no-rfc3779 no-multiblock no-padlockeng no-capieng
  no-dh no-dsa no-ec2m no-idea no-camellia no-seed no-bf no-cast no-des no-rc2 no-rc4 no-md4 no-mdc2
  no-whirlpool no-rmd160 no-blake2 no-sm2 no-sm3 no-sm4 no-aria no-siphash no-ocb no-scrypt no-cmac no-siv
  no-gost)
file(MAKE_DIRECTORY ${velorin_openssl_dir}/include)
ExternalProject_Add(velorin_openssl_build
  SOURCE_DIR ${VELORIN_OPENSSL_SOURCE}
  BINARY_DIR ${velorin_openssl_dir}
  CONFIGURE_COMMAND perl ${VELORIN_OPENSSL_SOURCE}/Configure mingw64 --cross-compile-prefix=${VELORIN_MINGW_TRIPLE}-
    ${velorin_openssl_options}
  BUILD_COMMAND make -j${VELORIN_OPENSSL_JOBS} build_libs
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${velorin_openssl_dir}/libssl.a ${velorin_openssl_dir}/libcrypto.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
add_library(velorin_openssl INTERFACE)
target_include_directories(velorin_openssl SYSTEM INTERFACE ${VELORIN_OPENSSL_SOURCE}/include ${velorin_openssl_dir}/include)
target_link_libraries(velorin_openssl INTERFACE ${velorin_openssl_dir}/libssl.a ${velorin_openssl_dir}/libcrypto.a
  ws2_32 crypt32 bcrypt user32 advapi32)
add_dependencies(velorin_openssl velorin_openssl_build)

set(VELORIN_WINDOWS_TEST_DIRS support fake_service fake_agent platform url shell settings agent workspace service collab telemetry context)
foreach(dir ${VELORIN_WINDOWS_TEST_DIRS})
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/${dir})
endforeach()
