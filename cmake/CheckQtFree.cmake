# Fails when a file in APP_DIR's platform/, engine/ or job/ includes a Qt
# header: the libraries below the window build and run without Qt. Run by
# app/CMakeLists.txt at every build.
file(GLOB_RECURSE files "${APP_DIR}/platform/*" "${APP_DIR}/engine/*" "${APP_DIR}/job/*")
list(FILTER files INCLUDE REGEX "\\.(h|cpp)$")
set(offenders)
foreach(file IN LISTS files)
  file(STRINGS "${file}" qt_includes
       REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Q[A-Za-z]+|Qt[A-Za-z]*/)")
  if(qt_includes)
    list(APPEND offenders "${file}: ${qt_includes}")
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " listing)
  message(FATAL_ERROR "Qt is for window/ and main.cpp only, but:\n  ${listing}")
endif()
