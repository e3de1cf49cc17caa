# Fails when a C++ source of the project is not as clang-format would write it.
file(GLOB_RECURSE sources "${ROOT}/src/*.cpp" "${ROOT}/src/*.h" "${ROOT}/tests/*.cpp"
     "${ROOT}/tests/*.h" "${ROOT}/bench/*.cpp" "${ROOT}/tools/*.cpp")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources}
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "clang-format finds sources to reformat:\n${errors}")
endif()
