# Release presets refuse the development defaults at configure time.
add_test(NAME release_presets_refuse_development_trust
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/release_configure_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(release_presets_refuse_development_trust PROPERTIES LABELS unit TIMEOUT 300)
