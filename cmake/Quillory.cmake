# ql_add_library(name SOURCES ... [DEPS ...]) : one shared library per layer or subsystem.
# Shared, so that the program and the hundreds of test and benchmark programs link in a moment
# instead of each copying the layers in; calls inside a library stay direct and inlinable.
function(ql_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quillory)
endfunction()

# ql_add_test(name SOURCES ... [DEPS ...] [LABELS ...]) : a GoogleTest executable registered with CTest.
# Tests run with the offscreen Qt platform and a private HOME so they never touch the user's files.
function(ql_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  # The shared precompiled headers (tests/CMakeLists.txt): the window library's host for programs
  # that link it, the engine's for those that reach the graphics layer (the platform's tests do not).
  # A header that could not be used says so instead of silently costing the time again.
  if(A_DEPS STREQUAL "ql_platform")
  elseif("ql_app" IN_LIST A_DEPS AND TARGET ql_test_pch_host_app)
    target_precompile_headers(${name} REUSE_FROM ql_test_pch_host_app)
    target_compile_options(${name} PRIVATE -Winvalid-pch)
  elseif(TARGET ql_test_pch_host)
    target_precompile_headers(${name} REUSE_FROM ql_test_pch_host)
    target_compile_options(${name} PRIVATE -Winvalid-pch)
  endif()
  target_compile_definitions(${name} PRIVATE
    QL_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata"
    QL_TESTS_DIR="${CMAKE_SOURCE_DIR}/tests")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(QL_SANITIZE OR QL_TSAN OR QL_FUZZ)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 3")  # instrumented code runs several times slower
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}"
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QL_SPLASH_MS=0")
endfunction()

# ql_add_bench(name SOURCES ... [DEPS ...]) : a Google Benchmark executable, built but never run as a test.
function(ql_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE QL_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata")
endfunction()

# ql_glob_library(name [DEPS ...]) : a static library of every .cpp file in the current folder.
function(ql_glob_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  ql_add_library(${name} SOURCES ${srcs} DEPS ${A_DEPS})
endfunction()

# ql_glob_tests(prefix [DEPS ...] [LABELS ...]) : one test executable per *_test.cpp file of the current
# folder; files named *_mt_test.cpp also get the label "threads".
function(ql_glob_tests prefix)
  cmake_parse_arguments(A "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    set(labels ${A_LABELS})
    if(n MATCHES "_mt_test$")
      # One label only (a list does not survive test discovery); ctest -L takes a regular
      # expression, so both "-L engine" and "-L threads" select it.
      set(labels "${A_LABELS}_threads")
    endif()
    ql_add_test(${prefix}_${n} SOURCES ${t} DEPS ${A_DEPS} LABELS ${labels})
  endforeach()
endfunction()
