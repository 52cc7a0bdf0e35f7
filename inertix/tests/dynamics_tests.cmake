# Tests of the dynamics expressions, inverse dynamics, the Coriolis matrix,
# torque curves, accelerations and the 6x6 inversion. libcfgtree is linked
# into the test programs: the library itself expects its host to load it.
robotline_gtest(NAME inertix_dynamics_expr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dynamics_expr_test.cpp
  LIBS inertix cfgtree
  LABELS unit)

find_package(PkgConfig REQUIRED)
pkg_check_modules(OROCOS_KDL REQUIRED IMPORTED_TARGET orocos-kdl)
find_package(Eigen3 REQUIRED NO_MODULE)
robotline_gtest(NAME inertix_dynamics_kdl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dynamics_kdl_test.cpp
  LIBS inertix cfgtree PkgConfig::OROCOS_KDL Eigen3::Eigen
  LABELS peer)
