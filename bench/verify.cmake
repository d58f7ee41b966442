# tv_bench_verify: checking the audio of a collection beside the read limit and a decoder
# (bench/run_verify.sh).
add_executable(tv_bench_verify ${CMAKE_CURRENT_LIST_DIR}/bench_verify.cpp)
target_link_libraries(tv_bench_verify PRIVATE Threads::Threads)
