// The subcommands of the velmora tool, each declared in its own file.
#pragma once

#include <vector>

#include "tools/velmora/cli/args.h"

namespace velmora::cli {

const Command& HookRunCommand();
const Command& HookCheckCommand();
const Command& HookContextCommand();
const Command& HookServeCommand();
const Command& ConfigShowCommand();
const Command& ConfigGetCommand();
const Command& WordsCheckCommand();
const Command& SchemaPlanCommand();
const Command& SchemaMigrateCommand();
const Command& DataCheckCommand();
const Command& DataExportCommand();
const Command& DataImportCommand();
const Command& ServeCommand();
const Command& UserAddCommand();
const Command& UserListCommand();
const Command& UserRemoveCommand();
const Command& UserRoleCommand();
const Command& ReleasePublishCommand();
const Command& ReleaseListCommand();
const Command& ReleaseShowCommand();
const Command& ReleaseDiffCommand();
const Command& ReleaseRollbackCommand();
const Command& ReleasePromoteCommand();
const Command& ReleaseStatusCommand();
const Command& ReleaseFollowCommand();

// Every subcommand, in the order --help lists them.
const std::vector<const Command*>& AllCommands();

}  // namespace velmora::cli
