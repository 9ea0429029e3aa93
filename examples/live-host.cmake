# The example host with a call in progress: copies examples/host to OUT and stamps its
# caller's record as logged on seven minutes ago by the clock (today, at 00:00 at the
# earliest), so that the screen it shows is a live one. Every other byte of the record is
# kept: it is put back through recfile (mark, then insert over the marked place).
#
# cmake -DRECFILE=build/recfile -DSOURCE=examples/host -DOUT=build/example-host -P examples/live-host.cmake
cmake_minimum_required(VERSION 3.20)
foreach(variable RECFILE SOURCE OUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "live-host.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT}")
file(COPY "${SOURCE}/" DESTINATION "${OUT}")
file(REMOVE "${OUT}/ZEBLIN.BBS")  # the cache is the runs' own

file(STRINGS "${OUT}/GTUSER.BBS" caller_line LIMIT_COUNT 1)
string(REGEX MATCH "^[^ ]+ ([^ ]+ [^ ]+)" matched "${caller_line}")
set(caller "${CMAKE_MATCH_1}")

function(recfile)
  execute_process(COMMAND "${RECFILE}" "${OUT}" USER ${ARGN}
                  OUTPUT_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "recfile ${ARGN}: status ${status}: ${out}")
  endif()
  set(recfile_out "${out}" PARENT_SCOPE)
endfunction()

# The name as the record holds it (the caller line may spell it in another case).
recfile(show "${caller}")
string(REGEX MATCH "\nname: ([^\n]*)" matched "${recfile_out}")
set(caller "${CMAKE_MATCH_1}")
recfile(find "${caller}")  # "0<tab>record number"
string(STRIP "${recfile_out}" found)
string(REGEX MATCH "[0-9]+$" number "${found}")
math(EXPR at "${number} * 176")
file(READ "${OUT}/USER.CTL" record OFFSET ${at} LIMIT 176 HEX)

# Seven minutes ago, as the record holds it: MM-DD-YY at byte 47, HH:MM at byte 56, each
# ended by a zero byte.
string(TIMESTAMP date "%m-%d-%y")
string(TIMESTAMP hour "%H")
string(TIMESTAMP minute "%M")
math(EXPR logon "${hour} * 60 + ${minute} - 7")
if(logon LESS 0)
  set(logon 0)
endif()
math(EXPR logon_hour "${logon} / 60")
math(EXPR logon_minute "${logon} % 60")
if(logon_minute LESS 10)
  set(logon_minute "0${logon_minute}")
endif()
if(logon_hour LESS 10)
  set(logon_hour "0${logon_hour}")
endif()
string(HEX "${date}" date_hex)
string(HEX "${logon_hour}:${logon_minute}" time_hex)
string(SUBSTRING "${record}" 94 -1 tail)       # from byte 47 on
string(SUBSTRING "${tail}" 38 -1 after_times)  # from byte 66 on: 9 + 10 bytes of the two
set(tail "${date_hex}00${time_hex}0000000000${after_times}")

recfile(mark "${caller}")
recfile(insert "${caller}" "@47=${tail}")
message(STATUS "example host in ${OUT}: ${caller} logged on at ${logon_hour}:${logon_minute}")
