#include "cmd/ferrylog/bound.h"

namespace ferrylog {

Methods boundMethods(App& app) {
  Methods m;
  m.add("PickFolder", [&app](std::string current) { return app.PickFolder(current); });
  m.add("Reveal", [&app](std::string path) { app.Reveal(path); });
  m.add("Paths", [&app] {
    return core::Json{{"ClaudeDir", app.paths.ClaudeDir}, {"CodexDir", app.paths.CodexDir}};
  });
  return m;
}

}  // namespace ferrylog
