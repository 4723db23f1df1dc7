/*
 * Creates the PostgreSQL tables that releases are stored in, by running one SQL script through the
 * pool. A table's content is stored once under its checksum, and a release names one content for
 * each of its tables, so releases with an equal table share one row. Releases, their table lists,
 * contents and deltas carry a trigger that refuses changes; the current-release and per-server
 * tables carry none, so their rows can be updated.
 */
#include "modules/config/model/release_tables.h"

namespace velmora::model {
namespace {

// The order matters: a table has to exist before a REFERENCES clause can name it. Every statement
// can be run again, but an edit to a CREATE TABLE here does not reach a table that already exists.
// The triggers fire per statement, so even an UPDATE that matches no row raises, as does INSERT
// ... ON CONFLICT DO UPDATE. `one` is the primary key and can only be true, so
// velmora_release_current holds at most one row.
constexpr char kTables[] = R"sql(
CREATE TABLE IF NOT EXISTS velmora_release_content (
  checksum text PRIMARY KEY,
  table_name text NOT NULL,
  row_count bigint NOT NULL,
  body text NOT NULL
);
CREATE TABLE IF NOT EXISTS velmora_release_delta (
  from_checksum text NOT NULL REFERENCES velmora_release_content (checksum),
  to_checksum text NOT NULL REFERENCES velmora_release_content (checksum),
  body text NOT NULL,
  removed bigint[] NOT NULL,
  PRIMARY KEY (from_checksum, to_checksum)
);
CREATE TABLE IF NOT EXISTS velmora_release (
  number bigint PRIMARY KEY,
  parent bigint REFERENCES velmora_release (number),
  author text NOT NULL,
  published_at timestamptz NOT NULL DEFAULT now(),
  message text NOT NULL DEFAULT '',
  checksum text NOT NULL,
  targets bigint[],
  source bigint REFERENCES velmora_release (number)
);
CREATE TABLE IF NOT EXISTS velmora_release_table (
  release bigint NOT NULL REFERENCES velmora_release (number),
  table_name text NOT NULL,
  checksum text NOT NULL REFERENCES velmora_release_content (checksum),
  PRIMARY KEY (release, table_name)
);
CREATE TABLE IF NOT EXISTS velmora_release_current (
  one boolean PRIMARY KEY DEFAULT true CHECK (one),
  release bigint NOT NULL REFERENCES velmora_release (number),
  since timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE IF NOT EXISTS velmora_release_server (
  online_id bigint PRIMARY KEY,
  release bigint REFERENCES velmora_release (number),
  applied_at timestamptz,
  heartbeat timestamptz NOT NULL
);
CREATE OR REPLACE FUNCTION velmora_release_immutable() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'stored releases never change (% on %)', TG_OP, TG_TABLE_NAME;
END $$;
CREATE OR REPLACE TRIGGER velmora_release_immutable BEFORE UPDATE OR DELETE OR TRUNCATE
  ON velmora_release FOR EACH STATEMENT EXECUTE FUNCTION velmora_release_immutable();
CREATE OR REPLACE TRIGGER velmora_release_immutable BEFORE UPDATE OR DELETE OR TRUNCATE
  ON velmora_release_table FOR EACH STATEMENT EXECUTE FUNCTION velmora_release_immutable();
CREATE OR REPLACE TRIGGER velmora_release_immutable BEFORE UPDATE OR DELETE OR TRUNCATE
  ON velmora_release_content FOR EACH STATEMENT EXECUTE FUNCTION velmora_release_immutable();
CREATE OR REPLACE TRIGGER velmora_release_immutable BEFORE UPDATE OR DELETE OR TRUNCATE
  ON velmora_release_delta FOR EACH STATEMENT EXECUTE FUNCTION velmora_release_immutable();
)sql";

}  // namespace

const std::vector<std::string>& ReleaseTableNames() {
  // Kept in step with kTables by hand: a table added to the script must be named here too.
  static const std::vector<std::string> names = {
      "velmora_release",       "velmora_release_table",   "velmora_release_content",
      "velmora_release_delta", "velmora_release_current", "velmora_release_server"};
  return names;
}

Error MigrateReleaseTables(pg::Pool& pool) {
  if (Error err = pool.Exec(kTables)) return Error::Wrap("create the release tables", err);
  return Error();
}

}  // namespace velmora::model
