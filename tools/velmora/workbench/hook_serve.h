// The hook workbench's server: the page and its API (workbench_api.h) over
// HTTP (guarded_server.h: bounds on slow and greedy clients), running
// scripts in a small pool of worker processes (trial_workers.h) and
// checking them on a few threads, each with its own engine context, until a
// stop signal comes.  `velmora hook serve`
// reads its settings and opens the boss table; the server knows nothing of
// command lines.
#pragma once

#include <signal.h>

#include <memory>
#include <optional>
#include <string>

#include "common/utils/error.h"
#include "platform/schema/row_store.h"
#include "tools/velmora/workbench/accounts.h"
#include "tools/velmora/workbench/boss_scripts.h"

namespace velmora::cli {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts afterwards (the logger's, the server's), so that only the
// server's waiter receives them.  Call before anything starts a thread.
void BlockStopSignals(sigset_t* signals);

// Who may use the server.  Without a login gate every client is the
// account "local" with every right (a loopback server); with one, every
// API request but the login needs a session, and writes need a role that
// may save.
struct ServeAccess {
  std::shared_ptr<LoginGate> login;
  // Behind a proxy that ends TLS: the session cookie is marked Secure, and
  // the client's address is the last one the proxy added to
  // X-Forwarded-For.
  bool behind_tls_proxy = false;
};

// Binds to `address`:`port` (0 picks a free port), prints the URL as the
// first line of standard output and serves until a signal of
// `stop_signals` (blocked by BlockStopSignals) comes.  With `bosses` the
// page lists and loads the boss scripts; with `allow_save` too it saves
// them.  With `tables` it also answers the tables API (tables_api.h),
// saving rows under allow_save.  `access` says who may.  An error when it
// cannot listen.
Error ServeWorkbench(std::optional<BossScripts> bosses, bool allow_save, const std::string& address,
                     int port, const sigset_t& stop_signals,
                     std::shared_ptr<const schema::RowStore> tables = nullptr,
                     ServeAccess access = {});

// One line on standard error per event worth keeping (saves, failures),
// with the time, from any thread.
void LogLine(const std::string& text);

// Whether `address` is a loopback address, reachable from this machine only.
bool IsLoopback(const std::string& address);

// "host:port", with an IPv6 host in brackets.
std::string HostPort(const std::string& host, int port);

}  // namespace velmora::cli
