// pixelsalvager-sim: reads the command line, writes one simulated frame set, reports.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "sim/frame_set.h"
#include "sim/sim_options.h"

#ifndef PIXELSALVAGER_VERSION
// The version is joined to the --version text by string-literal concatenation, so a build
// definition must also be a string literal.
#define PIXELSALVAGER_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace pixelsalvager::sim;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const CommandLine cl = parse_command_line(args);
    // Status 2 marks a bad command line and 1 a failure while writing, as the usage text states.
    // Help and version print and return before anything is written.
    switch (cl.action) {
        case CommandLine::Action::help:
            std::fputs(usage_text().c_str(), stdout);
            return 0;
        case CommandLine::Action::version:
            std::puts("pixelsalvager-sim " PIXELSALVAGER_VERSION);
            return 0;
        case CommandLine::Action::error:
            std::fprintf(stderr, "pixelsalvager-sim: %s\n", cl.error.c_str());
            return 2;
        case CommandLine::Action::run:
            break;
    }
    // Any exception from writing or summarising the frame set ends in status 1, with its message
    // on stderr.
    try {
        const FrameSetSummary summary = write_frame_set(cl.options, cl.outdir);
        std::fputs(summary_text(summary, cl.options, cl.outdir).c_str(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pixelsalvager-sim: %s\n", e.what());
        return 1;
    }
}
