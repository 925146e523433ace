# The committed art, sound and icons are exactly what tools/make_assets.cpp makes: runs it into
# a scratch folder and compares each file it writes with the one in resources/.
# cmake -DMAKE_ASSETS=<binary> -DOUT=<scratch folder> -DRESOURCES=<resources> -P assets_match.cmake
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${MAKE_ASSETS}" "${OUT}" RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "make_assets failed: ${status}")
endif()
file(GLOB_RECURSE made LIST_DIRECTORIES false RELATIVE "${OUT}" "${OUT}/*")
list(LENGTH made count)
if(count LESS 11)
    message(FATAL_ERROR "make_assets wrote only ${count} files: ${made}")
endif()
set(differ "")
foreach(name IN LISTS made)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/${name}"
                            "${RESOURCES}/${name}" RESULT_VARIABLE same OUTPUT_QUIET ERROR_QUIET)
    if(NOT same EQUAL 0)
        list(APPEND differ "${name}")
    endif()
endforeach()
if(differ)
    message(FATAL_ERROR "resources/ differs from what make_assets makes (missing or changed): "
                        "${differ}; remake them with build/make_assets resources")
endif()
message(STATUS "${count} files as make_assets makes them")
