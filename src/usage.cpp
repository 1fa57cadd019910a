// SPDX-License-Identifier: MIT
#include "usage.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The text that --help and -h print, with its blank lines and indents kept as written by the raw
// string.
constexpr const char *usage = R"(usage: bigfile [COUNT]
       bigfile --help | -h | --version

Gives the file "bigfile" in the current directory a length of exactly COUNT
mebibytes (COUNT x 1048576 bytes; 0 without COUNT) with one length call,
writing no data: a missing file is created, a longer one is cut, a shorter
one grows with zero bytes. COUNT is read in base 10 after any blanks and one
sign, up to the first other character; text without digits reads as 0.

Standard output, in this order:
  total=COUNT        the count read, when one is given
  offset=BYTES       the length about to be set
  OK                 the length is set, and on the disk
  [ERRNO]-ftruncate64 error: TEXT
                     the length call failed; the file is as it was
  [ERRNO]-fdatasync error: TEXT
                     the disk did not take the length; it is put back

Exit status: 0 the length is set, 1 the length call or the write-out
failed, 255 the file could not be opened, 128+N stopped by signal N during
the length call.

The manual: man bigfile
)";

} // namespace

// Only an exact match counts: "--HELP" or "-hv" is not one, so main reads such an argument as a
// count (no digits, so 0) and sets the file's length to 0.
bool asks_about_tool(const char *argument)
{
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
           std::strcmp(argument, "--version") == 0;
}

// Any argument other than "--version" gets the usage text, so main must call this only after
// asks_about_tool has matched it.
int answer(const char *argument)
{
    const bool version = std::strcmp(argument, "--version") == 0;
    const int written =
        version ? std::printf("bigfile %s\n", BIGFILE_VERSION) : std::fputs(usage, stdout);
    // printf and fputs each return a negative number when the write fails, so an answer that
    // cannot be written, on a closed standard output for instance, ends with failure.
    return written < 0 ? EXIT_FAILURE : EXIT_SUCCESS;
}
