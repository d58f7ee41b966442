# tv_bench_ui: the window's search and sort over a large database, beside the command-line
# search of the same database and the database's own match loop, measured in the same run.
# It needs a display (run it under Xvfb).
if(TUNEVOX_GUI)
  add_executable(tv_bench_ui ${CMAKE_CURRENT_LIST_DIR}/bench_ui.cpp)
  target_link_libraries(tv_bench_ui PRIVATE tv_ui)
  if(TARGET tunevox-cli)
    add_dependencies(tv_bench_ui tunevox-cli)
    target_compile_definitions(tv_bench_ui PRIVATE TUNEVOX_CLI="$<TARGET_FILE:tunevox-cli>")
  endif()
endif()
