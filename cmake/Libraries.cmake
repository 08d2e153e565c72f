# Each subsystem describes its library, tests and benchmarks in its own file under
# cmake/libs/. A library links only the libraries below it; targets may be named before they
# are defined, so the files are read in name order.
file(GLOB tessaly_library_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/libs/*.cmake)
list(SORT tessaly_library_files)
foreach(file IN LISTS tessaly_library_files)
  include(${file})
endforeach()
