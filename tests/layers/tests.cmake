# Each layer sees only the layers under it: an include of a header above
# (or beside) it must not be found through that layer's include root. The
# second row of each pair is the control, which must be found.
set(LAYER_INCLUDE_ROWS
  "velkaro_base|platform/socket.h|refused"
  "velkaro_platform|net/tls_stream.h|refused"
  "velkaro_platform|base/result.h|found"
  "velkaro_net|audio/websocket_client.h|refused"
  "velkaro_audio|shell/app.h|refused"
  "velkaro_audio|net/tls_stream.h|found"
  "velkaro_shell|audio/capture_device.h|refused"
  "velkaro_shell|desktop/window_protection.h|refused"
  "velkaro_shell|command_bodies.h|refused"
  "velkaro_shell|net/tls_stream.h|found"
  "velkaro_desktop|command_bodies.h|refused"
  "velkaro_desktop|command_table.h|refused"
  "velkaro_desktop|shell/app.h|found"
  "velkaro_desktop|audio/capture_device.h|found"
)
foreach(row IN LISTS LAYER_INCLUDE_ROWS)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 layer)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  add_test(NAME "LayerIncludes.${layer}:${header}:${expected}"
    COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DROOT=${CMAKE_BINARY_DIR}/layers/${layer}
            -DGENERATED=${CMAKE_BINARY_DIR}/generated -DHEADER=${header} -DEXPECTED=${expected}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/layer_includes
            -P ${CMAKE_CURRENT_LIST_DIR}/layer_include_check.cmake)
  set_tests_properties("LayerIncludes.${layer}:${header}:${expected}" PROPERTIES LABELS unit TIMEOUT 60)
endforeach()
