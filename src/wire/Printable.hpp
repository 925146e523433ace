#pragma once

#include <string>
#include <string_view>

// Text that came from outside (a link, a pasted line, a router's name or address) as the
// console or the window may show it: UTF-8 with every control character taken out (C0, DEL
// and C1, which a terminal would act on: escapes, a new title, a cleared screen). A tab or a
// line break becomes a space; a byte that is not part of well-formed UTF-8 becomes '?', so
// that a terminal reading bytes one by one never meets a C1 code (0x9B opens an escape there).
std::string printable(std::string_view text);
