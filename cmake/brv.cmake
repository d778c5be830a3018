# Helpers shared by every folder's CMakeLists.txt.
#
# brv_library(NAME DEPS...)      a static library from every .cpp/.c in the current folder
# brv_library_of(NAME SOURCES files... LIBS deps...)
#                                a static library from the given files of the current folder
# brv_test(NAME LIBS...)         a GoogleTest executable from every *_test.cpp in the current folder,
#                                registered with CTest test by test
# brv_bench(NAME LIBS...)        a Google Benchmark executable from the given sources (bench/)

function(brv_library_of name)
  cmake_parse_arguments(_a "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${_a_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/libsrc ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${_a_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY BRV_LIBS ${name})
endfunction()

function(brv_library name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  brv_library_of(${name} SOURCES ${_src} ${BRV_EXTRA_SOURCES} LIBS ${ARGN})
endfunction()

function(brv_test name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT _src)
    return()
  endif()
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
  add_executable(${name} ${_src} ${_support})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/libsrc ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE BRV_BINARY_DIR="${PROJECT_BINARY_DIR}"
                                             BRV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

function(brv_bench name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/libsrc ${PROJECT_SOURCE_DIR})
endfunction()
