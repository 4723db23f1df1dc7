/*
 * Turns results of the release store into API replies, both for reading the state of the releases
 * and for publishing a new one. The reading side loads the current release and the live tables
 * whole and shortens only the diff that goes out. The publishing side checks the request before it
 * calls the store, and writes its log line only after a release was made. Errors from the store
 * become 503 through one helper.
 */
#include "tools/velmora/workbench/release_api.h"

#include <algorithm>

#include "modules/config/release/release_diff.h"
#include "modules/config/release/release_store.h"

namespace velmora::cli {
namespace {

ApiReply Unavailable(const Error& err) { return ApiError(503, err.message()); }

// A table's diff with each list cut to kMaxDiffRows, and the whole counts.
Json ShortDiff(const release::TableDiff& diff) {
  Json j = release::ToJson(diff);
  for (const char* kind : {"added", "removed", "changed"}) {
    // Counted before the new key goes in, which may move the others.
    const size_t count = j[kind].size();
    // Rows past the limit fall off the end: with 250 added rows, "added" keeps the first 100 and
    // "added_count" still says 250.
    if (count > kMaxDiffRows) j[kind].erase(j[kind].begin() + kMaxDiffRows, j[kind].end());
    j[std::string(kind) + "_count"] = count;
  }
  return j;
}

Json Violations(const std::vector<schema::Violation>& found, size_t& errors) {
  Json out = Json::array();
  errors = 0;
  for (const schema::Violation& v : found) {
    // The comparison adds 1 for an error and 0 otherwise, so the count covers errors only while
    // the list holds every finding.
    errors += v.severity == schema::Severity::kError;
    out.push_back(schema::ToJson(v));
  }
  return out;
}

}  // namespace

ApiReply ReleaseOverview(pg::Pool& pool) {
  auto releases = release::ListReleases(pool);
  if (releases.err) return Unavailable(releases.err);
  // With no current release, current goes out as null and published stays empty, so the live
  // tables are compared with nothing.
  Json current, listed = Json::array();
  std::vector<release::TableContent> published;
  for (const release::ReleaseInfo& r : releases.value) {
    if (listed.size() < kListedReleases) listed.push_back(release::ToJson(r));
    // The loop goes on after the list is full, so a current release further down is still found.
    // The null test keeps the first one marked current.
    if (!r.current || !current.is_null()) continue;
    current = release::ToJson(r);
    auto contents = release::ReleaseContents(pool, r.number);
    if (contents.err) return Unavailable(contents.err);
    published = std::move(contents.value);
  }
  auto live = release::LiveContents(pool);
  if (live.err) return Unavailable(live.err);
  Json diff = Json::array();
  for (const release::TableDiff& d : release::Diff(published, live.value))
    if (!d.empty()) diff.push_back(ShortDiff(d));
  return {200, {{"current", current}, {"releases", std::move(listed)}, {"diff", std::move(diff)}}};
}

ApiReply PublishRelease(pg::Pool& pool, const schema::CustomChecks& checks,
                        const std::string& account, const std::string& body, std::string& saved) {
  Json request;
  if (auto refused = ReadJsonObject(body, request)) return *refused;
  // A missing message counts as empty text and passes; an explicit null is not a string and gets
  // the 400.
  const Json message = request.value("message", Json(""));
  if (!message.is_string()) return ApiError(400, "expected {\"message\": text}");
  if (message.get_ref<const std::string&>().size() > kMaxReleaseMessage)
    return ApiError(400, "message: longer than " + std::to_string(kMaxReleaseMessage) + " bytes");
  release::PublishRequest publish;
  publish.message = message.get<std::string>();
  publish.author = account;
  publish.checks = &checks;
  // The callback holds account by reference, so it must not run after this function has returned.
  publish.on_stored = [&account](pg::Pool::Lease& conn, const release::ReleaseInfo& r) {
    return release::RecordPublish(conn, r, account);
  };
  auto outcome = release::Publish(pool, publish);
  if (outcome.err) return Unavailable(outcome.err);
  size_t errors = 0;
  Json violations = Violations(outcome.value.violations, errors);
  using Status = release::PublishOutcome::Status;
  // Refused and unchanged return from inside the switch, which leaves saved untouched; only a
  // published release reaches the log line below.
  switch (outcome.value.status) {
    case Status::kRefused:
      return {422,
              {{"error", "not published: the rules found " + std::to_string(errors) +
                             (errors == 1 ? " error" : " errors") + "; nothing stored"},
               {"violations", std::move(violations)}}};
    case Status::kUnchanged:
      return {200,
              {{"status", "unchanged"},
               {"release", release::ToJson(outcome.value.release)},
               {"violations", std::move(violations)}}};
    case Status::kPublished:
      break;
  }
  saved = "release " + std::to_string(outcome.value.release.number) + " published by " + account;
  return {200,
          {{"status", "published"},
           {"release", release::ToJson(outcome.value.release)},
           {"violations", std::move(violations)}}};
}

}  // namespace velmora::cli
