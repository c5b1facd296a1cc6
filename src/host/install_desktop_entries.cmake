# Runs at install time (cmake --install, cpack): writes the desktop entries with the full path of the
# installed launcher. A desktop whose PATH lacks the prefix's bin folder (~/.local/bin before the next
# login) must still find it when it opens a vexooffice: link.
#
# Expects VEXO_DESKTOP_TEMPLATES (folder of the *.desktop.in files).

set(prefix "${CMAKE_INSTALL_PREFIX}")
set(launcher "${prefix}/bin/vexooffice")

# The Exec key's own quoting: a path with reserved characters is put in double quotes, with ", `, $ and \
# escaped inside them; then the value's general escape doubles every backslash and % is written %%.
set(exec "${launcher}")
if(exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")

set(target_dir "$ENV{DESTDIR}${prefix}/share/applications")
file(MAKE_DIRECTORY "${target_dir}")
foreach(entry vexooffice.desktop vexooffice-url-handler.desktop)
  file(READ "${VEXO_DESKTOP_TEMPLATES}/${entry}.in" content)
  string(REPLACE "@VEXO_EXEC@" "${exec}" content "${content}")
  message(STATUS "Installing: ${target_dir}/${entry}")
  file(WRITE "${target_dir}/${entry}" "${content}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target_dir}/${entry}")
endforeach()
