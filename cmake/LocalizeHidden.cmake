# SPDX-License-Identifier: MIT
# cmake -DOBJECT=<file> -DREADELF=<readelf> -DOBJCOPY=<objcopy> -P LocalizeHidden.cmake
#
# Makes local every hidden name that the relocatable <file> defines as its
# own (global, not weak): our functions and data, and the Windows-named
# functions of the platform. Weak hidden names stay as they are: they are
# the inline functions and template instances that a program's objects may
# hold too, whose copies the linker merges, keeping one; made local, ours
# could be the one thrown away while our code still called it.
execute_process(COMMAND ${READELF} -sW ${OBJECT} OUTPUT_VARIABLE table COMMAND_ERROR_IS_FATAL ANY)
# Num: Value Size Type Bind Vis Ndx Name; mangled names hold no blank.
string(REGEX MATCHALL "[^\n]* GLOBAL +HIDDEN +[0-9]+ [^\n]+" lines "${table}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".* ([^ ]+)$" "\\1" name "${line}")
  string(APPEND names "${name}\n")
endforeach()
file(WRITE ${OBJECT}.localize "${names}")
execute_process(COMMAND ${OBJCOPY} --localize-symbols=${OBJECT}.localize ${OBJECT}
  COMMAND_ERROR_IS_FATAL ANY)
