# tv_bench_retag: the previews of the batch changes to tags over 10 000 selected tracks, and
# applying one beside the same edits stored one by one through EditTrack.
add_executable(tv_bench_retag ${CMAKE_CURRENT_LIST_DIR}/bench_retag.cpp)
target_link_libraries(tv_bench_retag PRIVATE tv_core)
