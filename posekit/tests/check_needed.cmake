# cmake -DREADELF=<readelf> -DLIBRARY=<libposekit.so> -P check_needed.cmake
# libposekit must not name libcfgtree among its needed libraries (the host
# loads it first), and must bind every symbol at load time.
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${LIBRARY} failed")
endif()
if(dynamic MATCHES "libcfgtree")
  message(FATAL_ERROR "libposekit names libcfgtree among its needed libraries:\n${dynamic}")
endif()
if(NOT dynamic MATCHES "NEEDED[^\n]*libmathcore" OR NOT dynamic MATCHES "NEEDED[^\n]*liblogkit")
  message(FATAL_ERROR "libposekit does not need libmathcore and liblogkit:\n${dynamic}")
endif()
if(NOT dynamic MATCHES "BIND_NOW|FLAGS_1[^\n]*NOW")
  message(FATAL_ERROR "libposekit is not bound at load time:\n${dynamic}")
endif()
