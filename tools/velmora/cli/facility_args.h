// The configuration facility as start-up would build it for the same
// command line: its own options and environment variables decide the file.
#pragma once

#include "platform/config/facility.h"
#include "tools/velmora/cli/args.h"

namespace velmora::cli {

// Options from the environment and the --config-file / --config-dir the
// command was given, by the facility's own rules.  The tool reads the file
// once, so no watcher is started.
config::FacilityOptions FacilityOptionsFromArgs(const ParsedArgs& args);

// True when the options name a file or directory rather than leaving the
// facility to its ordinary search: then a missing file is an error.
bool NamesConfiguration(const config::FacilityOptions& options);

// Points the process-wide facility, which the database layer reads, at the
// same file.
void ConfigureProcessFacility(const ParsedArgs& args);

}  // namespace velmora::cli
