# Run by `cmake --install` after the files are copied (cmake/Install.cmake gives it
# tessaly_lib_dir, tessaly_packaging, tessaly_version and tessaly_objcopy). The build keeps its
# debug information; what is installed sheds it, each ELF file in lib/tessaly/ as Debian's own
# packages are stripped (the executable of everything, a library of what no other file needs).
# With $TESSALY_DEBUG_INFO naming a folder, each file's debug information is first kept there
# as NAME.debug, and the shipped file names it (its GNU debug link), so a debugger finds it.
# Then the bin/ link and the files Debian ships compressed.
set(tessaly_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(tessaly_debug_folder "$ENV{TESSALY_DEBUG_INFO}")
if(tessaly_debug_folder)
  file(MAKE_DIRECTORY "${tessaly_debug_folder}")
endif()

function(tessaly_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE said)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "install: ${ARGN} failed: ${said}")
  endif()
endfunction()

file(GLOB tessaly_shipped LIST_DIRECTORIES false "${tessaly_prefix}/${tessaly_lib_dir}/*")
foreach(file IN LISTS tessaly_shipped)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  get_filename_component(name "${file}" NAME)
  set(strip --strip-unneeded)
  if(name STREQUAL "tessaly")
    set(strip --strip-all)
  endif()
  message(STATUS "Stripping: ${file}")
  if(tessaly_debug_folder)
    tessaly_run(${tessaly_objcopy} --only-keep-debug "${file}" "${tessaly_debug_folder}/${name}.debug")
  endif()
  tessaly_run(${tessaly_objcopy} ${strip} --remove-section=.comment "${file}")
  if(tessaly_debug_folder)
    tessaly_run(${tessaly_objcopy} "--add-gnu-debuglink=${tessaly_debug_folder}/${name}.debug" "${file}")
  endif()
endforeach()

file(MAKE_DIRECTORY "${tessaly_prefix}/bin")
file(CREATE_LINK "../${tessaly_lib_dir}/tessaly" "${tessaly_prefix}/bin/tessaly" SYMBOLIC)
message(STATUS "Installing: ${tessaly_prefix}/bin/tessaly")

# The changelog a Debian package carries, for this version; a date from SOURCE_DATE_EPOCH
# when the build sets one.
string(TIMESTAMP tessaly_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(tessaly_changelog "${tessaly_prefix}/share/doc/tessaly/changelog")
file(WRITE "${tessaly_changelog}" "tessaly (${tessaly_version}) stable; urgency=medium

  * Tessaly ${tessaly_version}.

 -- Tessaly developers <developers@tessaly.app>  ${tessaly_date}
")
file(MAKE_DIRECTORY "${tessaly_prefix}/share/man/man1")
file(COPY_FILE "${tessaly_packaging}/tessaly.1" "${tessaly_prefix}/share/man/man1/tessaly.1")
foreach(text IN ITEMS "${tessaly_changelog}" "${tessaly_prefix}/share/man/man1/tessaly.1")
  file(REMOVE "${text}.gz")
  tessaly_run(gzip -9n "${text}")
  message(STATUS "Installing: ${text}.gz")
endforeach()
