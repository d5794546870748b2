#pragma once

#include "backend/accounts/auth.h"
#include "backend/app.h"
#include "bridge/registry.h"

namespace velmor::bridge {

// Binds every page-visible operation of App and Auth under "App.X" / "Auth.X".
void bindAll(Registry& registry, backend::App& app, backend::Auth& auth);

}  // namespace velmor::bridge
