# tv_bench_history: write --all of every file of a generated tree with the history and the
# syncs, against the same writes without either, and the undo of that batch
# (bench/run_history.sh runs it).
add_executable(tv_bench_history ${CMAKE_CURRENT_LIST_DIR}/bench_history.cpp)
target_link_libraries(tv_bench_history PRIVATE tv_core)

# tv_history_crash: the kill -9 sweep of write --all and undo with the real tool
# (tools/history_crash_sweep.sh runs it).
add_executable(tv_history_crash ${CMAKE_CURRENT_LIST_DIR}/history_crash.cpp)
target_link_libraries(tv_history_crash PRIVATE tv_core)
