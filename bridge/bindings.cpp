#include "bridge/bindings.h"

#include "backend/play/game_session.h"
#include "backend/settings/settings.h"

namespace velmor::bridge {

using backend::App;
using backend::Auth;

// The one table of bound operations. An operation appears here once it exists; a name
// that is not here fails at once when the page calls it.
void bindAll(Registry& r, App& app, Auth& auth) {
  // Start-up and events
  r.bind("App.Greet", &app, &App::Greet);
  r.bind("App.CloseApp", &app, &App::CloseApp);
  r.bind("App.SendStatus", &app, &App::SendStatus);
  r.bind("App.SendToast", &app, &App::SendToast);
  r.bind("App.SendModal", &app, &App::SendModal);
  r.bind("App.GetPageAddresses", &app, &App::GetPageAddresses);

  // Settings
  r.bind("App.GetSettings", &app, &App::GetSettings);
  r.bind("App.SaveSettings", &app, &App::SaveSettings);
  r.bind("App.GetExtendedSettings", &app, &App::GetExtendedSettings);
  r.bind("App.SaveExtendedSettings", &app, &App::SaveExtendedSettings);

  // User mods and the game's mods folder
  r.bind("App.GetUserMods", &app, &App::GetUserMods);
  r.bind("App.GetServerMods", &app, &App::GetServerMods);
  r.bind("App.ToggleUserMod", &app, &App::ToggleUserMod);
  r.bind("App.RemoveUserMod", &app, &App::RemoveUserMod);
  r.bind("App.OpenModFilePicker", &app, &App::OpenModFilePicker);
  r.bind("App.InstallModFromPath", &app, &App::InstallModFromPath);

  // Profiles
  r.bind("App.GetProfiles", &app, &App::GetProfiles);
  r.bind("App.SaveProfile", &app, &App::SaveProfile);
  r.bind("App.LoadProfile", &app, &App::LoadProfile);
  r.bind("App.DeleteProfile", &app, &App::DeleteProfile);
  // Java runtime and game session
  r.bind("App.LaunchMc", &app, &App::LaunchMc);
  r.bind("App.LaunchMcSafeMode", &app, &App::LaunchMcSafeMode);
  r.bind("App.ResetJava", &app, &App::ResetJava);
  r.bind("App.SetGameState", &app, &App::SetGameState);

  // Self-update
  r.bind("App.GetCurrentVersion", &app.updater(), &backend::Updater::GetCurrentVersion);
  r.bind("App.CheckForUpdates", &app.updater(), &backend::Updater::CheckForUpdates);
  r.bind("App.TestUpdateFile", &app.updater(), &backend::Updater::TestUpdateFile);
  r.bind("App.ApplyReadyUpdate", &app.updater(), &backend::Updater::ApplyReadyUpdate);

  // Folders, caches and diagnostics
  r.bind("App.OpenURL", &app, &App::OpenURL);
  r.bind("App.OpenFolder", &app, &App::OpenFolder);
  r.bind("App.OpenGameFolder", &app, &App::OpenGameFolder);
  r.bind("App.OpenModsFolder", &app, &App::OpenModsFolder);
  r.bind("App.OpenLogsFolder", &app, &App::OpenLogsFolder);
  r.bind("App.OpenLauncherLogsFolder", &app, &App::OpenLauncherLogsFolder);
  r.bind("App.ClearCache", &app, &App::ClearCache);
  r.bind("App.ClearGameCache", &app, &App::ClearGameCache);
  r.bind("App.GetDiagnosticReport", &app, &App::GetDiagnosticReport);

  // Accounts: sign-in, news and stats, saved sign-in, staff keys, skin and cape
  r.bind("Auth.Login", &auth, &Auth::Login);
  r.bind("Auth.TokenAuth", &auth, &Auth::TokenAuth);
  r.bind("Auth.Logout", &auth, &Auth::Logout);
  r.bind("Auth.GetStats", &auth, &Auth::GetStats);
  r.bind("Auth.GetNews", &auth, &Auth::GetNews);
  // The page has no native context to hand over; the call stores the shell's own.
  r.add("Auth.Startup", [&app, &auth](const Json& args) -> base::Result<Json> {
    if (!args.is_array() || args.size() > 1) {
      return base::Error("Auth.Startup: expected at most 1 argument");
    }
    auth.Startup(app.context());
    return Json(nullptr);
  });
  r.bind("App.SetKeys", &app, &App::SetKeys);
  r.bind("App.GetKeys", &app, &App::GetKeys);
  r.bind("App.SaveRememberMeToken", &app, &App::SaveRememberMeToken);
  r.bind("App.LoadRememberMeToken", &app, &App::LoadRememberMeToken);
  r.bind("App.ClearRememberMeToken", &app, &App::ClearRememberMeToken);
  r.bind("App.CheckRememberMeToken", &app, &App::CheckRememberMeToken);
  r.bind("App.UploadSkin", &app, &App::UploadSkin);
  r.bind("App.UploadCape", &app, &App::UploadCape);
  r.bind("App.GetCurrentSkin", &app, &App::GetCurrentSkin);
}

}  // namespace velmor::bridge
