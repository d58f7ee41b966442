# tv_bench_duplicates: the search for duplicates by audio and by tags against baselines
# measured in the same run (bench/run_duplicates.sh makes the tree and runs it).
add_executable(tv_bench_duplicates ${CMAKE_CURRENT_LIST_DIR}/bench_duplicates.cpp)
target_link_libraries(tv_bench_duplicates PRIVATE tv_core)
