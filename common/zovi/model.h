// The interface every table record implements, and the framework's base
// record that every table record embeds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::zovi {

// A table record: which database group holds it and under which table name.
class IModel {
 public:
  virtual ~IModel() = default;
  virtual std::string GroupName() const = 0;
  virtual std::string TableName() const = 0;
};

using TimePoint = std::chrono::system_clock::time_point;

// The base record: key, creation and update times, and the soft-deletion
// mark.  Its columns are declared by the schema layer.  A record type that
// forgets to override TableName() lands in a table whose name says so.
struct Model : IModel {
  uint64_t ID = 0;
  std::optional<TimePoint> CreateTime;
  std::optional<TimePoint> UpdateTime;
  std::optional<TimePoint> DeletedAt;

  std::string GroupName() const override;
  std::string TableName() const override;
};

}  // namespace velmora::zovi
