# cmake -DGEN=... -DTRIG_SOURCE=... -DWINDOW_SOURCE=... -P check_generated.cmake
# Runs the table generator and compares its output with the committed files.
foreach(pair "trig;${TRIG_SOURCE}" "window;${WINDOW_SOURCE}")
  list(GET pair 0 mode)
  list(GET pair 1 source)
  execute_process(COMMAND ${GEN} ${mode}
    OUTPUT_VARIABLE generated
    ERROR_VARIABLE errors
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gen_trig ${mode} failed (${rc}): ${errors}")
  endif()
  file(READ ${source} committed)
  if(NOT generated STREQUAL committed)
    message(FATAL_ERROR "${source} differs from 'gen_trig ${mode}'; run 'ninja regen_trig_tables'")
  endif()
  message(STATUS "${source} matches 'gen_trig ${mode}'")
endforeach()
