# How the project's tests are registered with ctest.
#
# Every test carries one label saying what it needs, so that a quick run can pick the cheap ones
# (`ctest -L unit`, `make check`) and a hung test ends with a time-out instead of stalling the run:
#
#   unit  pure and in-process: no pty, no child program
#   pty   talks to a pseudo-terminal or a scripted peer on one, but starts no program
#   sim   starts mirx-sim, a built program of this project, or another program
#   fuzz  the libFuzzer runs of the fuzz build
#
# mirx_discover_tests(<target> LABEL <label> [FILTER <gtest filter>] [TIMEOUT <seconds>])
#   Registers the GoogleTest cases of <target>, each as its own ctest test with the label and a
#   time-out (MIRX_TEST_TIMEOUT unless given). An executable that mixes kinds is discovered once
#   per kind with a gtest filter: every kind but one gets a positive list of its suites, the last
#   one the complement ("-A.*:B.*"), so that every case is registered exactly once and a suite
#   added later gets the label of the complement until it is listed.
#
# mirx_test_properties(<test>... LABEL <label> [TIMEOUT <seconds>])
#   The same label and time-out for tests made with add_test().

set(MIRX_TEST_TIMEOUT 300)
set(MIRX_TEST_LABELS unit pty sim fuzz)

function(_mirx_check_label label)
    if(NOT label IN_LIST MIRX_TEST_LABELS)
        message(FATAL_ERROR "test label '${label}' is not one of: ${MIRX_TEST_LABELS}")
    endif()
endfunction()

function(mirx_discover_tests target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL;FILTER;TIMEOUT" "")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "mirx_discover_tests(${target}): unknown words ${arg_UNPARSED_ARGUMENTS}")
    endif()
    _mirx_check_label("${arg_LABEL}")
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT ${MIRX_TEST_TIMEOUT})
    endif()
    set(filter)
    if(arg_FILTER)
        set(filter TEST_FILTER "${arg_FILTER}")
    endif()
    gtest_discover_tests(${target}
        ${filter}
        TEST_LIST ${target}_${arg_LABEL}_TESTS
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${arg_LABEL} TIMEOUT ${arg_TIMEOUT})
endfunction()

function(mirx_test_properties)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "LABEL;TIMEOUT" "")
    _mirx_check_label("${arg_LABEL}")
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT ${MIRX_TEST_TIMEOUT})
    endif()
    set_tests_properties(${arg_UNPARSED_ARGUMENTS} PROPERTIES
        LABELS ${arg_LABEL} TIMEOUT ${arg_TIMEOUT})
endfunction()
