# Writes the manual page of lreputil from its own --help texts, so that the two
# cannot drift apart. Run in script mode with TOOL, OUTPUT and VERSION set.
set(commands "" "job show" "job setup" "job get" "job set" "job block-size" "job member"
    "job db-path" "job list" "host ndmp" "host map" "reg get" "reg set" "reg list" "reg unset"
    "reg path" "reg check" "demo")

string(TIMESTAMP today "%Y-%m-%d" UTC)
set(page ".TH LREPUTIL 1 \"${today}\" \"lreputil ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nlreputil \\- inspect, set up and edit LREP replication jobs\n")
string(APPEND page ".SH SYNOPSIS\n.B lreputil\n[\\fIglobal options\\fR] \\fIcommand\\fR [\\fIoptions\\fR]\n")
string(APPEND page ".SH EXIT STATUS\n0 success; 1 the operation failed, a value is missing or a check found something; 2 a usage error.\n")
foreach(command IN LISTS commands)
  separate_arguments(words UNIX_COMMAND "${command}")
  execute_process(COMMAND "${TOOL}" ${words} --help
                  OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${command} --help failed")
  endif()
  # Roff reads a leading "." or "'" as a request and "\" as an escape.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  if(command STREQUAL "")
    string(APPEND page ".SH DESCRIPTION\n.nf\n${help}.fi\n")
  else()
    string(APPEND page ".SH \"${command}\"\n.nf\n${help}.fi\n")
  endif()
endforeach()
string(APPEND page ".SH FILES\n/etc/HarbinexRegistry/Velmora/ \\- the registry root by default\n")
file(WRITE "${OUTPUT}" "${page}")
