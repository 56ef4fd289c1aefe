# crlf.cmake - a text file with CR LF line ends, as Windows' own are:
#   cmake -DFROM=in -DTO=out -P crlf.cmake
file(READ "${FROM}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${TO}" "${text}")
