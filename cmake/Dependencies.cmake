# Third-party libraries: Debian packages found with pkg-config or CMake, and the pinned
# sources and binaries that scripts/deps.sh unpacks under third_party/.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(tl-expected REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(OGG REQUIRED IMPORTED_TARGET ogg)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)

# SQLite from the amalgamation, with full-text search, JSON and foreign keys on by default.
add_library(tessaly_sqlite3 STATIC ${TESSALY_THIRD_PARTY}/sqlite3/sqlite3.c)
target_include_directories(tessaly_sqlite3 SYSTEM PUBLIC ${TESSALY_THIRD_PARTY}/sqlite3)
target_compile_definitions(tessaly_sqlite3 PRIVATE
  SQLITE_ENABLE_FTS5 SQLITE_DEFAULT_FOREIGN_KEYS=1 SQLITE_THREADSAFE=1 SQLITE_DQS=0
  SQLITE_DEFAULT_WAL_SYNCHRONOUS=1 SQLITE_ENABLE_COLUMN_METADATA
  # Databases (their WAL, shared-memory and backup files take the same) are the user's alone.
  SQLITE_DEFAULT_FILE_PERMISSIONS=0600)
set_target_properties(tessaly_sqlite3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(tessaly_sqlite3 PRIVATE -w)
target_link_libraries(tessaly_sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)

# fmt's compiled part, for the executable alone (cmake/libs/app.cmake): Debian ships it only as
# a shared library.
add_library(tessaly_fmt_compiled OBJECT EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/fmt_compiled.cpp)
target_link_libraries(tessaly_fmt_compiled PRIVATE fmt::fmt)

# ONNX Runtime: the shared library from the npm package, headers from Debian's -dev package.
add_library(tessaly_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(tessaly_onnxruntime PROPERTIES
  IMPORTED_LOCATION ${TESSALY_THIRD_PARTY}/onnxruntime/lib/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${TESSALY_THIRD_PARTY}/onnxruntime/include
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${TESSALY_THIRD_PARTY}/onnxruntime/include)
# Executables find libonnxruntime.so.1 beside the build's third_party folder.
set(CMAKE_BUILD_RPATH ${TESSALY_THIRD_PARTY}/onnxruntime/lib)
set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib")

# whisper.cpp as a static subproject over ggml, whose CPU back-end is chosen when the program
# runs: ggml is built shared with one CPU back-end module per x86-64 level (from the baseline
# "x64" to AVX-512), and the program loads the best one the machine offers
# (src/recognition/whisper_cpp/backends.cpp). Nothing is built for the build machine's own
# instruction set, so a program built on a new CPU still runs on an older one. The modules and
# ggml's two libraries sit beside the executables, where the loader looks for them.
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_OPENMP OFF CACHE BOOL "" FORCE)
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_BACKEND_DL ON CACHE BOOL "" FORCE)
set(GGML_CPU_ALL_VARIANTS ON CACHE BOOL "" FORCE)
# ggml asks git for "the" commit of its folder and compiles it into ggml-base. The unpacked
# archive has no repository of its own, so git would answer with ours, and every commit here
# would rebuild ggml at the next configure. Git is kept from looking above third_party while
# whisper.cpp configures (GIT_DIR and GIT_WORK_TREE, which a hook may have set, would
# override that), so the commit stays "unknown" as for any build outside a checkout.
set(tessaly_git_env GIT_CEILING_DIRECTORIES GIT_DIR GIT_WORK_TREE)
foreach(name IN LISTS tessaly_git_env)
  set(tessaly_saved_${name} "$ENV{${name}}")
  unset(ENV{${name}})
endforeach()
set(ENV{GIT_CEILING_DIRECTORIES} ${TESSALY_THIRD_PARTY})
# ggml first, shared; whisper.cpp then finds its target and adds no ggml of its own.
set(BUILD_SHARED_LIBS ON CACHE BOOL "" FORCE)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_subdirectory(${TESSALY_THIRD_PARTY}/whisper.cpp/ggml ${CMAKE_BINARY_DIR}/whisper.cpp/ggml
  EXCLUDE_FROM_ALL)
unset(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
unset(CMAKE_LIBRARY_OUTPUT_DIRECTORY)
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
add_subdirectory(${TESSALY_THIRD_PARTY}/whisper.cpp ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL)
foreach(name IN LISTS tessaly_git_env)
  if(tessaly_saved_${name} STREQUAL "")
    unset(ENV{${name}})
  else()
    set(ENV{${name}} "${tessaly_saved_${name}}")
  endif()
endforeach()

set(TESSALY_SILERO_MODEL ${TESSALY_THIRD_PARTY}/models/silero_vad_v4.onnx)
