# mondrel_library(<name> SOURCES ... [DEPS ...] [PKG ...])
#   Builds the static library mondrel_<name> from the listed sources. DEPS are other
#   targets (mondrel_core, ...), PKG are pkg-config module names.
function(mondrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PKG" ${ARGN})
  add_library(mondrel_${name} STATIC ${ARG_SOURCES})
  target_include_directories(mondrel_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(mondrel_${name} PUBLIC ${ARG_DEPS})
  foreach(pkg IN LISTS ARG_PKG)
    string(MAKE_C_IDENTIFIER "${pkg}" pkgid)
    if(NOT TARGET PkgConfig::${pkgid})
      pkg_check_modules(${pkgid} REQUIRED IMPORTED_TARGET GLOBAL ${pkg})
    endif()
    target_link_libraries(mondrel_${name} PUBLIC PkgConfig::${pkgid})
  endforeach()
endfunction()

# mondrel_test(<name> SOURCES ... DEPS ... [LABELS ...] [SERIAL] [SERIAL_TESTS <gtest filter>])
#   One GoogleTest executable; each test case becomes a CTest test, labelled with its folder's
#   name. SERIAL_TESTS names the cases (a gtest filter) that must run with nothing else beside them.
function(mondrel_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT;SERIAL_TESTS" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} mondrel_testkit GTest::gtest GTest::gtest_main GTest::gmock)
  # The tests' own sources are optimised for debugging, not speed: what they test is built with
  # the build's flags in the libraries, and -Og compiles a test source (GoogleTest, the JSON
  # library and the fake servers' templates) in about two thirds of the time -O2 takes, which
  # is most of a first build on a small machine.
  target_compile_options(test_${name} PRIVATE -Og)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  # The area's folder is a label too (scripts/test.sh --only picks tests by it).
  get_filename_component(area "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  list(APPEND props LABELS "${area};${ARG_LABELS}")
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  # Listing the cases is quick, but a sanitizer build on a loaded machine can take longer than
  # the default 5 s to start, which made a whole executable's tests fail.
  set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  if(ARG_SERIAL_TESTS)
    # Tests that measure time run alone, so other tests don't disturb their figures.
    gtest_discover_tests(test_${name} ${discovery} TEST_FILTER "-${ARG_SERIAL_TESTS}" PROPERTIES ${props})
    gtest_discover_tests(test_${name} ${discovery} TEST_FILTER "${ARG_SERIAL_TESTS}"
      PROPERTIES ${props} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(test_${name} ${discovery} PROPERTIES ${props})
  endif()
endfunction()

# mondrel_embed(<target> <symbol> <file>)
#   Compiles the bytes of <file> into <target> as `std::string_view <symbol>()` in
#   namespace mondrel::embedded (declare it where it is used).
function(mondrel_embed target symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -P "${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${file}" "${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
