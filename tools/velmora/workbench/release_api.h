// Releases from the tables page, apart from HTTP:
//
//   GET  /api/release           the current release, the newest releases
//                               and what a publish would change: the live
//                               tables against the current release, as
//                               `velmora release diff N` shows it
//   POST /api/release/publish   {"message": text}: publishes the live tables
//                               as `velmora release publish` does, authored
//                               by the account, with a history entry
//
// A publish the rules refuse answers 422 with every finding in
// "violations" and stores nothing; content equal to the current release
// answers 200 with "status": "unchanged".
#pragma once

#include <string>

#include "platform/pg/pg.h"
#include "platform/schema/rules.h"
#include "tools/velmora/workbench/workbench_api.h"

namespace velmora::cli {

// Rows listed per table and kind (added, removed, changed) in a diff; the
// counts are always whole.
inline constexpr size_t kMaxDiffRows = 100;
// Releases listed.
inline constexpr size_t kListedReleases = 10;
// The longest release message, in bytes.
inline constexpr size_t kMaxReleaseMessage = 2000;

ApiReply ReleaseOverview(pg::Pool& pool);

// `saved` receives a line for the log.
ApiReply PublishRelease(pg::Pool& pool, const schema::CustomChecks& checks,
                        const std::string& account, const std::string& body, std::string& saved);

}  // namespace velmora::cli
