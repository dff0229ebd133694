#pragma once

#include <QString>

#include <optional>

namespace Platform {

// What the command line asks for, read before the toolkit starts: no display is needed to
// answer --help or --version.
struct CommandLine
{
    /** Set where the program is to end at once with this status: it has answered already. */
    std::optional<int> status;
    /** Qt's -platform and -display, which Qt takes before the environment; empty where not given. */
    QString platform;
    QString display;
};

/**
 * Answers --help and --version on standard output, and an option that neither the program
 * nor Qt knows with the usage on standard error (status 2). Qt's own options are left for
 * the application object.
 */
CommandLine readCommandLine(int argc, char *argv[]);

} // namespace Platform
