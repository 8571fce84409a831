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

# sk_add_test(<name> SOURCES <files>... LIBS <targets>... [LABELS <labels>...]
#             [TIMEOUT <seconds>])
#   One GoogleTest executable; every TEST becomes a CTest test, with the
#   given CTest labels (`threads` puts it into the ThreadSanitizer run) and
#   time limit in seconds.
#   SK_MATRIX_DIR tells the tests where the shared real matrices live.
function(sk_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    SK_MATRIX_DIR="${SPARSEKERN_MATRIX_DIR}")
  set(properties)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_TIMEOUT)
    list(APPEND properties TIMEOUT ${T_TIMEOUT})
  endif()
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# sk_use_openmp(<target>)
#   Links the OpenMP runtime when the build has threads; without it the
#   sources see no _OPENMP and every call runs on one thread.
function(sk_use_openmp target)
  if(SPARSEKERN_OPENMP)
    target_link_libraries(${target} PUBLIC OpenMP::OpenMP_CXX)
  endif()
endfunction()
