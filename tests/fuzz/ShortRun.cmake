# A short, reproducible libFuzzer run from the seed corpus:
#   cmake -DFUZZER=... -DREPLAY=... -DWORK=<scratch dir> -P ShortRun.cmake
# Fails when the fuzzer reports a crash, a leak, a time-out or a broken rule.

set(runs 20000)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
execute_process(COMMAND ${REPLAY} --write-seeds ${WORK}/seeds RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write the seed corpus")
endif()
# New inputs go to the scratch corpus, never to the seeds; crashes to WORK.
execute_process(
  COMMAND ${FUZZER} -seed=1 -runs=${runs} -max_len=4096 -timeout=20 -print_final_stats=1
          -artifact_prefix=${WORK}/ ${WORK}/corpus ${WORK}/seeds
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "libFuzzer found a problem (exit ${status}); the input is in ${WORK}")
endif()
