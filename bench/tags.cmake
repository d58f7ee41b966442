# tv_gen_tree: a deterministic tree of small MP3 files for benchmarks and scans.
# tv_bench_tags: reading tags and stream facts against a plain open/read/close baseline.
set(tv_tags_fixtures ${CMAKE_CURRENT_LIST_DIR}/../tests/tags/data)

add_executable(tv_gen_tree ${CMAKE_CURRENT_LIST_DIR}/gen_tree.cpp)
target_link_libraries(tv_gen_tree PRIVATE tv_tags)
target_compile_definitions(tv_gen_tree PRIVATE TV_GEN_FIXTURES="${tv_tags_fixtures}")

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/bench_tags.cpp)
  add_executable(tv_bench_tags ${CMAKE_CURRENT_LIST_DIR}/bench_tags.cpp ${CMAKE_CURRENT_LIST_DIR}/gen_tree.cpp)
  target_link_libraries(tv_bench_tags PRIVATE tv_tags)
  target_compile_definitions(tv_bench_tags PRIVATE TV_GEN_FIXTURES="${tv_tags_fixtures}"
                                                   TV_GEN_TREE_NO_MAIN)
endif()
