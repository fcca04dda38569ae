# One static library per module folder; sources are the folder's .cpp files
# (recursively, so a module's per-subsystem sub-folders join it). A tree
# limited to some suites (VANTELY_TEST_ONLY) builds only the libraries they use.
function(vantely_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
  # A module's Qt/ folder is a library of its own (vantely_qt_library).
  list(FILTER sources EXCLUDE REGEX "/${dir}/Qt/")
  if(sources)
    add_library(${name} STATIC ${sources})
    if(VANTELY_TEST_ONLY)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  else()
    # A module of headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# The Qt/ folder of an interface module, built as its own library: only it
# includes Qt, runs moc and precompiles the Qt headers its files share, so the
# plain models beside it build and test without Qt.
function(vantely_qt_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/Qt/*.cpp"
       "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/Qt/*.hpp")
  # A program's main is the executable's, not the library's.
  list(FILTER sources EXCLUDE REGEX "/Qt/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  if(VANTELY_TEST_ONLY)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} Qt6::Widgets)
  target_precompile_headers(${name} PRIVATE ${VANTELY_QT_PRECOMPILED})
endfunction()

# One GoogleTest executable per tests/ folder, each test registered with CTest.
# VANTELY_TEST_ONLY (a regular expression over the folder, or over a test file's
# path below tests/) limits a build tree to some suites or files, e.g. the
# thread-sanitizer tree that runs only the concurrency tests.
#
# With VANTELY_TEST_SHARDS set, CTest gets that many GoogleTest shards of each
# executable (a folder may ask for its own count, SHARDS) instead of one entry
# per test: a sanitized executable takes a second or two just to start, which
# over a thousand tests is most of a small machine's run, and a lab suite then
# builds its network once per shard rather than once per test.
set(VANTELY_TEST_SHARDS "" CACHE STRING
  "Register each test executable as this many GoogleTest shards (empty: one CTest entry per test)")
function(vantely_tests name dir)
  cmake_parse_arguments(ARG "QT;XVFB" "SHARDS" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
  if(VANTELY_TEST_ONLY AND NOT dir MATCHES "${VANTELY_TEST_ONLY}")
    list(FILTER sources INCLUDE REGEX "${VANTELY_TEST_ONLY}")
  endif()
  if(NOT sources)
    return()
  endif()
  if(VANTELY_SANITIZE MATCHES "thread")
    list(APPEND sources "${PROJECT_SOURCE_DIR}/tests/support/ThreadSanitizerSuppressions.cpp")
  endif()
  add_executable(${name} ${sources})
  if(ARG_QT)
    # Qt code compiles position-independent with Qt's definitions, so it
    # shares the Qt tests' own precompiled header and main (one application
    # object per process, offscreen unless a test says otherwise).
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    # XVFB: the whole executable runs on a private Xvfb display with a window
    # manager, which its main starts before the application object.
    if(ARG_XVFB)
      target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} QtTestSupport QtXvfbTestMain GTest::gmock)
    else()
      target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} QtTestSupport QtTestMain GTest::gmock)
    endif()
    target_precompile_headers(${name} REUSE_FROM QtTestSupport)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} TestSupport TestMain GTest::gmock)
    target_precompile_headers(${name} REUSE_FROM TestSupport)
  endif()
  if(NOT VANTELY_TEST_SHARDS)
    gtest_discover_tests(${name}
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      PROPERTIES ENVIRONMENT "VANTELY_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
      DISCOVERY_TIMEOUT 60)
    return()
  endif()
  set(shards ${VANTELY_TEST_SHARDS})
  if(ARG_SHARDS)
    set(shards ${ARG_SHARDS})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${name}.shard${index} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
    set_tests_properties(${name}.shard${index} PROPERTIES ENVIRONMENT
      "VANTELY_SOURCE_DIR=${PROJECT_SOURCE_DIR};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    if(ARG_SHARDS)
      # A folder with a shard count of its own is one of the long suites: its
      # shards start first, and the short ones fill the cores beside them.
      set_tests_properties(${name}.shard${index} PROPERTIES COST 1000)
    endif()
  endforeach()
endfunction()
