# Process entry, desktop start-up, the setup routine with its settings, data files and
# application states, and the log file.
tessaly_library(tessaly_app DIRS src/app DEPS tessaly_common tessaly_mcp tessaly_shell
  tessaly_front_end tessaly_config tessaly_commands tessaly_store tessaly_cloud tessaly_speech
  tessaly_engine tessaly_recording tessaly_platform CURL::libcurl)

# The desktop half: the shell, the commands, the engine, recognition and everything else that
# maps GTK, WebKit or ONNX Runtime, in "libtessaly_desktop.so" beside the executable. It exports
# its entry alone, so its copies of the shared code never meet the executable's.
set(tessaly_desktop_exports ${CMAKE_BINARY_DIR}/generated/desktop_exports.map)
file(WRITE ${tessaly_desktop_exports} "{ global: tessaly_desktop_main; local: *; };\n")
add_library(tessaly_desktop SHARED ${CMAKE_SOURCE_DIR}/src/app/desktop_main.cpp)
tessaly_target(tessaly_desktop)
target_link_libraries(tessaly_desktop PRIVATE tessaly_app)
target_link_options(tessaly_desktop PRIVATE -Wl,--no-undefined
  -Wl,--version-script=${tessaly_desktop_exports})
set_target_properties(tessaly_desktop PROPERTIES LINK_DEPENDS ${tessaly_desktop_exports})

# The executable: the entry, the tool server and the stores. It loads the desktop library when
# it starts the desktop application; libraries that nothing in it calls are not even named.
add_executable(tessaly ${CMAKE_SOURCE_DIR}/src/app/main.cpp ${CMAKE_SOURCE_DIR}/src/app/entry.cpp
  ${CMAKE_SOURCE_DIR}/src/app/log.cpp ${CMAKE_SOURCE_DIR}/src/app/desktop_library.cpp)
tessaly_target(tessaly)
target_link_libraries(tessaly PRIVATE tessaly_mcp tessaly_common ${CMAKE_DL_LIBS})
target_link_options(tessaly PRIVATE -Wl,--as-needed)
add_dependencies(tessaly tessaly_desktop)

tessaly_test(tessaly_app_tests DIRS tests/app DEPS tessaly_app)
target_compile_definitions(tessaly_app_tests PRIVATE TESSALY_EXE="$<TARGET_FILE:tessaly>")
add_dependencies(tessaly_app_tests tessaly)

tessaly_bench(tessaly_app_bench SOURCES bench/app_bench.cpp DEPS tessaly_app tessaly_test_support)
