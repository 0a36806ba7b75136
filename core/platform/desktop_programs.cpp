#include "core/platform/desktop_programs.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/core_dumps.h"
#include "core/platform/user_environment.h"

extern char** environ;

namespace orvane::platform {

namespace {

// The user's program is the user's: it gets back the limits this process gave up or raised.
void childSetup(gpointer) {
  restoreUserLimits();
}

// A launch in the user's environment: without the key and whatever the program set.
GAppLaunchContext* userLaunchContext() {
  GAppLaunchContext* context = g_app_launch_context_new();
  const std::vector<std::string> user = userEnvironment();
  std::set<std::string, std::less<>> names;
  for (const std::string& variable : user) {
    const std::size_t equals = variable.find('=');
    names.insert(variable.substr(0, equals));
    g_app_launch_context_setenv(context, variable.substr(0, equals).c_str(), variable.c_str() + equals + 1);
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    if (!names.contains(name)) g_app_launch_context_unsetenv(context, std::string(name).c_str());
  }
  return context;
}

}  // namespace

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
  // The program registered for the address's scheme (a web address's browser), else for the
  // file's type.
  GFile* file = g_file_new_for_uri(text.c_str());
  GAppInfo* info = g_file_query_default_handler(file, nullptr, nullptr);
  g_object_unref(file);
  if (!info) return false;
  GList uris{const_cast<gchar*>(text.c_str()), nullptr, nullptr};
  GError* error = nullptr;
  GAppLaunchContext* context = userLaunchContext();
  const gboolean started = G_IS_DESKTOP_APP_INFO(info)
                               ? g_desktop_app_info_launch_uris_as_manager(
                                     G_DESKTOP_APP_INFO(info), &uris, context, G_SPAWN_SEARCH_PATH,
                                     childSetup, nullptr, nullptr, nullptr, &error)
                               : g_app_info_launch_uris(info, &uris, context, &error);
  if (error) g_error_free(error);
  g_object_unref(context);
  g_object_unref(info);
  return started;
}

bool startProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& folder, bool itself) {
  std::vector<gchar*> argv{const_cast<gchar*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<gchar*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = userEnvironment(itself);
  std::vector<gchar*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  GError* error = nullptr;
  // Without a watch asked for, the program is started through an intermediate child and so is
  // nobody's to reap here.
  const gboolean started = g_spawn_async(folder.empty() ? nullptr : folder.c_str(), argv.data(), envp.data(),
                                         G_SPAWN_DEFAULT, childSetup, nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return started;
}

}  // namespace orvane::platform
