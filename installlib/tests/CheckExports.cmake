# Reads the export and import tables of the built library:
#   cmake -DOBJDUMP=... -DLIBRARY=... -P CheckExports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()

# The export names, exactly two and undecorated.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n((\t\\[[ 0-9]+\\] [^\n]+\n)+)" names "${table}")
# objdump shows each name with its ordinal less the base.
string(STRIP "${CMAKE_MATCH_1}" entries)
if(NOT entries STREQUAL "[   0] Install\n\t[   1] Parcelfetch")
    message(FATAL_ERROR "exports should be Install @1 and Parcelfetch @2, undecorated; found: ${entries}")
endif()

# Ordinal base 1 and exactly two entries (the loader-level check of the ordinals runs under Wine
# in the dialog suite).
if(NOT table MATCHES "Ordinal Base 1\n\t\\[   0\\] \\+base\\[   1\\] [0-9a-f]+ Export RVA\n\t\\[   1\\] \\+base\\[   2\\] [0-9a-f]+ Export RVA\n\n")
    message(FATAL_ERROR "the export address table should hold exactly ordinals 1 and 2")
endif()

# PATCHW32 is imported by ordinal 1 and by nothing else.
string(REGEX MATCH "DLL Name: PATCHW32.dll\n[^\n]*\n((\t[^\n]+\n)*)" patchImports "${table}")
if(NOT patchImports)
    message(FATAL_ERROR "PATCHW32.dll is not imported")
endif()
string(STRIP "${CMAKE_MATCH_1}" entries)
if(NOT entries MATCHES "^[0-9a-f]+\t +1  <none>$")
    message(FATAL_ERROR "PATCHW32.dll should be imported by ordinal 1 only; found: ${entries}")
endif()
message(STATUS "exports and imports of ${LIBRARY} as expected")
