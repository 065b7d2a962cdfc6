# Keeps a man page true to its program: the options in its OPTIONS section are
# exactly those that `PROGRAM --help` lists, its FAULTS section (when it has one)
# names exactly the faults of the help's "Faults" list with their arguments, and
# groff formats it without a warning.
#   cmake -DPROGRAM=path -DMAN_PAGE=path -DGROFF=path -P ManPageOptions.cmake

# The options (-x, --xyz) written as words of TEXT.
function(option_words text out)
  string(REGEX REPLACE "[][/,;()|]" " " text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  string(REGEX MATCHALL "[ \t]--?[A-Za-z][A-Za-z0-9-]*" words "${text}")
  list(TRANSFORM words STRIP)
  list(REMOVE_DUPLICATES words)
  list(SORT words)
  set(${out} "${words}" PARENT_SCOPE)
endfunction()

# The text of section NAME of the man page, with roff's escapes for the minus
# sign and the fonts taken out.
function(man_section page name out)
  string(FIND "${page}" "\n.SH ${name}\n" start)
  if(start EQUAL -1)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "\n.SH ${name}\n" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${page}" ${start} -1 rest)
  string(FIND "${rest}" "\n.SH " end)
  string(SUBSTRING "${rest}" 0 ${end} section)
  string(REPLACE "\\-" "-" section "${section}")
  string(REGEX REPLACE "\\\\f[BIRP]" "" section "${section}")
  set(${out} "${section}" PARENT_SCOPE)
endfunction()

function(expect_same what from_help from_page)
  if(NOT from_help STREQUAL from_page)
    message(FATAL_ERROR "${MAN_PAGE}: the ${what} differ from ${PROGRAM} --help\n"
                        "  --help:   ${from_help}\n  man page: ${from_page}")
  endif()
endfunction()

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help ended with ${status}")
endif()
file(READ ${MAN_PAGE} page)

# The help's options: everything before its list of faults.
string(FIND "${help}" "\nFaults" faults_at)
string(SUBSTRING "${help}" 0 ${faults_at} help_options)
option_words("${help_options}" from_help)
man_section("${page}" OPTIONS options_section)
option_words("${options_section}" from_page)
if(from_help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help lists no option")
endif()
expect_same(options "${from_help}" "${from_page}")

# Faults: in the help a name alone on a line indented by two spaces; in the man
# page the bold word after each .TP of the FAULTS section.
man_section("${page}" FAULTS faults_section)
if(NOT faults_at EQUAL -1 OR NOT faults_section STREQUAL "")
  string(SUBSTRING "${help}" ${faults_at} -1 help_faults)
  string(REGEX MATCHALL "\n  [^ \n]+\n" help_faults "${help_faults}")
  list(TRANSFORM help_faults STRIP)
  string(REGEX MATCHALL "\\.TP\n\\.B [^\n]+" page_faults "${faults_section}")
  list(TRANSFORM page_faults REPLACE "^\\.TP\n\\.B " "")
  list(SORT help_faults)
  list(SORT page_faults)
  expect_same(faults "${help_faults}" "${page_faults}")
endif()

execute_process(COMMAND ${GROFF} -man -ww -z ${MAN_PAGE} ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${MAN_PAGE}: groff warns (status ${status}):\n${warnings}")
endif()
