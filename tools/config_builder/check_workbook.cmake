# Fails when the committed configuration workbook differs from what its
# source gives: regenerate it with scripts/build-config and commit both.
execute_process(COMMAND ${BUILDER} ${SOURCE} ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "kalvora-config-builder failed on ${SOURCE}")
endif()
file(SHA256 ${OUT} generated)
file(SHA256 ${COMMITTED} committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "${COMMITTED} is out of date with ${SOURCE}: run scripts/build-config")
endif()
