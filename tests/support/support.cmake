# hdx_test_support: the scripted exchange fixture (an in-test controller and a
# host loop that can drop, corrupt, cut or delay replies), the callback record
# and small record builders. Include this file from any test directory that
# needs it; the target is defined once.
if(NOT TARGET hdx_test_support)
  add_library(hdx_test_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/callback_record.cpp
    ${CMAKE_CURRENT_LIST_DIR}/records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scripted_controller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scripted_exchange.cpp)
  # Driver headers only: the test binary brings the driver's objects itself.
  target_include_directories(hdx_test_support PUBLIC
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(hdx_test_support PUBLIC QT_NO_CAST_FROM_ASCII)
  target_link_libraries(hdx_test_support PUBLIC ${NR_HDX_QT_CORE} GTest::gtest PRIVATE hdx_warnings)
endif()
