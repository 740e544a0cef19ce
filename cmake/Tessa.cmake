# Adds every immediate subfolder that has a CMakeLists.txt, in name order,
# honouring TESSA_ONLY. "tests" comes last: its folders ask which targets exist.
function(tessa_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  if("tests" IN_LIST children)
    list(REMOVE_ITEM children "tests")
    list(APPEND children "tests")
  endif()
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(child IN LISTS children)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt OR child STREQUAL "support")
      continue()
    endif()
    if(here)
      set(rel "${here}/${child}")
    else()
      set(rel "${child}")
    endif()
    set(wanted FALSE)
    if(NOT TESSA_ONLY)
      set(wanted TRUE)
    else()
      foreach(only IN LISTS TESSA_ONLY)
        string(FIND "${only}/" "${rel}/" at)
        string(FIND "${rel}/" "${only}/" at2)
        if(at EQUAL 0 OR at2 EQUAL 0)
          set(wanted TRUE)
        endif()
      endforeach()
    endif()
    if(wanted)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Shared libraries export only what their version script lists.
function(tessa_export_only target script)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
endfunction()

# tessa_add_test(NAME name SOURCES ... LIBS ... [QT] [TSAN])
# QT: the test links the Qt test main (offscreen platform, isolated settings).
# TSAN: the test is Qt-free and threaded: label tsan (the ThreadSanitizer pass runs it).
function(tessa_add_test)
  cmake_parse_arguments(T "QT;TSAN" "NAME" "SOURCES;LIBS" ${ARGN})
  if(T_QT AND T_TSAN)
    message(FATAL_ERROR "${T_NAME}: Qt is not instrumented; a Qt test cannot carry the tsan label")
  endif()
  set(labels "")
  if(T_TSAN)
    set(labels LABELS tsan)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  # Failed comparisons of Qt texts print as text (empty without Qt).
  target_compile_options(${T_NAME} PRIVATE "SHELL:-include ${CMAKE_SOURCE_DIR}/tests/support/QtPrinters.h")
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if(T_QT)
    target_link_libraries(${T_NAME} PRIVATE tessa_test_qtmain ${T_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  set(home ${CMAKE_BINARY_DIR}/testhome)
  file(MAKE_DIRECTORY ${home})
  # The test environment goes in front of the program as "cmake -E env ...": the
  # discovery hands a list-valued ENVIRONMENT property on split, so only its first
  # entry would arrive.
  set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;QT_QPA_PLATFORM=offscreen;TESSA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 ${labels})
endfunction()

# tessa_add_bench(NAME name SOURCES ... LIBS ...): built by default, run by hand;
# the test run calls it once briefly to show that it works.
function(tessa_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark_main)
  add_test(NAME ${B_NAME}.smoke COMMAND ${B_NAME} --benchmark_min_time=0.001)
  set_tests_properties(${B_NAME}.smoke PROPERTIES LABELS bench TIMEOUT 600)
endfunction()
