# Fails when a unit of a folder includes what its layer may not use.
# Run as a script (rv_check_layers in RvTargets.cmake writes the call):
#   cmake -DROOT=<folder> -DORDER=<level,level,...> [-DPROJECT=<folder>]
#         [-DABOVE=<folder,...>] [-DNO_QT=<sub,...>] [-DQT_FOLDERS=<folder,...>]
#         -P CheckFolderLayers.cmake
# ORDER lists the sub-folders of ROOT lowest first; sub-folders of one level
# are joined by "+": they stand side by side and include none of each other.
# ABOVE names folders of PROJECT above ROOT: no unit here includes their
# headers. The NO_QT sub-folders include neither a Qt header nor one of the
# QT_FOLDERS (of PROJECT). Tests and their support headers (*_test.cpp,
# *TestSupport.h, *TestTable.h) may reach up: they test a unit together with
# what is built on it.
string(REPLACE "," ";" levels "${ORDER}")
string(REPLACE "," ";" above "${ABOVE}")
string(REPLACE "," ";" no_qt "${NO_QT}")
string(REPLACE "," ";" qt_folders "${QT_FOLDERS}")

set(level 0)
set(dirs)
foreach(group ${levels})
  string(REPLACE "+" ";" members "${group}")
  foreach(dir ${members})
    list(APPEND dirs ${dir})
    set(level_of_${dir} ${level})
    file(GLOB found RELATIVE ${ROOT}/${dir} ${ROOT}/${dir}/*.h)
    foreach(header ${found})
      set(folder_of_${header} ${dir})
    endforeach()
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()
# <prefix>_of_<header> names the folder of PROJECT a header of those folders is in.
macro(map_headers prefix)
  foreach(folder ${ARGN})
    file(GLOB_RECURSE found ${PROJECT}/${folder}/*.h)
    foreach(header ${found})
      get_filename_component(name ${header} NAME)
      set(${prefix}_of_${name} ${folder})
    endforeach()
  endforeach()
endmacro()
map_headers(above ${above})
map_headers(qt ${qt_folders})

set(failures)
foreach(dir ${dirs})
  list(FIND no_qt ${dir} without_qt)
  file(GLOB units ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cpp)
  list(FILTER units EXCLUDE REGEX "(_test\\.cpp|TestSupport\\.h|TestTable\\.h)$")
  foreach(unit ${units})
    file(RELATIVE_PATH shown ${ROOT} ${unit})
    file(STRINGS ${unit} includes REGEX "^#include [\"<][^\">]+[\">]")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include [\"<]([^\">]+)[\">].*" "\\1" header "${line}")
      if(line MATCHES "^#include <" AND header MATCHES "^Q" AND without_qt GREATER -1)
        list(APPEND failures "${shown} includes Qt's ${header}")
      elseif(line MATCHES "^#include <")
        continue()
      elseif(DEFINED folder_of_${header})
        set(target ${folder_of_${header}})
        if(level_of_${target} GREATER level_of_${dir}
           OR (level_of_${target} EQUAL level_of_${dir} AND NOT target STREQUAL dir))
          list(APPEND failures "${shown} includes ${target}/${header}")
        endif()
      elseif(DEFINED above_of_${header})
        list(APPEND failures "${shown} includes ${above_of_${header}}'s ${header}")
      elseif(DEFINED qt_of_${header} AND without_qt GREATER -1)
        list(APPEND failures "${shown} includes ${qt_of_${header}}'s ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "A folder includes what its layer may not use:\n  ${text}")
endif()
