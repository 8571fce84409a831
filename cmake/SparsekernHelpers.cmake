# sk_add_library(<name> <sources>...)
#   A static library of the toolkit: alias sparsekern::<name>, file
#   libsparsekern_<name>.a (libsparsekern.a for the kernels), public headers
#   from include/, exported and installed.
function(sk_add_library name)
  add_library(${name} STATIC ${ARGN})
  add_library(sparsekern::${name} ALIAS ${name})
  if(NOT name STREQUAL "sparsekern")
    # Installed next to other software: libsparsekern_<name>.a, never a bare
    # generic name such as libleak.a.
    set_target_properties(${name} PROPERTIES OUTPUT_NAME sparsekern_${name})
  endif()
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${name} PUBLIC cxx_std_17)
  install(TARGETS ${name} EXPORT sparsekernTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# sk_add_program(<name> SOURCES <files>... LIBS <targets>...)
#   A console program, installed into bin/.
function(sk_add_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# Every test has a timeout, in seconds: SK_TEST_TIMEOUT for most (a hung
# test fails within three minutes instead of holding a run up; the slowest
# case took 37-64 s on two cores at a load average of 20-25), and
# SK_SLOW_TEST_TIMEOUT for the few that run whole programs, interpreters or
# builds. Sanitizer builds run several times slower.
set(SK_TEST_TIMEOUT 180)
set(SK_SLOW_TEST_TIMEOUT 600)
if(CMAKE_CXX_FLAGS MATCHES "sanitize")
  math(EXPR SK_TEST_TIMEOUT "${SK_TEST_TIMEOUT} * 5")
  math(EXPR SK_SLOW_TEST_TIMEOUT "${SK_SLOW_TEST_TIMEOUT} * 3")
endif()

# sk_test_timeout(<tests>... [SLOW])
#   Gives tests added with add_test their timeout.
function(sk_test_timeout)
  cmake_parse_arguments(T "SLOW" "" "" ${ARGN})
  set(seconds ${SK_TEST_TIMEOUT})
  if(T_SLOW)
    set(seconds ${SK_SLOW_TEST_TIMEOUT})
  endif()
  set_tests_properties(${T_UNPARSED_ARGUMENTS} PROPERTIES TIMEOUT ${seconds})
endfunction()

# sk_add_test(<name> SOURCES <files>... LIBS <targets>... [LABELS <labels>...]
#             [SLOW])
#   One GoogleTest executable; every TEST becomes a CTest test, with the
#   given CTest labels (`threads` puts it into the ThreadSanitizer run) and
#   the timeout of a test (SLOW: of a slow one).
#   SK_MATRIX_DIR tells the tests where the shared real matrices live.
function(sk_add_test name)
  cmake_parse_arguments(T "SLOW" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    SK_MATRIX_DIR="${SPARSEKERN_MATRIX_DIR}")
  set(slow)
  if(T_SLOW)
    set(slow SLOW)
  endif()
  sk_discover_tests(${name} LABELS ${T_LABELS} ${slow})
endfunction()

# sk_discover_tests(<executable> [LABELS <labels>...] [SLOW])
#   The TESTs of a GoogleTest executable as CTest tests, with labels and
#   timeouts as for sk_add_test.
function(sk_discover_tests name)
  cmake_parse_arguments(T "SLOW" "" "LABELS" ${ARGN})
  set(seconds ${SK_TEST_TIMEOUT})
  if(T_SLOW)
    set(seconds ${SK_SLOW_TEST_TIMEOUT})
  endif()
  set(properties TIMEOUT ${seconds})
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# sk_use_openmp(<target>)
#   Links the OpenMP runtime when the build has threads; without it the
#   sources see no _OPENMP and every call runs on one thread.
function(sk_use_openmp target)
  if(SPARSEKERN_OPENMP)
    target_link_libraries(${target} PUBLIC OpenMP::OpenMP_CXX)
  endif()
endfunction()
