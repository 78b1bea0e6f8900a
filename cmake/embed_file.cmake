# Writes OUT: a C++ source holding the bytes of IN as mondrel::embedded::SYMBOL().
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}" "#include <string_view>\nnamespace mondrel::embedded {\nstatic const char data_${SYMBOL}[] = {${bytes} 0};\nstd::string_view ${SYMBOL}() { return std::string_view(data_${SYMBOL}, ${size}); }\n}\n")
