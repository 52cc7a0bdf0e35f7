# Tests of the dynamics expressions, inverse dynamics, the Coriolis matrix,
# torque curves, accelerations and the 6x6 inversion. libcfgtree is linked
# into the test programs: the library itself expects its host to load it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OROCOS_KDL REQUIRED IMPORTED_TARGET orocos-kdl)
find_package(Eigen3 REQUIRED NO_MODULE)

function(inertix_dynamics_test NAME)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  robotline_gtest(NAME ${NAME} SOURCES ${T_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/alloc_count.cpp
    LIBS cfgtree inertix logkit ${T_LIBS} LABELS ${T_LABELS})
  target_link_options(${NAME} PRIVATE -Wl,--no-as-needed)
  # KDL's Eigen members are allocated inside libkdl; under AddressSanitizer
  # Eigen would free them with its own aligned allocator unless told that
  # malloc aligns, as it does when libkdl is built.
  target_compile_definitions(${NAME} PRIVATE INERTIX_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data"
    EIGEN_MALLOC_ALREADY_ALIGNED=1)
endfunction()

inertix_dynamics_test(inertix_dynamics_expr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dynamics_expr_test.cpp
  LABELS unit)

inertix_dynamics_test(inertix_dynamics_kdl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dynamics_kdl_test.cpp
  LIBS PkgConfig::OROCOS_KDL Eigen3::Eigen
  LABELS peer)

inertix_dynamics_test(inertix_matrix_inverse_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/matrix_inverse_test.cpp
  LIBS Eigen3::Eigen
  LABELS unit peer)

inertix_dynamics_test(inertix_coriolis_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/coriolis_test.cpp
  LIBS PkgConfig::OROCOS_KDL
  LABELS peer)

inertix_dynamics_test(inertix_accelerations_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/accelerations_test.cpp
  LIBS PkgConfig::OROCOS_KDL Eigen3::Eigen
  LABELS peer)
