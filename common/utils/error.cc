/*
 * Holds an error as a shared pointer to a constant record, null meaning no error. Constructors and
 * factories fill a fresh record before handing it over, so copies share one and WithKind builds
 * another instead of changing it. Records link to their causes as a chain: kind, limit and
 * position read the record KindSource picks, message and cause the outermost.
 */
#include "common/utils/error.h"

namespace velmora {

struct Error::Rep {
  std::string message;
  Error cause;
  // Unset: the cause's kind (kOther when there is no cause).
  bool has_kind = false;
  ErrorKind kind = ErrorKind::kOther;
  Limit limit = Limit::kNone;
  SourcePosition position;
};

namespace {
const std::string kEmpty;
const Error kNoError;
const SourcePosition kNoPosition;
}  // namespace

namespace {
std::shared_ptr<Error::Rep> NewRep(std::string message, Error cause) {
  auto rep = std::make_shared<Error::Rep>();
  rep->message = std::move(message);
  rep->cause = std::move(cause);
  return rep;
}
}  // namespace

Error::Error(std::string message) : rep_(NewRep(std::move(message), Error())) {}

Error::Error(ErrorKind kind, std::string message) {
  auto rep = NewRep(std::move(message), Error());
  rep->has_kind = true;
  rep->kind = kind;
  rep_ = std::move(rep);
}

Error::Error(std::string message, Error cause)
    : rep_(NewRep(std::move(message), std::move(cause))) {}

Error Error::LimitReached(Limit limit, std::string message, SourcePosition where) {
  auto rep = NewRep(std::move(message), Error());
  rep->has_kind = true;
  rep->kind = ErrorKind::kLimitReached;
  rep->limit = limit;
  rep->position = std::move(where);
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

Error Error::ScriptError(std::string message, SourcePosition where) {
  auto rep = NewRep(std::move(message), Error());
  rep->has_kind = true;
  rep->kind = ErrorKind::kScriptError;
  rep->position = std::move(where);
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

// Takes over message and cause alone, so limit and position fall back to their defaults; the
// cause's payload stays hidden, as KindSource now stops here.
Error Error::WithKind(ErrorKind kind) const {
  if (!rep_) return Error();
  auto rep = NewRep(rep_->message, rep_->cause);
  rep->has_kind = true;
  rep->kind = kind;
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

const Error* Error::KindSource() const {
  // A no-error value ends the walk, so rep_ is non-null inside the loop.
  for (const Error* e = this; *e; e = &e->cause()) {
    if (e->rep_->has_kind) return e;
  }
  return nullptr;
}

ErrorKind Error::kind() const {
  const Error* e = KindSource();
  return e ? e->rep_->kind : ErrorKind::kOther;
}

Limit Error::limit() const {
  const Error* e = KindSource();
  return e ? e->rep_->limit : Limit::kNone;
}

const SourcePosition& Error::position() const {
  const Error* e = KindSource();
  return e ? e->rep_->position : kNoPosition;
}

Error Error::Wrap(std::string_view prefix, Error cause) {
  std::string text(prefix);
  text += ": ";
  // The message is copied before the cause is moved from below.
  text += cause.message();
  return Error(std::move(text), std::move(cause));
}

const std::string& Error::message() const { return rep_ ? rep_->message : kEmpty; }

const Error& Error::cause() const { return rep_ ? rep_->cause : kNoError; }

const Error& Error::root() const {
  const Error* e = this;
  while (e->cause()) e = &e->cause();
  return *e;
}

std::string Error::Describe() const {
  std::string out = message();
  for (const Error* e = &cause(); *e; e = &e->cause()) {
    // Searches the text built so far, so a cause repeating an earlier one is skipped too.
    if (out.find(e->message()) != std::string::npos) continue;
    out += "\ncaused by: ";
    out += e->message();
  }
  return out;
}

// The base is initialised first, so the message is read before err is moved into err_.
Panic::Panic(Error err) : std::runtime_error(err.message()), err_(std::move(err)) {}

}  // namespace velmora
