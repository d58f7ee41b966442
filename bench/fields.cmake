# tv_bench_fields: exporting a whole collection as M3U8 beside a search of it, and the search as
# you type (bench/run_fields.sh).
add_executable(tv_bench_fields ${CMAKE_CURRENT_LIST_DIR}/bench_fields.cpp)
target_link_libraries(tv_bench_fields PRIVATE tv_core)
