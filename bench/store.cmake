# tv_bench_store: the record store's writes, index opening, scans, rewrites and deletes for
# 10 000 and 100 000 records, each beside baselines measured in the same run.
add_executable(tv_bench_store ${CMAKE_CURRENT_LIST_DIR}/bench_store.cpp)
target_link_libraries(tv_bench_store PRIVATE tv_store)
