# Writes the page build's settings from the environment (every VITE_
# variable, as Vite reads them besides the .env files) into OUT (cmake -P),
# rewriting it only when they changed, so that a build with other settings
# builds the page again and an unchanged one does not.
execute_process(COMMAND "${CMAKE_COMMAND}" -E environment OUTPUT_VARIABLE _env)
string(REPLACE "\n" ";" _lines "${_env}")
set(_settings "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^VITE_")
    list(APPEND _settings "${_line}")
  endif()
endforeach()
list(SORT _settings)
list(JOIN _settings "\n" _text)
set(_old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" _old)
endif()
if(NOT _old STREQUAL "${_text}\n")
  file(WRITE "${OUT}" "${_text}\n")
endif()
