# Installs the library's packages' files into a scratch tree, builds the example program
# against that tree through the CMake package and through pkg-config, and runs both builds.
# Variables: BUILD_DIR, EXAMPLE_DIR, SCRATCH, SANITIZE (may be empty), CXX.
file(REMOVE_RECURSE ${SCRATCH})
set(stage ${SCRATCH}/root)
set(prefix ${stage}/usr)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

foreach(component library development)
    run(${CMAKE_COMMAND} -E env DESTDIR=${stage}
        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component ${component})
endforeach()

# Nothing of the core may be installed for the -dev package: the public headers stand alone.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
foreach(header ${headers})
    if(NOT header MATCHES "^trivault/[A-Za-z]+\\.h$")
        message(FATAL_ERROR "unexpected installed header ${header}")
    endif()
endforeach()

set(flags "")
if(SANITIZE)
    # A sanitized library needs its runtime in the program too.
    set(flags "-fsanitize=${SANITIZE}")
endif()

run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${SCRATCH}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${flags}" -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${SCRATCH}/cmake-build)

file(GLOB pc_files ${prefix}/lib*/pkgconfig/trivault.pc ${prefix}/lib/*/pkgconfig/trivault.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs trivault)
string(STRIP "${out}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run(${CXX} ${flags} ${EXAMPLE_DIR}/list_parts.cpp ${pc_flags} -o ${SCRATCH}/list_parts_pc)

file(GLOB_RECURSE libs ${prefix}/libtrivault.so.1)
list(GET libs 0 lib)
get_filename_component(lib_dir ${lib} DIRECTORY)
set(n 0)
foreach(program ${SCRATCH}/cmake-build/list_parts ${SCRATCH}/list_parts_pc)
    math(EXPR n "${n} + 1")
    set(archive ${SCRATCH}/run${n}/parts.vnx)
    file(MAKE_DIRECTORY ${SCRATCH}/run${n})
    run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${program} ${archive})
    # A second run opens what the first saved and adds beside it.
    run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${program} ${archive})
    if(NOT out MATCHES "added tetrahedron \\(2\\)" OR
       NOT out MATCHES "tetrahedron: 4 triangles, 4 vertices, volume 166\\.6667, area ")
        message(FATAL_ERROR "${program} printed:\n${out}")
    endif()
endforeach()
message(STATUS "the installed example ran:\n${out}")
