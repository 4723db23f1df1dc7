// Start-up of a program that uses the configuration model, a game server
// or the package's self-test: the framework's packages are initialised one
// after another, in a fixed order, then every configuration table is
// registered (and, with auto-migration on, migrated).  Nothing here runs
// from static constructors.
//
//   int main(int argc, char** argv) {
//     try {
//       velmora::model::StartFramework(argc, argv);
//     } catch (const velmora::Panic& p) { ... }
//     auto pool = velmora::zovi::getDBbyModel(velmora::model::BossConfig());
//     auto set = velmora::model::ConfigSet::Load(*pool);
//     ...
//     velmora::zovi::Shutdown();
//   }
//
// Process-wide settings stay the program's own: start-up installs no
// signal handler (a server writing its log to a pipe may want SIGPIPE
// ignored, as the self-test does).
#pragma once

namespace velmora::model {

// Runs every step in order: the configuration facility's own options
// (another file, a fixed directory), the database-driver and file-storage
// registries, the framework configuration, the PostgreSQL driver, the
// framework core (zovi::Init) and the table registrations.  A step that
// cannot go on throws velmora::Panic; the caller should then still call
// zovi::Shutdown() so that queued log lines are written.
void StartFramework(int argc, char** argv);

}  // namespace velmora::model
