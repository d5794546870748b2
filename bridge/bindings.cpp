#include "bridge/bindings.h"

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
  (void)auth;
}

}  // namespace velmor::bridge
