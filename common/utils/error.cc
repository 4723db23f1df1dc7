#include "common/utils/error.h"

namespace velmora {

struct Error::Rep {
  std::string message;
  Error cause;
};

namespace {
const std::string kEmpty;
const Error kNoError;
}  // namespace

Error::Error(std::string message) : rep_(std::make_shared<Rep>(Rep{std::move(message), Error()})) {}

Error::Error(std::string message, Error cause)
    : rep_(std::make_shared<Rep>(Rep{std::move(message), std::move(cause)})) {}

Error Error::Wrap(std::string_view prefix, Error cause) {
  std::string text(prefix);
  text += ": ";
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
    if (out.find(e->message()) != std::string::npos) continue;
    out += "\ncaused by: ";
    out += e->message();
  }
  return out;
}

Panic::Panic(Error err) : std::runtime_error(err.message()), err_(std::move(err)) {}

}  // namespace velmora
