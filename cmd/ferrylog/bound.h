// The methods of App that the page may call, by name.
#pragma once

#include "cmd/ferrylog/app.h"
#include "cmd/ferrylog/methods.h"

namespace ferrylog {

Methods boundMethods(App& app);

}  // namespace ferrylog
