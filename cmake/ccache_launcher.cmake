# ccache in front of the C++ compiler when it is installed, configured here so that every machine (CI on
# a fresh one included) caches the same way without a ccache.conf of its own:
# - sloppiness include_file_mtime,include_file_ctime: the files moc generates during the build are
#   younger than the compile that includes them, which ccache otherwise refuses to cache by content;
# - base_dir (the repository) with the working folder left out of the hash: a clone in another folder
#   finds what an earlier one compiled;
# - __FILE__ relative to the repository (GoogleTest's assertions and test registrations expand it), so
#   that the tests' compiles are the same text in every clone and hit the cache there too.
get_filename_component(VEXO_REPO_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${VEXO_REPO_ROOT} CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
  add_compile_options(-fmacro-prefix-map=${VEXO_REPO_ROOT}/=)
endif()
