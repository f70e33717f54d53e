# Gives the fuzzer a fresh working directory: a copy of the seed corpus and an empty artifacts dir.
# Usage: cmake -DSEEDS=<dir> -DWORK=<dir> -P PrepareCorpus.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/artifacts)
file(COPY ${SEEDS}/ DESTINATION ${WORK}/corpus)
