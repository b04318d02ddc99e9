# The vocabulary every layer shares: Result, Json and the text encodings.
add_library(velkaro_base STATIC ${CMAKE_CURRENT_LIST_DIR}/encoding.cpp)
velkaro_layer(velkaro_base base)
target_link_libraries(velkaro_base PUBLIC velkaro_deps)
