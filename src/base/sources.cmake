# The vocabulary every layer shares: Result, Json, the text encodings and log lines.
add_library(velkaro_base STATIC ${CMAKE_CURRENT_LIST_DIR}/encoding.cpp ${CMAKE_CURRENT_LIST_DIR}/log.cpp)
velkaro_layer(velkaro_base base)
target_link_libraries(velkaro_base PUBLIC velkaro_deps)
