# Rebuilds app/help/QuilloryHelp.zip from the pages: cmake -P app/help/make_help_zip.cmake
file(GLOB pages RELATIVE ${CMAKE_CURRENT_LIST_DIR}/pages ${CMAKE_CURRENT_LIST_DIR}/pages/*)
list(SORT pages)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${CMAKE_CURRENT_LIST_DIR}/QuilloryHelp.zip --format=zip
                        --mtime=2026-01-01 ${pages}
                WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/pages RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write QuilloryHelp.zip")
endif()
