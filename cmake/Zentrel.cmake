# The system whose platform files (platform/<concern>_<system>.cpp) are built.
if(APPLE)
  set(ZENTREL_PLATFORM macos)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(ZENTREL_PLATFORM linux)
else()
  message(FATAL_ERROR "Zentrel builds on macOS and Linux only (this is ${CMAKE_SYSTEM_NAME})")
endif()

# zentrel_find_package(<name> <find_package arguments> DEBIAN <packages> HOMEBREW <formulae>)
# find_package(<name> ... REQUIRED) with a message that names what to install when it is missing.
macro(zentrel_find_package name)
  cmake_parse_arguments(ZFP "" "DEBIAN;HOMEBREW" "" ${ARGN})
  find_package(${name} ${ZFP_UNPARSED_ARGUMENTS})
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "${name} was not found. On Debian install ${ZFP_DEBIAN} (scripts/bootstrap "
      "installs every package); on a Mac `brew install ${ZFP_HOMEBREW}` and configure with "
      "`cmake --preset macos`, which looks in Homebrew's prefixes. A library elsewhere: add its "
      "prefix to CMAKE_PREFIX_PATH.")
  endif()
endmacro()

# kainjow's single-header Mustache engine (<kainjow/mustache.hpp>) as the target zentrel::mustache.
# It ships no CMake or pkg-config file, so its header is looked for on the include paths and the
# prefixes; ZENTREL_MUSTACHE_INCLUDE_DIR names the folder holding kainjow/ when it lies elsewhere.
function(zentrel_find_mustache)
  find_path(ZENTREL_MUSTACHE_INCLUDE_DIR kainjow/mustache.hpp
    DOC "folder that holds kainjow/mustache.hpp")
  if(NOT ZENTREL_MUSTACHE_INCLUDE_DIR)
    message(FATAL_ERROR "kainjow/mustache.hpp (kainjow's Mustache engine, header only) was not found. "
      "On Debian install libkainjow-mustache-dev (scripts/bootstrap does). Homebrew has no formula: put "
      "the release's mustache.hpp into <prefix>/include/kainjow/ of a prefix the build searches "
      "(/opt/homebrew/include/kainjow with the macos preset), or pass "
      "-DZENTREL_MUSTACHE_INCLUDE_DIR=<folder holding kainjow/>.")
  endif()
  add_library(zentrel_mustache INTERFACE)
  target_include_directories(zentrel_mustache SYSTEM INTERFACE ${ZENTREL_MUSTACHE_INCLUDE_DIR})
  add_library(zentrel::mustache ALIAS zentrel_mustache)
endfunction()

# Warnings for our own code: -Wall -Wextra everywhere, as errors when ZENTREL_WERROR is on (the
# default build and CI; the sanitizer and fuzzing builds turn it off, their compilers and
# instrumentation warn about other things). Asio/Beast's compiled unit is not ours and keeps none.
option(ZENTREL_WERROR "Treat warnings in our own code as errors" ON)
function(zentrel_warnings target)
  # g++ 12 reports its own coroutine frames as mismatched new/delete.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter
    $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
  if(ZENTREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# zentrel_library(<name> DEPS <zentrel libs without prefix> LIBS <other targets>)
# Builds src/<name>/*.cpp into the static library zentrel_<name>. The subsystem's headers are
# included as "<name>/header.h" from src/.
function(zentrel_library name)
  cmake_parse_arguments(Z "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(zentrel_${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(zentrel_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(zentrel_${name} ${scope} ${PROJECT_SOURCE_DIR}/src)
  foreach(dep ${Z_DEPS})
    target_link_libraries(zentrel_${name} ${scope} zentrel_${dep})
  endforeach()
  target_link_libraries(zentrel_${name} ${scope} ${Z_LIBS})
  if(sources)
    zentrel_warnings(zentrel_${name})
  endif()
endfunction()

# zentrel_tests(<subsystem> <kind> LIBS <targets>)
# Builds tests/<kind>/<subsystem>/*.cpp into one GoogleTest program and registers each test case
# with CTest, labelled with the subsystem and the kind (unit, integration).
function(zentrel_tests sub kind)
  cmake_parse_arguments(Z "" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${kind}/${sub}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(NOT Z_TIMEOUT)
    set(Z_TIMEOUT 300)
  endif()
  set(exe ${kind}_${sub}_tests)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${Z_LIBS} zentrel_test_support GTest::gmock GTest::gtest_main)
  zentrel_warnings(${exe})
  # GoogleTest's assertion macros are if/else statements, and test records are built with
  # designated initializers that leave the other members at their defaults.
  target_compile_options(${exe} PRIVATE -Wno-dangling-else -Wno-missing-field-initializers)
  gtest_discover_tests(${exe}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60)
  # Labels, time-out and environment are set on the discovered tests by a file that CTest reads
  # after the discovered list: gtest_discover_tests of CMake 3.25 flattens list-valued PROPERTIES
  # (the second label, the time-out and the environment were lost).
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_properties.cmake)
  file(WRITE ${props_file}
    "foreach(t IN LISTS ${exe}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${sub};${kind}\" TIMEOUT ${Z_TIMEOUT}\n"
    "    ENVIRONMENT \"ZENTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZENTREL_BINARY_DIR=${PROJECT_BINARY_DIR}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()
