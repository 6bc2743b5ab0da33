# cmake -DFOLDER=<folder> -DSTAMP=<file> -P CheckAwaitOperands.cmake
# Fails when a source in FOLDER awaits anything but a plain name: every
# awaitable is built in a statement of its own and `co_await` takes the local.
# GCC 12 destroys a temporary made inside a co_await expression (a capturing
# lambda, a function object, a braced argument) twice, which corrupts the heap.
file(GLOB_RECURSE files "${FOLDER}/*.h" "${FOLDER}/*.cpp")
set(found "")
# co_await, then an optional name, then the first character after them.
set(await_re "(^|[^A-Za-z0-9_])co_await([ \t\r\n]+[A-Za-z_][A-Za-z0-9_]*)?[ \t\r\n]*([^A-Za-z0-9_ \t\r\n])")
foreach(file IN LISTS files)
  file(READ "${file}" text)
  if(NOT text MATCHES "co_await")
    continue()
  endif()
  # Line comments may show the form; they are blanked, their lines kept.
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  set(done "")
  while(text MATCHES "${await_re}")
    set(match "${CMAKE_MATCH_0}")
    string(LENGTH "${CMAKE_MATCH_1}" lead)
    set(name "${CMAKE_MATCH_2}")
    set(next "${CMAKE_MATCH_3}")
    string(FIND "${text}" "${match}" at)
    string(LENGTH "${match}" length)
    math(EXPR end "${at} + ${length} - 1")
    if(name STREQUAL "" OR next MATCHES "^[][(.:<{-]$")
      # Reported at the line of the co_await itself.
      math(EXPR start "${at} + ${lead}")
      string(SUBSTRING "${text}" 0 ${start} before)
      string(REGEX MATCHALL "\n" lines "${done}${before}")
      list(LENGTH lines line)
      math(EXPR line "${line} + 1")
      list(APPEND found "${file}:${line}")
    endif()
    string(SUBSTRING "${text}" 0 ${end} before)
    string(SUBSTRING "${text}" ${end} -1 text)
    string(APPEND done "${before}")
  endwhile()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "co_await takes only a named local (build the awaitable in a statement of its own): "
    "GCC 12 destroys a temporary inside a co_await expression twice.\n  ${text}")
endif()
file(TOUCH "${STAMP}")
