# Whether a catalogue has an entry for every text that the updater's sources mark for
# translation: lupdate updates a copy of it from the sources, and every entry that the copy
# gains (lupdate adds them unfinished) is a text the players would see untranslated.
#   cmake -DLUPDATE=<lupdate> -DSOURCES=<updater dir> -DCATALOGUE=<.ts> -DWORK=<dir> -P this
foreach(variable LUPDATE SOURCES CATALOGUE WORK)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

get_filename_component(name "${CATALOGUE}" NAME)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${CATALOGUE}" DESTINATION "${WORK}")
execute_process(
    COMMAND "${LUPDATE}" -silent -locations none -recursive "${SOURCES}" -ts "${WORK}/${name}"
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "lupdate failed (${result})")
endif()

# The sources of the entries still to translate, one per list item.
function(unfinished_sources file out)
    file(READ "${file}" text)
    string(REGEX MATCHALL "<source>[^<]*</source>[ \t\r\n]*<translation type=\"unfinished\""
           entries "${text}")
    set(sources)
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^<source>([^<]*)</source>.*" "\\1" source "${entry}")
        list(APPEND sources "${source}")
    endforeach()
    set(${out} "${sources}" PARENT_SCOPE)
endfunction()

unfinished_sources("${CATALOGUE}" before)
unfinished_sources("${WORK}/${name}" after)
list(REMOVE_ITEM after ${before})
if(after)
    list(JOIN after "\n  " missing)
    message(FATAL_ERROR "${name} has no entry for:\n  ${missing}")
endif()
message(STATUS "${name}: every marked text has an entry")
