# Writes the man page OUT from what PROGRAM prints for --help and --version, kept as printed:
# lines that open a part ("选项:") become its headings, the rest stays unfilled.
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${failed}")
endif()
execute_process(COMMAND "${PROGRAM}" --version OUTPUT_VARIABLE version)
string(REGEX REPLACE "\n.*" "" version "${version}")

string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
# A line that starts with a dot or a quote would be read as a request.
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REGEX REPLACE "\n([^ \n][^\n]*):\n" "\n.fi\n.SS \"\\1\"\n.nf\n" help "${help}")

file(WRITE "${OUT}" ".TH VORNEL 1 \"\" \"${version}\" \"User Commands\"\n"
                    ".SH NAME\nvornel \\- ${NAME}\n"
                    ".SH DESCRIPTION\n.nf\n${help}.fi\n"
                    ".SH SEE ALSO\n"
                    "每个命令自己的用法：\\fBvornel\\fR \\fI命令\\fR \\fB\\-\\-help\\fR；"
                    "\\fBvornel call \\-\\-help\\fR 还列出 call 的全部命令。\n")
