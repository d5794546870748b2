/*
 * Connects the names the page calls to backend methods. bindAll takes App and Auth, reaches App's
 * parts through its accessors, and hands each method to Registry::bind, which builds a handler
 * from the method's signature; Auth.Startup alone is added as a hand-written handler. A later
 * Registry::call finds the handler by name, and the handler checks and decodes the arguments
 * before it runs the method. The handlers keep plain pointers to app, auth and the parts, so all
 * of these must stay alive and in place while calls can still arrive.
 */
#include "bridge/bindings.h"

#include "backend/play/game_session.h"
#include "backend/settings/settings.h"

namespace velmor::bridge {

using backend::Accounts;
using backend::App;
using backend::Auth;
using backend::JavaRuntime;
using backend::KeyStore;
using backend::Launcher;
using backend::Maintenance;
using backend::Packs;
using backend::Profiles;
using backend::SettingsStore;
using backend::UserMods;

// The one table of bound operations. An operation appears here once it exists; a name
// that is not here fails at once when the page calls it.
void bindAll(Registry& r, App& app, Auth& auth) {
  // Start-up and events
  r.bind("App.Greet", &app, &App::Greet);
  // The string and the method pointer are independent: the compiler does not check that they
  // agree, so renaming a method leaves the page's name as it was, and a mismatched pair still
  // compiles.
  r.bind("App.CloseApp", &app, &App::CloseApp);
  r.bind("App.SendStatus", &app, &App::SendStatus);
  r.bind("App.SendToast", &app, &App::SendToast);
  r.bind("App.SendModal", &app, &App::SendModal);
  r.bind("App.GetPageAddresses", &app, &App::GetPageAddresses);

  // Settings
  r.bind("App.GetSettings", &app.settings(), &SettingsStore::GetSettings);
  // The expected argument count comes from the method's parameter list, where C++ defaults do not
  // count: adding a parameter, even one with a default, makes calls of the old length fail.
  r.bind("App.SaveSettings", &app.settings(), &SettingsStore::SaveSettings);
  r.bind("App.GetExtendedSettings", &app.settings(), &SettingsStore::GetExtendedSettings);
  r.bind("App.SaveExtendedSettings", &app.settings(), &SettingsStore::SaveExtendedSettings);

  // User mods and the game's mods folder
  r.bind("App.GetUserMods", &app.userMods(), &UserMods::GetUserMods);
  r.bind("App.GetServerMods", &app.userMods(), &UserMods::GetServerMods);
  r.bind("App.ToggleUserMod", &app.userMods(), &UserMods::ToggleUserMod);
  r.bind("App.RemoveUserMod", &app.userMods(), &UserMods::RemoveUserMod);
  r.bind("App.OpenModFilePicker", &app.userMods(), &UserMods::OpenModFilePicker);
  r.bind("App.InstallModFromPath", &app.userMods(), &UserMods::InstallModFromPath);
  r.bind("App.GetModIcon", &app.userMods(), &UserMods::GetModIcon);
  r.bind("App.GetPacks", &app.packs(), &Packs::GetPacks);
  r.bind("App.SetResourcePackEnabled", &app.packs(), &Packs::SetResourcePackEnabled);
  r.bind("App.SetShaderPack", &app.packs(), &Packs::SetShaderPack);
  r.bind("App.RemovePack", &app.packs(), &Packs::RemovePack);

  // Profiles
  r.bind("App.GetProfiles", &app.profiles(), &Profiles::GetProfiles);
  r.bind("App.SaveProfile", &app.profiles(), &Profiles::SaveProfile);
  r.bind("App.LoadProfile", &app.profiles(), &Profiles::LoadProfile);
  r.bind("App.DeleteProfile", &app.profiles(), &Profiles::DeleteProfile);
  r.bind("App.GetModeProfiles", &app.modeProfiles(), &backend::ModeProfiles::GetModeProfiles);
  r.bind("App.SetModeProfile", &app.modeProfiles(), &backend::ModeProfiles::SetModeProfile);
  // Java runtime and game session
  r.bind("App.LaunchMc", &app.launcher(), &Launcher::LaunchMc);
  r.bind("App.LaunchMcSafeMode", &app.launcher(), &Launcher::LaunchMcSafeMode);
  r.bind("App.ResetJava", &app.java(), &JavaRuntime::ResetJava);
  // For an enum parameter, bind checks only that the number fits the underlying type, so a value
  // that matches no enumerator still reaches the method, which has to cope with it.
  r.bind("App.SetGameState", &app.launcher(), &Launcher::SetGameState);
  r.bind("App.RepairInstallation", &app.launcher(), &Launcher::RepairInstallation);
  // Registry::call runs the method on the caller's thread and takes no lock, so methods whose
  // calls can overlap must guard the state they share themselves.
  r.bind("App.StopRepair", &app.launcher(), &Launcher::StopRepair);

  // Self-update
  r.bind("App.GetCurrentVersion", &app.updater(), &backend::Updater::GetCurrentVersion);
  r.bind("App.CheckForUpdates", &app.updater(), &backend::Updater::CheckForUpdates);
  r.bind("App.TestUpdateFile", &app.updater(), &backend::Updater::TestUpdateFile);
  r.bind("App.ApplyReadyUpdate", &app.updater(), &backend::Updater::ApplyReadyUpdate);

  // Folders, caches and diagnostics
  r.bind("App.OpenURL", &app.maintenance(), &Maintenance::OpenURL);
  r.bind("App.OpenFolder", &app.maintenance(), &Maintenance::OpenFolder);
  r.bind("App.OpenGameFolder", &app.maintenance(), &Maintenance::OpenGameFolder);
  r.bind("App.OpenModsFolder", &app.maintenance(), &Maintenance::OpenModsFolder);
  r.bind("App.OpenLogsFolder", &app.maintenance(), &Maintenance::OpenLogsFolder);
  r.bind("App.OpenLauncherLogsFolder", &app.maintenance(), &Maintenance::OpenLauncherLogsFolder);
  r.bind("App.ClearCache", &app.maintenance(), &Maintenance::ClearCache);
  r.bind("App.ClearGameCache", &app.maintenance(), &Maintenance::ClearGameCache);
  r.bind("App.GetDiagnosticReport", &app.maintenance(), &Maintenance::GetDiagnosticReport);
  r.bind("App.TestConnections", &app.connectionCheck(), &backend::ConnectionCheck::TestConnections);

  // Accounts: sign-in, news and stats, saved sign-in, staff keys, skin and cape
  r.bind("Auth.Login", &auth, &Auth::Login);
  r.bind("Auth.TokenAuth", &auth, &Auth::TokenAuth);
  r.bind("Auth.Logout", &auth, &Auth::Logout);
  r.bind("Auth.GetStats", &auth, &Auth::GetStats);
  r.bind("Auth.GetNews", &auth, &Auth::GetNews);
  // The page has no native context to hand over; the call stores the shell's own.
  r.add("Auth.Startup", [&app, &auth](const Json& args) -> base::Result<Json> {
    // add skips the checks that bind would make, so the handler makes its own: [] and [x] pass,
    // with x ignored whatever its type, while [x, y] is refused.
    if (!args.is_array() || args.size() > 1) {
      return base::Error("Auth.Startup: expected at most 1 argument");
    }
    // The context is read at call time, not while the table is being filled.
    auth.Startup(app.context());
    return Json(nullptr);
  });
  // bind accepts pointers to non-const methods only, so declaring a bound method const stops this
  // table from compiling.
  r.bind("App.SetKeys", &app.keys(), &KeyStore::SetKeys);
  r.bind("App.GetKeys", &app.keys(), &KeyStore::GetKeys);
  r.bind("App.SaveRememberMeToken", &app.accounts(), &Accounts::SaveRememberMeToken);
  r.bind("App.LoadRememberMeToken", &app.accounts(), &Accounts::LoadRememberMeToken);
  r.bind("App.ClearRememberMeToken", &app.accounts(), &Accounts::ClearRememberMeToken);
  r.bind("App.CheckRememberMeToken", &app.accounts(), &Accounts::CheckRememberMeToken);
  r.bind("App.UploadSkin", &app.accounts(), &Accounts::UploadSkin);
  r.bind("App.UploadCape", &app.accounts(), &Accounts::UploadCape);
  r.bind("App.GetCurrentSkin", &app.accounts(), &Accounts::GetCurrentSkin);
}

}  // namespace velmor::bridge
