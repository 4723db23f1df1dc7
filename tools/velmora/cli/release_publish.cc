// velmora release publish / rollback / promote: the commands that store a
// release or move the fleet to one.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include <pwd.h>

#include "modules/config/release/release_store.h"
#include "platform/schema/history.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/data_checks.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/release_json.h"
#include "tools/velmora/cli/schema_db.h"

namespace velmora::cli {
namespace {

using release::PublishOutcome;

// --author, else the operating-system user.
std::string Author(const ParsedArgs& args) {
  // An empty --author counts as not given. The name then falls through the password entry of the
  // effective user and USER to a text such as "uid 1000", so a process whose user has no password
  // entry can still publish.
  if (auto named = args.Value("author"); named && !named->empty()) return *named;
  if (const passwd* user = getpwuid(geteuid()); user && user->pw_name) return user->pw_name;
  const char* name = std::getenv("USER");
  return name && *name ? name : "uid " + std::to_string(geteuid());
}

// Shared by publish and rollback through PublishWith: prints the outcome in the chosen form, then
// turns it into the exit status. A refusal does both: its violations go to standard output like
// any other result, and Fail reports the command as failed.
int Report(const ParsedArgs& args, const std::string& what, const PublishOutcome& outcome) {
  size_t errors = 0;
  Json violations = Json::array();
  for (const schema::Violation& v : outcome.violations) {
    // The comparison adds 1 or 0, so violations of other severities are listed but left out of the
    // count that a refusal prints.
    errors += v.severity == schema::Severity::kError;
    violations.push_back(schema::ToJson(v));
  }
  // Indexed by the numeric value of the status: the strings must keep the order of the enumerators
  // of PublishOutcome::Status, and an enumerator added without a string here would read past the
  // end.
  static const char* const kStatus[] = {"published", "unchanged", "refused"};
  const char* status = kStatus[static_cast<int>(outcome.status)];
  if (args.Has("json")) {
    Json doc = {{"status", status}, {"violations", std::move(violations)}};
    // A refused publish stored nothing, so the document has no "release" key at all rather than a
    // null one; a reader should look at "status" first.
    if (outcome.status != PublishOutcome::Status::kRefused)
      doc["release"] = ReleaseJson(outcome.release);
    doc["contents_stored"] = outcome.contents_stored;
    PrintJson(doc);
  } else {
    for (const schema::Violation& v : outcome.violations) std::cout << schema::Describe(v) << "\n";
    switch (outcome.status) {
      case PublishOutcome::Status::kPublished:
        std::cout << "published " << ReleaseLine(outcome.release) << " (" << outcome.contents_stored
                  << " new table contents)\n";
        break;
      case PublishOutcome::Status::kUnchanged:
        std::cout << "nothing to publish: the content is that of release " << outcome.release.number
                  << "\n";
        break;
      case PublishOutcome::Status::kRefused:
        std::cout << "refused: " << errors << " errors; nothing stored\n";
        break;
    }
  }
  // Only a refusal fails. Unchanged content returns kExitOk like a real publish, so a script can
  // publish repeatedly without treating "nothing to publish" as an error.
  if (outcome.status == PublishOutcome::Status::kRefused)
    return Fail(kExitCheckFailed, what + ": refused by the rules, nothing stored");
  return kExitOk;
}

// The common path of publish and rollback. The caller fills in what differs (message, checks, the
// release to copy from) and this adds the author, the history hook and the targets before it
// connects, publishes and reports. The label in what starts each error message.
int PublishWith(const ParsedArgs& args, const std::string& what, release::PublishRequest request) {
  request.author = Author(args);
  // In the history of changes as "local", as every change made without
  // accounts; the release itself names its author.
  request.on_stored = [](pg::Pool::Lease& conn, const release::ReleaseInfo& r) {
    // Writes through the lease that Publish hands to the hook instead of borrowing another
    // connection from the pool.
    return release::RecordPublish(conn, r, "local");
  };
  // Read before the database is opened, so a malformed list fails without connecting. Rollback
  // does not offer --to, which leaves its targets at the request's default.
  if (auto to = args.Value("to")) {
    auto servers = ParseServers(*to);
    if (!servers)
      return Fail(kExitUsage,
                  what + ": --to: expected online ids such as 7,8, got \"" + *to + "\"");
    request.targets = *servers;
  }
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap(what, pool.err));
  // The on_stored hook records the publish in the history, so the history has to be migrated
  // before Publish can call it.
  if (Error err = schema::MigrateHistory(*pool.value))
    return Fail(kExitUsage, Error::Wrap(what, err));
  auto outcome = release::Publish(*pool.value, request);
  // An error means the publish could not be carried out and exits with kExitUsage. A refusal by
  // the rules is not an error here but an outcome, which Report turns into kExitCheckFailed.
  if (outcome.err) return Fail(kExitUsage, Error::Wrap(what, outcome.err));
  return Report(args, what, outcome.value);
}

int PublishRelease(const ParsedArgs& args) {
  release::PublishRequest request;
  request.message = args.Value("message").value_or("");
  // The request holds a pointer, so the object that DataChecks returns has to outlive the publish.
  request.checks = &DataChecks();
  return PublishWith(args, "release publish", std::move(request));
}

// A rollback is a publish whose content comes from an old release: it sets from_release and goes
// through PublishWith, so it gets an author, a history record and a report of its own.
int RollbackRelease(const ParsedArgs& args) {
  auto number = ParseReleaseNumber(args.positional[0]);
  if (!number)
    return Fail(kExitUsage,
                "release rollback: not a release number: \"" + args.positional[0] + "\"");
  release::PublishRequest request;
  // Without --message, `release rollback 41` is stored with "roll back to release 41". An empty
  // message given on purpose stays empty, since value_or fills in only a missing one.
  request.message = args.Value("message").value_or("roll back to release " + args.positional[0]);
  request.from_release = number;
  return PublishWith(args, "release rollback", std::move(request));
}

// Calls release::Promote directly instead of going through PublishWith, because no new release is
// stored: there is no author or message to take and no violations to report.
int PromoteRelease(const ParsedArgs& args) {
  auto number = ParseReleaseNumber(args.positional[0]);
  if (!number)
    return Fail(kExitUsage,
                "release promote: not a release number: \"" + args.positional[0] + "\"");
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("release promote", pool.err));
  auto promoted = release::Promote(*pool.value, *number);
  // Unlike an error from Publish, a promotion that does not go through exits with
  // kExitCheckFailed; kExitUsage is kept for a bad number or a database that cannot be opened.
  if (promoted.err) return Fail(kExitCheckFailed, Error::Wrap("release promote", promoted.err));
  if (args.Has("json")) {
    PrintJson({{"release", ReleaseJson(promoted.value)}});
  } else {
    std::cout << "promoted " << ReleaseLine(promoted.value) << "\n";
  }
  return kExitOk;
}

// Publish passes true. Rollback passes false and so has no --to, in line with its summary: the new
// release is for every server.
std::vector<OptionSpec> PublishOptions(bool canary) {
  std::vector<OptionSpec> options = SchemaOptions();
  options.push_back({"message", "MESSAGE", "what the release is for", false, 'm'});
  options.push_back({"author", "NAME", "who publishes (default: the operating-system user)"});
  if (canary)
    options.push_back(
        {"to", "ONLINE_ID,...", "a canary: only these servers take it until promoted"});
  options.push_back({"json", "", "one JSON document"});
  return options;
}

std::vector<OptionSpec> JsonOptions() {
  std::vector<OptionSpec> options = SchemaOptions();
  options.push_back({"json", "", "one JSON document"});
  return options;
}

}  // namespace

// The command is built on the first call and lives as long as the process, so callers may keep the
// reference.
const Command& ReleasePublishCommand() {
  static const Command command{
      .group = "release",
      .name = "publish",
      .synopsis = "",
      .summary =
          "Publishes the live configuration tables as the next numbered release: one\n"
          "consistent read, every rule run (as data check does), then the release is\n"
          "stored and the servers are notified in one transaction.  Refused with exit\n"
          "status 1 and nothing stored when any rule reports an error; content equal to\n"
          "the current release is not stored again.  With --to only the listed servers\n"
          "take it (a canary) until `release promote`.",
      .options = PublishOptions(true),
      .min_positional = 0,
      .max_positional = 0,
      .run = PublishRelease,
      .examples = {"velmora release publish -m 'spring event' --to 7  # a canary on server 7"},
  };
  return command;
}

// Exactly one positional argument is demanded here, and RollbackRelease reads positional[0]
// without checking for it.
const Command& ReleaseRollbackCommand() {
  static const Command command{
      .group = "release",
      .name = "rollback",
      .synopsis = "N",
      .summary =
          "Publishes the content of release N again as a new release for every server,\n"
          "so history only grows.",
      .options = PublishOptions(false),
      .min_positional = 1,
      .max_positional = 1,
      .run = RollbackRelease,
      .examples = {"velmora release rollback 41 -m 'boss 7 too strong'"},
  };
  return command;
}

// Takes JsonOptions rather than PublishOptions, so --message, --author and --to are not offered.
// As with rollback, the single required argument is what lets the handler read positional[0].
const Command& ReleasePromoteCommand() {
  static const Command command{
      .group = "release",
      .name = "promote",
      .synopsis = "N",
      .summary =
          "Makes release N (a canary) the release of every server.  A release older than\n"
          "the current one is refused: roll back to it instead.",
      .options = JsonOptions(),
      .min_positional = 1,
      .max_positional = 1,
      .run = PromoteRelease,
      .examples = {"velmora release promote 42"},
  };
  return command;
}

}  // namespace velmora::cli
