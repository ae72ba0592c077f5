# hdx_modbus_line: libmodbus as a Modbus RTU server on a pseudo-terminal pair
# (ModbusController), and the host's side of that line (ControllerLine), for the
# end-to-end and concurrency tests. The target is defined once.
if(NOT TARGET hdx_modbus_line)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HDX_LIBMODBUS REQUIRED IMPORTED_TARGET libmodbus)
  find_package(Threads REQUIRED)
  add_library(hdx_modbus_line STATIC
    ${CMAKE_CURRENT_LIST_DIR}/modbus_controller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller_line.cpp)
  # Driver headers only: the test binary brings the driver's objects itself.
  target_include_directories(hdx_modbus_line PUBLIC
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(hdx_modbus_line PUBLIC QT_NO_CAST_FROM_ASCII)
  target_link_libraries(hdx_modbus_line
    PUBLIC ${NR_HDX_QT_CORE} PkgConfig::HDX_LIBMODBUS Threads::Threads util PRIVATE hdx_warnings)
endif()
