#include <memory>
#include <utility>

#include <glib.h>

#include "quillset/gui/detail/app_core.h"

namespace quillset::gui::detail {
namespace {

struct PostedJob {
  std::weak_ptr<AppCore> core;
  UiJob job;
};

gboolean run_posted_job(gpointer data) {
  auto* posted = static_cast<PostedJob*>(data);
  if (auto core = posted->core.lock()) {
    core->run_ui_job(posted->job);
  }
  return G_SOURCE_REMOVE;
}

void free_posted_job(gpointer data) { delete static_cast<PostedJob*>(data); }

}  // namespace

UiPoster::UiPoster(GMainContext* context, std::weak_ptr<AppCore> core)
    : m_context(g_main_context_ref(context)), m_core(std::move(core)) {}
UiPoster::UiPoster(const UiPoster& other) : m_context(g_main_context_ref(other.m_context)), m_core(other.m_core) {}
UiPoster::~UiPoster() { g_main_context_unref(m_context); }

void UiPoster::post(UiJob job) const {
  // An idle source attached to the UI context, even from the UI thread
  // itself: posted work never runs inside the code that posts it.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted_job, new PostedJob{m_core, std::move(job)}, free_posted_job);
  g_source_attach(source, m_context);
  g_source_unref(source);
}

}  // namespace quillset::gui::detail
