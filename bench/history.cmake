# tv_bench_history: write --all of every file of a generated tree with the history and the
# syncs, against the same writes without either, and the undo of that batch
# (bench/run_history.sh runs it).
add_executable(tv_bench_history ${CMAKE_CURRENT_LIST_DIR}/bench_history.cpp)
target_link_libraries(tv_bench_history PRIVATE tv_core)
