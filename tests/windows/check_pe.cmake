# Checks a Windows binary's import and export tables with mingw-w64 objdump:
#   cmake -DOBJDUMP=... -DFILE=x.dll [-DEXPORTS=plugMain,SetLogCallback] -P check_pe.cmake
# It must be x86-64, import only DLLs every Windows has (no MinGW runtime DLLs, and no
# shell32.dll, which the plugin loads at run time), and, when EXPORTS is given, export exactly
# those undecorated names (comma-separated).
cmake_minimum_required(VERSION 3.20)
if(NOT OBJDUMP OR NOT FILE)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DFILE=<binary> [-DEXPORTS=a,b] -P check_pe.cmake")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${FILE}: ${err}")
endif()
get_filename_component(name ${FILE} NAME)
set(problems "")

if(NOT dump MATCHES "file format pei-x86-64")
  string(APPEND problems "\n  not an x86-64 PE file")
endif()

set(system_dlls kernel32.dll user32.dll gdi32.dll opengl32.dll msvcrt.dll advapi32.dll ws2_32.dll
    ucrtbase.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(imported "")
foreach(line ${imports})
  string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  list(APPEND imported ${dll})
  if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
    string(APPEND problems "\n  imports ${dll}, which is not a system DLL")
  endif()
endforeach()
if(NOT imported)
  string(APPEND problems "\n  no import table found")
endif()

if(DEFINED EXPORTS)
  set(exported "")
  # Lines of the form "[   0] plugMain" under the name pointer table.
  string(REGEX MATCH "Ordinal/Name Pointer[]] Table\n([^\n]+\n)*" table "${dump}")
  string(REGEX MATCHALL "[[] *[0-9]+[]] [^\n]+" entries "${table}")
  foreach(e ${entries})
    string(REGEX REPLACE "^[[] *[0-9]+[]] *" "" e "${e}")
    string(STRIP "${e}" e)
    list(APPEND exported ${e})
  endforeach()
  list(SORT exported)
  string(REPLACE "," ";" wanted "${EXPORTS}")
  list(SORT wanted)
  if(NOT exported STREQUAL wanted)
    string(APPEND problems "\n  exports [${exported}], expected [${wanted}]")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "${name}:${problems}")
endif()
message(STATUS "${name}: imports ${imported}; ok")
