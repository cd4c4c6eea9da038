# Warning set and sanitizer flags shared by every target of the project.
set(M_WARNINGS -Wall -Wextra -Wshadow)
if(M_WERROR)
    list(APPEND M_WARNINGS -Werror)
endif()

if(M_SANITIZE)
    add_compile_options(-fsanitize=${M_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${M_SANITIZE})
endif()

# m_add_library(name SOURCES ...) -- a subsystem library with public headers under include/.
function(m_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC include PRIVATE src)
    target_compile_options(${name} PRIVATE ${M_WARNINGS})
endfunction()

# m_add_test(name SOURCES ... LIBS ...) -- one GoogleTest binary registered with CTest.
function(m_add_test name)
    if(NOT M_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${M_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        TRIVAULT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        TRIVAULT_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # Commands remember part boxes in the user's cache folder: the tests keep theirs in the build tree.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache")
endfunction()
