# Rebuilds the sample base from SAMPLE.recipe into WORK_DIR with JAMBUILD and
# fails unless the three files equal the committed SAMPLE.jhr/.jdx/.jdt byte
# for byte. To refresh the committed files after a change of the recipe or
# of the builder: jambuild examples/sample.recipe examples/sample
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${JAMBUILD} ${SAMPLE}.recipe ${WORK_DIR}/sample RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "jambuild failed on ${SAMPLE}.recipe (${rc})")
endif()
foreach(ext jhr jdx jdt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/sample.${ext} ${SAMPLE}.${ext}
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "sample.${ext} differs from what ${SAMPLE}.recipe builds")
  endif()
endforeach()
message(STATUS "the sample base matches its recipe")
