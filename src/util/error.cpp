/*
 * Builds errors that carry their causes and searches those chains by identity, copying each inner
 * error into shared immutable storage.
 */
#include "util/error.h"

#include <exception>

namespace hamlo {

Error Error::Sentinel(std::string message) {
  Error err(std::move(message));
  // Only this pointer's address counts: each call allocates its own, and copies share it.
  err.identity_ = std::make_shared<const int>(0);
  return err;
}

Error Error::wrap(std::string_view prefix) const {
  Error outer(fmt::format("{}: {}", prefix, message_));
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

Error Error::WithCause(std::string message, const Error& cause) {
  Error outer(std::move(message));
  outer.cause_ = std::make_shared<const Error>(cause);
  return outer;
}

bool Error::is(const Error& sentinel) const {
  // Without this, a null identity would match any error in the chain that lacks one.
  if (!sentinel.identity_) return false;
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->identity_ == sentinel.identity_) return true;
  }
  return false;
}

Error ErrorFromCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("unknown exception");
  }
}

}  // namespace hamlo
