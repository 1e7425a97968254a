# Names in the tests and benchmarks keep clear of one short word that in this
# project means the product's requirements, not a test fixture's description
# (a TGA builder's input is its recipe). Run with -DROOT=<source folder>.
file(GLOB_RECURSE sources LIST_DIRECTORIES false
     ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h ${ROOT}/tests/*.py ${ROOT}/tests/*.sh
     ${ROOT}/bench/*.cpp ${ROOT}/bench/*.h ${ROOT}/bench/*.c ${ROOT}/bench/*.py ${ROOT}/bench/*.sh
     ${ROOT}/bench/*/run ${ROOT}/bench/run)
set(found "")
foreach(f IN LISTS sources)
  file(STRINGS ${f} hits REGEX "[Ss][p][e][c]s?([^a-z]|$)|[S][P][E][C]S?([^A-Za-z]|$)")
  if(hits)
    string(REPLACE ";" "\n  " lines "${hits}")
    string(APPEND found "${f}:\n  ${lines}\n")
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "names to change:\n${found}")
endif()
