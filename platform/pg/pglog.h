// The database layer's own logger.
//
// Records go to standard output, each with the date and time and a level
// tag, coloured only where the framework's log colours (a terminal, NO_COLOR
// unset).  At the default level (warnings) it reports errors, warnings
// and statements slower than kSlowStatement; statements that failed are
// reported by whoever ran them (the schema builder logs its failing
// statements here).  Output is serialised, so any thread may log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::pg::log {

enum class Level { kSilent = 1, kError = 2, kWarn = 3, kInfo = 4 };

inline constexpr std::chrono::milliseconds kSlowStatement{200};

void SetLevel(Level level);
Level GetLevel();

// Replaces standard output as the destination of finished lines (without
// the trailing line feed); an empty function restores standard output.
// Meant for tests.
void SetSink(std::function<void(std::string_view line)> sink);

void Error(std::string_view message);
void Warn(std::string_view message);
void Info(std::string_view message);

// Reports a finished statement: logged at warning level when it took longer
// than kSlowStatement, otherwise only at info level.  `rows` is -1 when not
// known.
void Statement(std::string_view sql, std::chrono::nanoseconds elapsed, int64_t rows);

}  // namespace velmora::pg::log
