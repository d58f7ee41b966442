# tv_bench_db: the track database's scan, rescan, searches and opening against baselines
# measured in the same run (bench/run_db.sh runs it on generated trees of two sizes).
add_executable(tv_bench_db ${CMAKE_CURRENT_LIST_DIR}/bench_db.cpp)
target_link_libraries(tv_bench_db PRIVATE tv_db)
