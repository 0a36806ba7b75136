#include "core/platform/desktop_programs.h"

#include <gio/gio.h>

#include <string>

namespace orvane::platform {

bool hasProgramFor(std::string_view mimeType) {
  const std::string text(mimeType);
  gchar* type = g_content_type_from_mime_type(text.c_str());
  if (!type) return false;
  // FALSE: a program that can open the type counts even when none is set as the default.
  GAppInfo* info = g_app_info_get_default_for_type(type, FALSE);
  g_free(type);
  if (!info) return false;
  g_object_unref(info);
  return true;
}

bool openInProgram(std::string_view uri) {
  const std::string text(uri);
  GError* error = nullptr;
  const gboolean started = g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return started;
}

}  // namespace orvane::platform
