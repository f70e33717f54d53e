# Runs one fuzzer for a bounded time on a fresh copy of its seed corpus, so that what it finds
# stays out of the source tree: new inputs go to WORK/corpus, a crashing input to WORK/artifacts.
#
# cmake -DFUZZER=<binary> -DSEEDS=<dir> -DWORK=<dir> -DMAX_LEN=<bytes> [-DDICT=<file>]
#       [-DSECONDS=<s>] -P RunFuzzer.cmake
#
# Without SECONDS the time comes from the environment variable MIRX_FUZZ_SECONDS (600 if unset).
foreach(var FUZZER SEEDS WORK MAX_LEN)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "RunFuzzer.cmake needs -D${var}=...")
    endif()
endforeach()
if(NOT DEFINED SECONDS)
    if(DEFINED ENV{MIRX_FUZZ_SECONDS})
        set(SECONDS $ENV{MIRX_FUZZ_SECONDS})
    else()
        set(SECONDS 600)
    endif()
endif()
if(NOT SECONDS MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "fuzzing time must be a whole number of seconds, not '${SECONDS}'")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/artifacts)
file(COPY ${SEEDS}/ DESTINATION ${WORK}/corpus)

set(args -max_total_time=${SECONDS} -max_len=${MAX_LEN} -timeout=20 -rss_limit_mb=2048
         -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/)
if(DICT)
    list(APPEND args -dict=${DICT})
endif()
get_filename_component(name ${FUZZER} NAME)
message(STATUS "${name}: ${SECONDS} s on a copy of ${SEEDS}")
execute_process(COMMAND ${FUZZER} ${args} ${WORK}/corpus WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(GLOB found ${WORK}/artifacts/*)
    if(NOT found)
        set(found "none written, see the output above")
    endif()
    message(FATAL_ERROR "${name} stopped with status ${status}. The input that made it stop: "
                        "${found}. Report it, and add it to ${SEEDS} as a regression case.")
endif()
