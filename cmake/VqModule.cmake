# vq_module(NAME <target> [DEPS <targets...>])
# A static library from every .cpp in the calling folder, with the source root as
# include root; its dependencies are linked PRIVATE (a static library still passes
# them on to the final link).
function(vq_module)
  cmake_parse_arguments(M "" "NAME" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${M_NAME} STATIC ${srcs})
  target_include_directories(${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${M_NAME} PRIVATE ${M_DEPS})
endfunction()

# vq_test(NAME <name> [SOURCES <files...>] [LIBS <targets...>] [LABELS <labels...>] [TIMEOUT <s>]
#         [GAME_PROCESS] [WINDOWS_DISPLAY])
# One test executable from every .cpp in the calling folder (or from SOURCES), run by
# CTest.
# GAME_PROCESS: the tests start a process named like the game, or run the launcher's
# check for one (which finds, and may end, any such process on the machine); CTest
# never runs two such programs at once. VQ_STAND_IN_GAME names a program of the
# system that waits the seconds of its argument (tests/support/StandInGame.cpp), to
# be copied under the game's name.
# WINDOWS_DISPLAY: a Windows test program that draws real windows: it runs on the X
# display of VQ_WINE_DISPLAY (scripts/wine-run), alone, and is skipped without one.
function(vq_test)
  cmake_parse_arguments(T "GAME_PROCESS;WINDOWS_DISPLAY" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_SOURCES)
    set(srcs ${T_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${T_NAME} ${srcs})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    VQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VQ_BINARY_DIR="${CMAKE_BINARY_DIR}")
  vq_windows_program(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(WIN32)
    # The Windows programs the tests run by name (xdelta3) are in the library prefix;
    # wine's drive Z: is the host's root.
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "WINEPATH=Z:${VQ_MINGW_PREFIX}/bin")
    if(T_WINDOWS_DISPLAY)
      set_tests_properties(${T_NAME} PROPERTIES
        ENVIRONMENT "WINEPATH=Z:${VQ_MINGW_PREFIX}/bin;VQ_WINE_USE_DISPLAY=1"
        RUN_SERIAL ON SKIP_RETURN_CODE 77)
    endif()
  endif()
  if(T_GAME_PROCESS)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK ${VQ_GAME_PROCESS_LOCK})
    if(NOT TARGET vq_stand_in_game)
      add_executable(vq_stand_in_game ${CMAKE_SOURCE_DIR}/tests/support/StandInGame.cpp)
      target_link_libraries(vq_stand_in_game PRIVATE Threads::Threads)
      vq_windows_program(vq_stand_in_game)
    endif()
    add_dependencies(${T_NAME} vq_stand_in_game)
    # A Windows program under wine finds the host's files on drive Z:.
    set(drive "")
    if(WIN32)
      set(drive "Z:")
    endif()
    target_compile_definitions(${T_NAME} PRIVATE VQ_STAND_IN_GAME="${drive}$<TARGET_FILE:vq_stand_in_game>")
  endif()
endfunction()

# The resource lock of the tests that start or look for the game's process.
set(VQ_GAME_PROCESS_LOCK game-process)

# vq_windows_program(<target> [DESCRIPTION <text>])
# Gives a Windows executable the program manifest (res/windows/Program.manifest: UTF-8
# code page, the player's own rights, long paths, Windows 10 and 11) and a version
# resource. Does nothing on other systems.
function(vq_windows_program target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(P "" "DESCRIPTION" "" ${ARGN})
  set(VQ_MANIFEST_FILE ${CMAKE_SOURCE_DIR}/res/windows/Program.manifest)
  set(VQ_PROGRAM_NAME ${target})
  set(VQ_PROGRAM_DESCRIPTION "${P_DESCRIPTION}")
  if(NOT VQ_PROGRAM_DESCRIPTION)
    set(VQ_PROGRAM_DESCRIPTION ${target})
  endif()
  string(REPLACE "." "," commas "${VQ_LAUNCHER_VERSION}")
  set(VQ_VERSION_COMMAS "${commas},0")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/res/windows/Program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${VQ_MANIFEST_FILE})
endfunction()
