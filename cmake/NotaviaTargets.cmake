# Helpers shared by every folder's CMakeLists.

# A program of the program folder (deliverable or tool): its binary lands in build/bin.
function(notavia_program target)
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY "${NOTAVIA_PROGRAM_DIR}"
        LIBRARY_OUTPUT_DIRECTORY "${NOTAVIA_PROGRAM_DIR}")
    add_dependencies(${target} notavia_data)
endfunction()

# A shared library loaded with dlopen: no "lib" prefix, every symbol resolved at link time,
# never unloaded (static destructors of the C libraries it uses must not run twice).
function(notavia_loadable_module target)
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so")
    target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,-z,nodelete)
    notavia_program(${target})
endfunction()

# One GoogleTest executable per test folder. Every test gets the offscreen Qt platform,
# a fixed language and time zone, and (through the shared test main) its own temporary folder.
# QT: the test main creates a QApplication first. OWN_MAIN: the folder brings its own main
# (which must call tests::InstallTestEnvironment). XVFB: real windows on a private X server
# (xvfb-run, one server per test process) instead of the offscreen platform, for tests that press
# real keys and photograph what a person would see.
function(notavia_add_gtest target)
    cmake_parse_arguments(ARG "QT;OWN_MAIN;XVFB" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    # Tests reach their own support headers from the repository root; production targets cannot.
    target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
    if(ARG_OWN_MAIN)
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} notavia_testsupport)
    elseif(ARG_QT)
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} notavia_testmain_qt)
    else()
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} notavia_testmain)
    endif()
    # Every test is told the program folder; a build of the test alone must still fill it.
    if(TARGET notavia_data)
        add_dependencies(${target} notavia_data)
    endif()
    set(platform offscreen)
    if(ARG_XVFB)
        find_program(XVFB_RUN xvfb-run REQUIRED)
        # The emulator wraps the discovery run and every test run alike.
        set_target_properties(${target} PROPERTIES
            CROSSCOMPILING_EMULATOR "${XVFB_RUN};--auto-servernum;--server-args=-screen 0 1280x1024x24 -nolisten tcp")
        set(platform xcb)
    endif()
    gtest_discover_tests(${target}
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST
        PROPERTIES TIMEOUT 300)
    # gtest_discover_tests flattens its PROPERTIES, so a list such as ENVIRONMENT would keep only
    # its first variable. The environment is set by a script ctest reads after the discovered tests.
    set(environment "QT_QPA_PLATFORM=${platform};LANG=C.UTF-8;LC_ALL=C.UTF-8;TZ=America/Sao_Paulo;NOTAVIA_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp;NOTAVIA_PROGRAM_DIR=${NOTAVIA_PROGRAM_DIR};NOTAVIA_SOURCE_DIR=${CMAKE_SOURCE_DIR};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
    # Each test carries its executable's name as a label, so `ctest -L` runs the tests of some
    # executables only (the sanitizer run of CI takes the Qt-free ones).
    file(WRITE "${script}" "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${environment}\" LABELS ${target})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

function(notavia_add_benchmark target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
    add_dependencies(benchmarks ${target})
endfunction()

# A library's headers are reachable only from the targets that link it: each source folder is
# published under a folder of the build tree of its own, so an include that crosses a layer the
# links do not allow fails to compile instead of waiting for a reviewer. The repository root is on
# no production target's path, so production code cannot include test headers either.
function(notavia_publish_headers target)
    set(root "${CMAKE_BINARY_DIR}/include/${target}")
    file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    cmake_path(GET folder PARENT_PATH parent)
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}/${parent}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "${root}")
    elseif(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
        target_include_directories(${target} PUBLIC "${root}")
    else()
        target_include_directories(${target} PRIVATE "${root}")
    endif()
endfunction()

# Files of data/ compiled into a library as `std::span<const platform::ShippedText> NAMESPACE::FUNCTION()`,
# each named by its path below data/. The build reads them again when they change, so the program's
# copy and the shipped file never differ.
function(notavia_ship_texts target)
    cmake_parse_arguments(ARG "" "NAMESPACE;FUNCTION" "FILES" ${ARGN})
    set(NOTAVIA_SHIPPED_NAMESPACE "${ARG_NAMESPACE}")
    set(NOTAVIA_SHIPPED_FUNCTION "${ARG_FUNCTION}")
    set(NOTAVIA_SHIPPED_ENTRIES "")
    foreach(path IN LISTS ARG_FILES)
        set(file "${CMAKE_SOURCE_DIR}/data/${path}")
        file(READ "${file}" text)
        string(APPEND NOTAVIA_SHIPPED_ENTRIES "        {\"${path}\", R\"notavia_shipped(${text})notavia_shipped\"},\n")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endforeach()
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${ARG_FUNCTION}.cpp")
    configure_file("${CMAKE_SOURCE_DIR}/cmake/ShippedTexts.cpp.in" "${output}" @ONLY)
    target_sources(${target} PRIVATE "${output}")
endfunction()
