// A throwaway database on the test PostgreSQL server, created for one test
// and dropped (with its connections) when the object goes away.
#pragma once

#include <memory>
#include <random>
#include <string>

#include "common/utils/error.h"
#include "platform/pg/pg.h"
#include "testing/services.h"

namespace velmora::testing {

class ScratchDatabase {
 public:
  // Creates the database "<prefix>_<random number>" and opens a pool on it.
  static Result<std::unique_ptr<ScratchDatabase>> Create(const PgServer& server,
                                                         const std::string& prefix) {
    auto admin = pg::Pool::Open(server.ConnInfo());
    if (admin.err) return {nullptr, admin.err};
    std::unique_ptr<ScratchDatabase> db(new ScratchDatabase);
    db->admin_ = admin.value;
    db->name_ = prefix + "_" + std::to_string(std::random_device{}());
    if (Error err = db->admin_->Exec("CREATE DATABASE " + db->name_)) return {nullptr, err};
    auto pool = pg::Pool::Open(server.ConnInfo(db->name_));
    if (pool.err) return {nullptr, pool.err};
    db->pool_ = pool.value;
    return {std::move(db), {}};
  }

  ~ScratchDatabase() {
    pool_.reset();
    if (admin_) (void)admin_->Exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }

  const std::string& name() const { return name_; }
  const std::shared_ptr<pg::Pool>& pool() const { return pool_; }

 private:
  ScratchDatabase() = default;
  std::shared_ptr<pg::Pool> admin_;
  std::shared_ptr<pg::Pool> pool_;
  std::string name_;
};

}  // namespace velmora::testing
