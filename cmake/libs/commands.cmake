# The command dispatcher, argument decoding and the general commands.
set(TESSALY_FEEDBACK_ADDRESS "feedback@tessaly.app" CACHE STRING
  "Address of the feedback link that the front end opens")
# Update packages are ZIP archives.
if(NOT TARGET PkgConfig::LIBZIP)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
endif()
tessaly_library(tessaly_commands DIRS src/commands DEPS tessaly_dictation tessaly_finishing tessaly_recording tessaly_store tessaly_knowledge tessaly_mcp tessaly_recognition tessaly_cloud tessaly_platform tessaly_config tessaly_common PkgConfig::LIBZIP)
target_compile_definitions(tessaly_commands PRIVATE
  TESSALY_FEEDBACK_ADDRESS="${TESSALY_FEEDBACK_ADDRESS}")
tessaly_test(tessaly_commands_tests DIRS tests/commands DEPS tessaly_commands)
tessaly_bench(tessaly_commands_bench SOURCES bench/commands_bench.cpp DEPS tessaly_commands)
# The update tests install over stand-ins of the program: for each version an executable
# "tessaly" that starts its desktop library as the real one does, and a library that says its
# version, each pair in a folder of its own.
if(TARGET tessaly_commands_tests)
  target_sources(tessaly_commands_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/recognition/voice_model/voice_fixtures.cpp)
  set(tessaly_update_standins ${CMAKE_BINARY_DIR}/update_standins)
  foreach(version 1.5.5 1.6.0)
    string(REPLACE "." "_" id ${version})
    add_executable(tessaly_update_standin_${id} ${CMAKE_SOURCE_DIR}/tests/helpers/update_standin.cpp
      ${CMAKE_SOURCE_DIR}/src/app/desktop_library.cpp)
    tessaly_target(tessaly_update_standin_${id})
    target_link_libraries(tessaly_update_standin_${id} PRIVATE ${CMAKE_DL_LIBS})
    add_library(tessaly_update_standin_library_${id} SHARED
      ${CMAKE_SOURCE_DIR}/tests/helpers/update_standin_library.cpp)
    tessaly_target(tessaly_update_standin_library_${id})
    foreach(target tessaly_update_standin_${id} tessaly_update_standin_library_${id})
      target_compile_definitions(${target} PRIVATE TESSALY_STANDIN_VERSION="${version}")
    endforeach()
    set_target_properties(tessaly_update_standin_${id} PROPERTIES OUTPUT_NAME tessaly
      RUNTIME_OUTPUT_DIRECTORY ${tessaly_update_standins}/${version})
    set_target_properties(tessaly_update_standin_library_${id} PROPERTIES
      OUTPUT_NAME tessaly_desktop SUFFIX ".so.${version}"
      LIBRARY_OUTPUT_DIRECTORY ${tessaly_update_standins}/${version})
    add_dependencies(tessaly_commands_tests tessaly_update_standin_${id}
      tessaly_update_standin_library_${id})
  endforeach()
  target_compile_definitions(tessaly_commands_tests PRIVATE
    TESSALY_UPDATE_STANDINS="${tessaly_update_standins}")
endif()
