# tv_bench_history: write --all of every file of a generated tree with the history and the
# syncs, against the same writes without either, and the undo of that batch
# (bench/run_history.sh runs it).
add_executable(tv_bench_history ${CMAKE_CURRENT_LIST_DIR}/bench_history.cpp)
target_link_libraries(tv_bench_history PRIVATE tv_core)

# tv_history_crash: the kill -9 sweep of write --all and undo with the real tool
# (tools/history_crash_sweep.sh runs it).
add_executable(tv_history_crash ${CMAKE_CURRENT_LIST_DIR}/history_crash.cpp)
target_link_libraries(tv_history_crash PRIVATE tv_core)

# tv_bench_id3v2: write --all of files with ID3v2 tags, in place and through new files, against
# the ID3v1-only write of the same files (bench/run_id3v2.sh runs it).
add_executable(tv_bench_id3v2 ${CMAKE_CURRENT_LIST_DIR}/bench_id3v2.cpp)
target_link_libraries(tv_bench_id3v2 PRIVATE tv_core)

# tv_id3v2_crash: the kill -9 sweep of write --all on files with ID3v2 tags, some written in
# place, some through new files (tools/history_crash_sweep.sh runs it after tv_history_crash).
add_executable(tv_id3v2_crash ${CMAKE_CURRENT_LIST_DIR}/id3v2_crash.cpp)
target_link_libraries(tv_id3v2_crash PRIVATE tv_core)
