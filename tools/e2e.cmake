# End-to-end tests: every DIR/**/*.case becomes one CTest test that runs
# tools/e2e_runner.py against the programs in BIN_DIR.
#
#   include(tools/e2e.cmake)
#   orvel_add_e2e_tests(${CMAKE_SOURCE_DIR}/tests/e2e $<TARGET_FILE_DIR:some_target>)
#
# BIN_DIR may be a generator expression; add_test(NAME ...) expands it.
# The glob uses CONFIGURE_DEPENDS so adding or removing a .case file
# re-runs configuration on the next build instead of going unnoticed.

include_guard(GLOBAL)

# Captured at include time: inside the function CMAKE_CURRENT_LIST_DIR would
# name the caller's directory.
set(ORVEL_E2E_RUNNER "${CMAKE_CURRENT_LIST_DIR}/e2e_runner.py")
# Atoms, heap, global and local in units of 1024: far below the defaults (32, 384, 384, 64).
set(ORVEL_E2E_SMALL_AREAS "-a 1 -h 2 -g 2 -l 2")

function(orvel_add_e2e_tests DIR BIN_DIR)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  # In the collector stress build, cases with work areas too large to collect at every
  # allocation ('%! stress: off') are left out.
  set(stress_flag "")
  if(ORVEL_GC_STRESS OR ORVEL_HEAP_STRESS)
    set(stress_flag "--stress")
  endif()

  get_filename_component(case_root "${DIR}" ABSOLUTE)
  file(GLOB_RECURSE cases CONFIGURE_DEPENDS "${case_root}/*.case")
  list(SORT cases)

  foreach(case IN LISTS cases)
    file(RELATIVE_PATH rel "${case_root}" "${case}")
    string(REGEX REPLACE "\\.case$" "" name "${rel}")
    add_test(NAME "e2e/${name}"
      COMMAND "${Python3_EXECUTABLE}" "${ORVEL_E2E_RUNNER}"
              --bin-dir "${BIN_DIR}" ${stress_flag} "${case}")
    set_tests_properties("e2e/${name}" PROPERTIES LABELS e2e)
  endforeach()

  # The whole suite once more with tiny work areas: collections and overflows come early, but
  # every output must be the one of the normal run. A test per top folder, so the pass spreads
  # over the cores like the cases themselves.
  set(groups "")
  foreach(case IN LISTS cases)
    file(RELATIVE_PATH rel "${case_root}" "${case}")
    string(REGEX MATCH "^[^/]+/" group "${rel}")
    if(group)
      string(REGEX REPLACE "/$" "" group "${group}")
    else()
      set(group "top")
    endif()
    list(APPEND groups "${group}")
    list(APPEND small_areas_${group} "${case}")
  endforeach()
  list(REMOVE_DUPLICATES groups)
  # A tree may run only some folders this way (ORVEL_SMALL_AREAS_SAMPLE, set by the caller).
  if(ORVEL_SMALL_AREAS_SAMPLE)
    set(groups ${ORVEL_SMALL_AREAS_SAMPLE})
  endif()
  foreach(group IN LISTS groups)
    if(NOT small_areas_${group})
      message(FATAL_ERROR "e2e-small-areas: no cases in the folder ${group}")
    endif()
    add_test(NAME "e2e-small-areas/${group}"
      COMMAND "${Python3_EXECUTABLE}" "${ORVEL_E2E_RUNNER}" --bin-dir "${BIN_DIR}" ${stress_flag}
              "--extra-args=${ORVEL_E2E_SMALL_AREAS}" ${small_areas_${group}})
    set_tests_properties("e2e-small-areas/${group}" PROPERTIES LABELS e2e)
  endforeach()

  # The self-test does not depend on DIR; register it once even if the
  # function is called for several case directories.
  get_property(have_self_test GLOBAL PROPERTY ORVEL_E2E_SELF_TEST_ADDED)
  if(NOT have_self_test)
    add_test(NAME e2e/runner-self-test
      COMMAND "${Python3_EXECUTABLE}" "${ORVEL_E2E_RUNNER}" --self-test)
    set_tests_properties(e2e/runner-self-test PROPERTIES LABELS e2e)
    set_property(GLOBAL PROPERTY ORVEL_E2E_SELF_TEST_ADDED TRUE)
  endif()
endfunction()

# Terminal cases: every DIR/**/*.tty becomes the CTest test tty/<path without .tty>, run by
# tools/tty_runner.py in a private tmux server.
set(ORVEL_TTY_RUNNER "${CMAKE_CURRENT_LIST_DIR}/tty_runner.py")

function(orvel_add_tty_tests DIR BIN_DIR)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(stress_flag "")
  if(ORVEL_GC_STRESS OR ORVEL_HEAP_STRESS)
    set(stress_flag "--stress")
  endif()
  get_filename_component(case_root "${DIR}" ABSOLUTE)
  file(GLOB_RECURSE cases CONFIGURE_DEPENDS "${case_root}/*.tty")
  list(SORT cases)
  foreach(case IN LISTS cases)
    file(RELATIVE_PATH rel "${case_root}" "${case}")
    string(REGEX REPLACE "\\.tty$" "" name "${rel}")
    # A tree may leave out the cases named in ORVEL_TTY_LEFT_OUT (set by the caller).
    if(name IN_LIST ORVEL_TTY_LEFT_OUT)
      continue()
    endif()
    add_test(NAME "tty/${name}"
      COMMAND "${Python3_EXECUTABLE}" "${ORVEL_TTY_RUNNER}" --bin-dir "${BIN_DIR}" ${stress_flag}
              "${case}")
    set_tests_properties("tty/${name}" PROPERTIES LABELS e2e)
  endforeach()
  add_test(NAME tty/runner-self-test COMMAND "${Python3_EXECUTABLE}" "${ORVEL_TTY_RUNNER}" --self-test)
  set_tests_properties(tty/runner-self-test PROPERTIES LABELS e2e)
endfunction()
