// Routes GLib's structured log records into the process-wide subscriber.

#include <glib.h>

#include <string>
#include <string_view>

#include "quillset/logging/log.h"
#include "quillset/logging/subscriber.h"

namespace quillset::logging::detail {
namespace {

Level level_of(GLogLevelFlags flags) {
  // CRITICAL folds into Error and MESSAGE into Info; DEBUG, or no level bit at all, ends as Debug.
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return Level::Error;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return Level::Warn;
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return Level::Info;
  return Level::Debug;
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  // A negative length marks NUL-terminated text, as GLogField defines it.
  if (field.length < 0) return std::string_view(static_cast<const char*>(field.value));
  return std::string_view(static_cast<const char*>(field.value), static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_subscriber(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                                     gpointer /*user_data*/) {
  std::string_view domain;
  std::string_view message;
  std::string_view code_file;
  // Every other key is ignored; a key that is absent leaves its text empty, so the target is then
  // derived from an empty domain.
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") {
      domain = field_text(fields[i]);
    } else if (key == "MESSAGE") {
      message = field_text(fields[i]);
    } else if (key == "CODE_FILE") {
      code_file = field_text(fields[i]);
    }
  }
  const Level level = level_of(flags);
  try {
    // The target is built before the filter is asked, because the filter's answer depends on it.
    const std::string target = glib_log_target(domain, code_file, message);
    if (enabled(level, target)) dispatch(level, target, message, {});
  } catch (...) {
    // Out of memory: the record is lost; GLib must not see an exception.
  }
  // Reported as handled even when the record was filtered out or lost.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

// Sets one writer for every GLib log record in the process; it uses no state, so user data and
// destroy notify are null.
void route_glib_logs() { g_log_set_writer_func(write_to_subscriber, nullptr, nullptr); }

}  // namespace quillset::logging::detail
