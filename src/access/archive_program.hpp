#pragma once
// The archive programs (tar, the gzip that tar's -z runs, unzip) started so
// that only the arguments given here decide what they do: the user's
// environment can otherwise add options that write outside the place an
// archive is unpacked to, keep owners and set-id bits, or change what is
// packed.
#include <string>
#include <vector>

#include "access/process.hpp"

namespace orik {

// run_process without the variables these programs take options from, and
// with standard input only where a person can answer a question on it (a
// terminal): elsewhere it is /dev/null, so a program that asks takes "no"
// for the answer instead of waiting on a pipe nobody writes to.
// [starts a program]
ProcessResult run_archive_program(const std::vector<std::string>& argv, ProcessOptions options = {});

}  // namespace orik
