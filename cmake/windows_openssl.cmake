# OpenSSL for the fake service's TLS, a test-only dependency: Debian builds
# it for this machine only, so its source package (fetched by
# scripts/test-windows: VELORIN_OPENSSL_SOURCE) is built here with the
# cross compiler, static, without what a TLS 1.2/1.3 test server with one
# P-256 certificate never uses. Included first by the top-level list, so
# that its long build is the first job to start; what includes its headers
# waits only for its configuration, what links it for its libraries.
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
  no-gost
  # At -O1 like the tests' own code (its default -O3 takes a third longer);
  # a test server's few handshakes do not need more.
  -O1)
file(MAKE_DIRECTORY ${velorin_openssl_dir}/include)
ExternalProject_Add(velorin_openssl_build
  SOURCE_DIR ${VELORIN_OPENSSL_SOURCE}
  BINARY_DIR ${velorin_openssl_dir}
  # The configuration writes the generated headers too.
  CONFIGURE_COMMAND perl ${VELORIN_OPENSSL_SOURCE}/Configure mingw64 --cross-compile-prefix=${VELORIN_MINGW_TRIPLE}-
    ${velorin_openssl_options}
    COMMAND make build_generated
  BUILD_COMMAND make -j${VELORIN_OPENSSL_JOBS} build_libs
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${velorin_openssl_dir}/libssl.a ${velorin_openssl_dir}/libcrypto.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON
  STEP_TARGETS configure)
# A link waits for the two libraries, which the build step makes; a compile
# that includes the headers waits for the configuration alone
# (velorin_openssl_build-configure), not for the whole build.
add_library(velorin_openssl INTERFACE)
target_include_directories(velorin_openssl SYSTEM INTERFACE ${VELORIN_OPENSSL_SOURCE}/include ${velorin_openssl_dir}/include)
target_link_libraries(velorin_openssl INTERFACE ${velorin_openssl_dir}/libssl.a ${velorin_openssl_dir}/libcrypto.a
  ws2_32 crypt32 bcrypt user32 advapi32)

